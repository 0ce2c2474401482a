#include "games/installed_games.h"

#include <set>

#include "core/text_case.h"
#include "games/game_folders.h"
#include "games/path_text.h"
#include "games/steam.h"

namespace kelvra {
namespace {

std::vector<InstalledGame> placeholder_games() {
  return {
      {"730", "Counter-Strike 2 (demo)",
       R"(C:\Program Files (x86)\Steam\steamapps\common\Counter-Strike Global Offensive)", "Steam"},
      {"valorant", "VALORANT (not auto-detected on Linux build)", "", "Riot"},
  };
}

// Steam installs its own tools and redistributables into steamapps/common beside the games:
// Steamworks Common Redistributables ("Steamworks Shared"), the controller configurations,
// SteamVR, and the Proton and Linux runtime tools.
bool is_steam_tool(const std::string& folder_name) {
  std::string lower = lower_for_search(folder_name);
  for (const char* name : {"steamworks shared", "steam controller configs", "steamvr"}) {
    if (lower == name) return true;
  }
  for (const char* prefix : {"proton ", "proton-", "steam linux runtime", "steamlinuxruntime"}) {
    if (lower.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

InstalledGame game_from_folder(const std::string& folder_name, const std::string& install_dir) {
  std::string lower = lower_for_search(folder_name);
  bool counter_strike = contains(lower, "counter-strike");
  std::string app_id = counter_strike || lower == "csgo" ? "730"
                       : contains(lower, "valorant")     ? "valorant"
                       : contains(lower, "fortnite")     ? "fortnite"
                                                         : "unknown";
  return {app_id, counter_strike ? "Counter-Strike 2" : folder_name, install_dir, "Steam"};
}

Result<std::vector<InstalledGame>> list_games() {
  auto libraries = steam_library_paths();
  if (!libraries) return libraries.error();

  std::vector<InstalledGame> games;
  for (const std::string& library : *libraries) {
    // A library that cannot be listed is skipped with whatever it yielded.
    for (const std::filesystem::path& folder :
         list_game_folders(path_from_text(library)).directories) {
      std::string name = path_text(folder.filename());
      if (is_steam_tool(name)) continue;
      games.push_back(game_from_folder(name, path_text(folder)));
    }
  }
  if (games.empty()) games = placeholder_games();

  std::vector<InstalledGame> unique;
  std::set<std::string> seen;
  for (InstalledGame& game : games) {
    if (seen.insert(game.installDir).second) unique.push_back(std::move(game));
  }
  return unique;
}

}  // namespace kelvra
