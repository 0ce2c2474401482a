#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "games/installed_games.h"
#include "games/path_text.h"
#include "games/steam.h"
#include "platform/registry.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;

using testing::read_fixture;

TEST(LibraryFoldersVdfTest, ReadsTheLibrariesOfBothSteamFormats) {
  struct Case {
    const char* what;
    std::string vdf;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"current format",
       read_fixture("libraryfolders-current.vdf"),
       {"C:\\Games\\Steam", "D:\\SteamLibrary", "F:\\SteamLibrary"}},
      {"older format with numbered paths and CRLF",
       read_fixture("libraryfolders-old.vdf"),
       {"D:\\SteamLibrary", "E:\\Games\\Steam Library"}},
      {"a lone path line", "\"path\"\t\"D:\\\\SteamLibrary\"", {"D:\\SteamLibrary"}},
      {"spaces and a forward-slash path",
       "\"0\" { \"path\"   \"/home/u/.steam/steam\" }",
       {"/home/u/.steam/steam"}},
      {"an empty path is no library", "\"libraryfolders\" { \"0\" { \"path\" \"\" } }", {}},
      {"no libraries", "\"libraryfolders\"\n{\n}\n", {}},
      {"empty text", "", {}},
      {"app sizes are not libraries",
       "\"libraryfolders\" { \"0\" { \"apps\" { \"730\" \"32967592037\" } } }",
       {}},
      {"a value that reads like the key", "\"0\" { \"label\" \"path\" \"contentid\" \"5\" }", {}},
      {"comments are skipped", "// \"path\" \"X:\\\\Not\"\n\"path\" \"Y:\\\\Yes\"", {"Y:\\Yes"}},
      {"truncated file", "\"libraryfolders\" { \"0\" { \"path\" \"C:\\\\Steam", {"C:\\Steam"}},
      {"unbalanced braces",
       "} } \"path\" \"C:\\\\A\" { { \"path\" \"C:\\\\B\"",
       {"C:\\A", "C:\\B"}},
      {"same library twice is kept twice",
       "\"path\" \"C:\\\\S\" \"path\" \"C:\\\\S\"",
       {"C:\\S", "C:\\S"}},
  };
  for (const Case& c : cases) EXPECT_EQ(library_paths_from_vdf(c.vdf), c.paths) << c.what;
}

TEST(LibraryFoldersVdfTest, VeryLongInputIsHandled) {
  std::string vdf = "\"path\" \"" + std::string(1 << 20, 'x') + "\"" + std::string(1 << 16, '{');
  auto paths = library_paths_from_vdf(vdf);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].size(), 1u << 20);
}

TEST(InstalledGameTest, FolderNamesMapToGames) {
  struct Case {
    const char* folder;
    const char* app_id;
    const char* name;
  };
  const Case cases[] = {
      {"Counter-Strike Global Offensive", "730", "Counter-Strike 2"},
      {"counter-strike 2", "730", "Counter-Strike 2"},
      {"csgo", "730", "csgo"},
      {"CSGO", "730", "CSGO"},
      {"csgo-beta", "unknown", "csgo-beta"},
      {"VALORANT", "valorant", "VALORANT"},
      {"Fortnite", "fortnite", "Fortnite"},
      {"Half-Life 2", "unknown", "Half-Life 2"},
      {"", "unknown", ""},
  };
  for (const Case& c : cases) {
    InstalledGame game = game_from_folder(c.folder, "/lib/" + std::string(c.folder));
    EXPECT_EQ(game.appId, c.app_id) << c.folder;
    EXPECT_EQ(game.name, c.name) << c.folder;
    EXPECT_EQ(game.installDir, "/lib/" + std::string(c.folder));
    EXPECT_EQ(game.platform, "Steam");
  }
}

// A simulated PC without Steam, on which each test lays out the Steam install it needs.
class SteamLibraryTest : public ::testing::Test {
 protected:
  void set_steam_value(const char* name, const std::string& value) {
    ASSERT_TRUE(
        write_registry_value({"HKCU", "Software\\Valve\\Steam", name, "REG_SZ", value}).ok());
  }
  fs::path make_library(const std::string& name) {
    fs::path library = root_.path() / name;
    fs::create_directories(library / "steamapps" / "common");
    return library;
  }
  fs::path add_game(const fs::path& library, const std::string& folder) {
    fs::path dir = library / "steamapps" / "common" / folder;
    fs::create_directories(dir);
    return dir;
  }
  void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "MZ";
  }
  void write_vdf(const fs::path& steam, const std::vector<fs::path>& libraries) {
    std::string vdf = "\"libraryfolders\"\n{\n";
    for (size_t i = 0; i < libraries.size(); ++i) {
      vdf += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + path_text(libraries[i]) +
             "\"\n\t}\n";
    }
    std::ofstream(steam / "steamapps" / "libraryfolders.vdf", std::ios::binary) << vdf << "}\n";
  }
  std::vector<std::string> install_dirs() {
    auto games = list_games();
    EXPECT_TRUE(games.ok()) << (games.ok() ? "" : games.error().display());
    std::vector<std::string> dirs;
    if (games.ok()) {
      for (const auto& game : *games) dirs.push_back(game.installDir);
    }
    return dirs;
  }

  testing::SandboxedMachine machine_{"no-steam"};
  testing::TempDir root_;
};

TEST_F(SteamLibraryTest, WithoutSteamThereAreNoLibrariesAndTwoPlaceholderGames) {
  auto libraries = steam_library_paths();
  ASSERT_TRUE(libraries.ok());
  EXPECT_TRUE(libraries->empty());

  auto cs2 = find_cs2_exe();
  ASSERT_FALSE(cs2.ok());
  EXPECT_EQ(cs2.error().display(), "CS2 not installed");

  auto games = list_games();
  ASSERT_TRUE(games.ok());
  ASSERT_EQ(games->size(), 2u);
  EXPECT_EQ(
      to_json((*games)[0]).dump(),
      R"json({"appId":"730","name":"Counter-Strike 2 (demo)","installDir":"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Counter-Strike Global Offensive","platform":"Steam"})json");
  EXPECT_EQ(
      to_json((*games)[1]).dump(),
      R"json({"appId":"valorant","name":"VALORANT (not auto-detected on Linux build)","installDir":"","platform":"Riot"})json");
}

TEST_F(SteamLibraryTest, SteamKeyWithoutItsFolderValuesIsAnError) {
  set_steam_value("Language", "english");
  auto libraries = steam_library_paths();
  ASSERT_FALSE(libraries.ok());
  EXPECT_EQ(libraries.error().display(), "The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(find_cs2_exe().error().display(), libraries.error().display());
  auto games = list_games();
  ASSERT_FALSE(games.ok());
  EXPECT_EQ(games.error().display(), libraries.error().display());
}

TEST_F(SteamLibraryTest, InstallPathStandsInForSteamPathAndAMissingVdfLeavesTheSteamFolder) {
  fs::path steam = make_library("Steam");
  set_steam_value("InstallPath", path_text(steam));
  auto libraries = steam_library_paths();
  ASSERT_TRUE(libraries.ok());
  EXPECT_EQ(*libraries, std::vector<std::string>{path_text(steam)});
}

TEST_F(SteamLibraryTest, LibrariesComeFromTheRegistryThenTheVdfWithoutDeduplication) {
  fs::path steam = make_library("Steam");
  fs::path second = make_library("SteamLibrary");
  set_steam_value("SteamPath", path_text(steam));
  // Steam writes its own folder into the vdf too, here spelled with a trailing separator.
  write_vdf(steam, {path_text(steam) + "/", second});

  auto libraries = steam_library_paths();
  ASSERT_TRUE(libraries.ok());
  EXPECT_EQ(*libraries, (std::vector<std::string>{path_text(steam), path_text(steam) + "/",
                                                  path_text(second)}));
}

TEST_F(SteamLibraryTest, UnreadableVdfIsAnError) {
  fs::path steam = make_library("Steam");
  set_steam_value("SteamPath", path_text(steam));
  fs::create_directories(steam / "steamapps" / "libraryfolders.vdf");
  auto libraries = steam_library_paths();
  ASSERT_FALSE(libraries.ok());
  EXPECT_EQ(libraries.error().display(), "Is a directory (os error 21)");
  EXPECT_FALSE(list_games().ok());
}

TEST_F(SteamLibraryTest, Cs2IsFoundInEitherLayoutOfAnyLibrary) {
  fs::path steam = make_library("Steam");
  fs::path second = make_library("SteamLibrary");
  set_steam_value("SteamPath", path_text(steam));
  write_vdf(steam, {second});
  add_game(steam, "Half-Life 2");
  // A Counter-Strike folder without the executable and a csgo folder are passed over.
  add_game(steam, "Counter-Strike Source");
  touch(add_game(steam, "csgo") / "cs2.exe");
  fs::path flat = add_game(second, "Counter-Strike Global Offensive") / "cs2.exe";
  touch(flat);

  auto cs2 = find_cs2_exe();
  ASSERT_TRUE(cs2.ok()) << cs2.error().display();
  EXPECT_EQ(*cs2, flat);

  fs::path nested = second / "steamapps" / "common" / "Counter-Strike Global Offensive" / "game" /
                    "bin" / "win64" / "cs2.exe";
  touch(nested);
  EXPECT_EQ(*find_cs2_exe(), nested);
}

TEST_F(SteamLibraryTest, SimulatedCs2OverrideWinsOnlyWhenItExists) {
  fs::path steam = make_library("Steam");
  set_steam_value("SteamPath", path_text(steam));
  fs::path installed = add_game(steam, "Counter-Strike Global Offensive") / "cs2.exe";
  touch(installed);
  fs::path other = root_.path() / "not-cs2.bin";
  touch(other);

  {
    testing::ScopedEnv override_path("KELVRA_SIM_CS2", path_text(other));
    EXPECT_EQ(*find_cs2_exe(), other);
  }
  {
    testing::ScopedEnv override_path("KELVRA_SIM_CS2", path_text(root_.path() / "missing.exe"));
    EXPECT_EQ(*find_cs2_exe(), installed);
  }
}

TEST_F(SteamLibraryTest, AStaleLibraryFailsTheCs2SearchButNotTheGameList) {
  fs::path steam = make_library("Steam");
  set_steam_value("SteamPath", path_text(steam));
  fs::path gone = root_.path() / "Removed";
  write_vdf(steam, {gone});
  fs::path game = add_game(steam, "Fortnite");

  auto cs2 = find_cs2_exe();
  ASSERT_FALSE(cs2.ok());
  EXPECT_EQ(cs2.error().display(), "No such file or directory (os error 2)");
  EXPECT_EQ(install_dirs(), std::vector<std::string>{path_text(game)});
}

TEST_F(SteamLibraryTest, SteamsOwnToolsAndRedistributablesAreNotGames) {
  fs::path steam = make_library("Steam");
  set_steam_value("SteamPath", path_text(steam));
  for (const char* tool :
       {"Steamworks Shared", "Steam Controller Configs", "SteamVR", "Proton 8.0",
        "Proton - Experimental", "SteamLinuxRuntime_sniper", "Steam Linux Runtime 3.0 (sniper)"}) {
    add_game(steam, tool);
  }
  fs::path cs = add_game(steam, "Counter-Strike Global Offensive");
  // Only the exact tool names are left out: a game whose name starts alike stays.
  fs::path game = add_game(steam, "SteamWorld Dig");
  fs::path protonish = add_game(steam, "Protonwars");

  std::vector<std::string> dirs = install_dirs();
  std::sort(dirs.begin(), dirs.end());
  std::vector<std::string> expected = {path_text(cs), path_text(protonish), path_text(game)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dirs, expected);
}

TEST_F(SteamLibraryTest, GameListKeepsLibraryOrderAndDropsOnlyIdenticalFolders) {
  fs::path steam = make_library("Steam");
  fs::path second = make_library("SteamLibrary");
  set_steam_value("SteamPath", path_text(steam));
  // The Steam folder twice with the same text, once spelled differently.
  write_vdf(steam, {steam, second, fs::path(path_text(steam) + "/.")});
  fs::path cs = add_game(steam, "Counter-Strike Global Offensive");
  fs::path hl = add_game(steam, "Half-Life 2");
  fs::path val = add_game(second, "VALORANT");
  touch(steam / "steamapps" / "common" / "readme.txt");

  EXPECT_EQ(install_dirs(),
            (std::vector<std::string>{
                path_text(cs), path_text(hl), path_text(val),
                path_text(steam) + "/./steamapps/common/Counter-Strike Global Offensive",
                path_text(steam) + "/./steamapps/common/Half-Life 2"}));
}

TEST_F(SteamLibraryTest, SteamWithEmptyLibrariesGivesThePlaceholders) {
  fs::path steam = make_library("Steam");
  set_steam_value("SteamPath", path_text(steam));
  auto games = list_games();
  ASSERT_TRUE(games.ok());
  ASSERT_EQ(games->size(), 2u);
  EXPECT_EQ((*games)[0].name, "Counter-Strike 2 (demo)");
  EXPECT_EQ((*games)[1].platform, "Riot");
}

}  // namespace
}  // namespace kelvra
