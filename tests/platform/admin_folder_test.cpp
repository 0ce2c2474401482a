#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/admin_folder.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using testing::SandboxedMachine;

bool others_may_write(const fs::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) != 0 || info.st_uid != ::geteuid() ||
         (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Each level of the folder ends up the administrators' (on the simulated PC: owned by the user
// Kelvra runs as, writable by no one else); a level found open to others is taken back and said.
TEST(AdminFolderTest, LevelsAreMadeForAdministratorsAndOpenOnesAreTakenBack) {
  struct Case {
    const char* situation;
    std::function<void(const fs::path& kelvra)> arrange;
    bool was_open_to_others;
  };
  const Case cases[] = {
      {"absent", [](const fs::path&) {}, false},
      {"already the administrators'",
       [](const fs::path& kelvra) { fs::create_directories(kelvra / "tools"); }, false},
      {"upper level writable by all",
       [](const fs::path& kelvra) {
         fs::create_directories(kelvra / "tools");
         fs::permissions(kelvra, fs::perms::all);
       },
       true},
      {"lower level writable by its group",
       [](const fs::path& kelvra) {
         fs::create_directories(kelvra / "tools");
         fs::permissions(kelvra / "tools", fs::perms::group_write, fs::perm_options::add);
       },
       true},
      {"lower level owned by another user",
       [](const fs::path& kelvra) {
         fs::create_directories(kelvra / "tools");
         // Only the superuser can give a folder away, and take it back.
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown((kelvra / "tools").c_str(), 4321, 4321), 0);
         }
       },
       ::geteuid() == 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    SandboxedMachine machine;
    fs::path kelvra = machine.program_data() / "Kelvra";
    c.arrange(kelvra);
    std::string error;
    auto folder = platform::admin_only_folder("Kelvra/tools", error);
    ASSERT_TRUE(folder) << error;
    EXPECT_EQ(folder->path, kelvra / "tools");
    EXPECT_EQ(folder->was_open_to_others, c.was_open_to_others);
    EXPECT_FALSE(others_may_write(kelvra));
    EXPECT_FALSE(others_may_write(kelvra / "tools"));
  }
}

// A link is never followed and a file is never taken for a folder: what they lead to stays as it
// was, and the reason names the level.
TEST(AdminFolderTest, ALevelThatIsALinkOrAFileIsRefused) {
  struct Case {
    const char* situation;
    std::function<void(const fs::path& level, const fs::path& elsewhere)> arrange;
  };
  const Case cases[] = {
      {"a link to a folder writable by all",
       [](const fs::path& level, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, level);
       }},
      {"a file", [](const fs::path& level, const fs::path&) { std::ofstream(level) << "x"; }},
  };
  for (const char* level_name : {"Kelvra", "Kelvra/tools"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(level_name) + ": " + c.situation);
      SandboxedMachine machine;
      testing::TempDir elsewhere;
      fs::permissions(elsewhere.path(), fs::perms::all);
      fs::path level = machine.program_data() / level_name;
      fs::create_directories(level.parent_path());
      c.arrange(level, elsewhere.path());
      std::string error;
      EXPECT_FALSE(platform::admin_only_folder("Kelvra/tools", error));
      EXPECT_EQ(error, level.string() +
                           " is a link or a file, not a folder; Kelvra runs no program from it");
      EXPECT_EQ(fs::status(elsewhere.path()).permissions(), fs::perms::all);
      EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    }
  }
}

}  // namespace
}  // namespace kelvra
