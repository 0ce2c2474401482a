#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "sim/machine_state.h"
#include "sim/processes.h"
#include "sim/profiles.h"
#include "sim/registry_store.h"
#include "support/temp_dir.h"

namespace kelvra::sim {
namespace {

namespace fs = std::filesystem;
using testing::SandboxedMachine;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ProfileCase {
  std::string profile;
  std::string cpu_vendor;
  std::string gpu_name_part;
  bool nvidia_smi;
  bool steam;
  bool elevated;
  bool restore_enabled;
  bool ultimate_template;
};

class ProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileTest, BuildsTheMachineTheProfileDescribes) {
  const ProfileCase& c = GetParam();
  SandboxedMachine machine(c.profile);
  Json state = read_machine_state();
  EXPECT_EQ(state["profile"], c.profile);
  EXPECT_EQ(state["wmi"]["processor"]["Manufacturer"], c.cpu_vendor);
  EXPECT_NE(state["wmi"]["videoControllers"][0]["Name"].get<std::string>().find(c.gpu_name_part),
            std::string::npos);
  EXPECT_EQ(state["gpu"]["nvidiaSmi"], c.nvidia_smi);
  EXPECT_EQ(state["steam"]["installed"], c.steam);
  EXPECT_EQ(state["elevated"], c.elevated);
  EXPECT_EQ(state["consent"], c.elevated ? "accept" : "decline");
  EXPECT_EQ(state["systemRestore"]["enabled"], c.restore_enabled);
  EXPECT_EQ(state["power"]["ultimateTemplate"], c.ultimate_template);
  EXPECT_EQ(sim_key_exists(state, "HKCU", "Software\\Valve\\Steam"), c.steam);
  EXPECT_EQ(state["timer"]["defaultResolution100ns"], 156250);
  EXPECT_EQ(state["timer"]["finestResolution100ns"], 5000);
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, ProfileTest,
    ::testing::Values(
        ProfileCase{"amd-nvidia", "AuthenticAMD", "GeForce RTX", true, true, true, true, true},
        ProfileCase{"intel-nvidia", "GenuineIntel", "GeForce RTX", true, true, true, true, true},
        ProfileCase{"amd-radeon", "AuthenticAMD", "Radeon RX", false, true, true, true, true},
        ProfileCase{"no-steam", "AuthenticAMD", "GeForce RTX", true, false, true, true, true},
        ProfileCase{"server-hyperv", "GenuineIntel", "Microsoft Hyper-V Video", false, true, true,
                    false, false},
        ProfileCase{"standard-user", "AuthenticAMD", "GeForce RTX", true, true, false, true, true}),
    [](const auto& info) {
      std::string name = info.param.profile;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(ProfilesTest, AllSixAreShippedAndAnUnknownOneIsRefused) {
  auto names = profile_names();
  for (const char* name :
       {"amd-nvidia", "intel-nvidia", "amd-radeon", "no-steam", "server-hyperv", "standard-user"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  testing::TempDir home;
  EXPECT_THROW(build_machine_from_profile("no-such-pc", "en-US", home.path()), std::runtime_error);
}

TEST(ProfilesTest, TheDefaultMachineRunsMemoryBelowItsRatedSpeedUntilAFirmwareVisit) {
  SandboxedMachine machine;
  Json state = read_machine_state();
  for (const auto& module : state["wmi"]["physicalMemory"]) {
    EXPECT_EQ(module["ConfiguredClockSpeed"], 4800);
    // Speed is the JEDEC speed; the kit's profile speed is in its part number.
    EXPECT_EQ(module["Speed"], 4800);
    EXPECT_EQ(module["PartNumber"], "F5-6000J3038F16G");
  }
  EXPECT_EQ(state["memory"]["profileEnabled"], false);
  EXPECT_EQ(state["firmware"]["pending"], Json::array({"enableMemoryProfile"}));
  EXPECT_EQ(state["wmi"]["videoControllers"][0]["CurrentRefreshRate"], 240);
}

TEST(ProfilesTest, TheServerSchemeLacksMinimumStateAndBoost) {
  SandboxedMachine machine("server-hyperv");
  Json settings = read_machine_state()["power"]["schemes"][0]["settings"];
  EXPECT_FALSE(settings.contains("893dee8e-2bef-41e0-89c6-b55d0929964c"));
  EXPECT_FALSE(settings.contains("be337238-0d82-4146-a960-4f3749d470c7"));
  EXPECT_TRUE(settings.contains("bc5038f7-23e0-4960-96da-33abaf5935ec"));
}

TEST(SteamTreeTest, RegistryAndLibraryFoldersNameRealFoldersWithCs2InTheSecondLibrary) {
  SandboxedMachine machine;
  Json state = read_machine_state();
  auto steam_path = sim_get_value(state, "HKCU", "Software\\Valve\\Steam", "SteamPath");
  ASSERT_TRUE(steam_path);
  fs::path steam = *sim_value_string(*steam_path);
  EXPECT_TRUE(fs::is_directory(steam));
  EXPECT_EQ(steam.string().rfind(machine.sim_home().string(), 0), 0u);
  auto steam_exe = sim_get_value(state, "HKCU", "Software\\Valve\\Steam", "SteamExe");
  ASSERT_TRUE(steam_exe);
  EXPECT_TRUE(fs::is_symlink(*sim_value_string(*steam_exe)));

  std::string vdf = read_file(steam / "steamapps" / "libraryfolders.vdf");
  std::regex path_entry("\"path\"\\s+\"([^\"]+)\"");
  std::vector<std::string> libraries;
  for (std::sregex_iterator it(vdf.begin(), vdf.end(), path_entry), end; it != end; ++it) {
    libraries.push_back((*it)[1]);
  }
  ASSERT_EQ(libraries.size(), 2u);
  EXPECT_EQ(libraries[0], steam.string());
  EXPECT_NE(vdf.find("\"730\""), std::string::npos);
  fs::path game =
      fs::path(libraries[1]) / "steamapps" / "common" / "Counter-Strike Global Offensive" / "game";
  EXPECT_TRUE(fs::exists(game / "bin" / "win64" / "cs2.exe"));
  EXPECT_TRUE(fs::is_directory(game / "csgo" / "cfg"));
  EXPECT_EQ(state["steam"]["cs2Exe"], (game / "bin" / "win64" / "cs2.exe").string());
  EXPECT_FALSE(fs::exists(steam / "steamapps" / "common" / "Counter-Strike Global Offensive"));
}

TEST(MachineStateTest, ConcurrentWritersUnderTheLockLoseNoUpdate) {
  SandboxedMachine machine;
  read_machine_state();
  constexpr int kThreads = 4, kIncrements = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([] {
      for (int i = 0; i < kIncrements; ++i) {
        with_machine_state([](Json& state) {
          state["counter"] = state.value("counter", 0) + 1;
          return true;
        });
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(read_machine_state()["counter"], kThreads * kIncrements);
}

// Kelvra keeps the last state it parsed; an edit made outside it, here in place and of the same
// length (same size, and within the file system's timestamp tick), must still be what it reads.
TEST(MachineStateTest, ReadsSeeAnOutsideEditOfTheSameSize) {
  SandboxedMachine machine;
  with_machine_state([](Json& state) {
    state["marker"] = "aaaa";
    return true;
  });
  view_machine_state([](const Json& state) { EXPECT_EQ(state["marker"], "aaaa"); });
  fs::path file = machine.sim_home() / "machine.json";
  std::string text = read_file(file);
  size_t at = text.find("\"aaaa\"");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 6, "\"bbbb\"");
  std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << text;
  view_machine_state([](const Json& state) { EXPECT_EQ(state["marker"], "bbbb"); });
  EXPECT_EQ(read_machine_state()["marker"], "bbbb");
}

TEST(MachineStateTest, ResetReplacesTheMachineAndItsFolderTree) {
  SandboxedMachine machine;
  with_machine_state([](Json& state) {
    state["elevated"] = false;
    return true;
  });
  fs::create_directories(machine.sim_home() / "drive_e");
  std::ofstream(machine.sim_home() / "notes.txt") << "not part of the machine";
  reset_machine("no-steam");
  Json state = read_machine_state();
  EXPECT_EQ(state["profile"], "no-steam");
  EXPECT_EQ(state["elevated"], true);
  EXPECT_FALSE(fs::exists(machine.sim_home() / "drive_e"));
  EXPECT_TRUE(fs::exists(machine.sim_home() / "notes.txt"))
      << "files that are no machine part stay";
  EXPECT_FALSE(fs::exists(machine.sim_home() / "drive_c" / "Program Files (x86)" / "Steam"));
}

TEST(RegistryStoreTest, SubkeysAreListedOnceInRegistryOrder) {
  Json state;
  sim_create_key(state, "HKLM", "Root\\{b}");
  sim_set_value(state, "HKLM", "Root\\{A}\\Deeper", "X", sim_dword(1));
  sim_create_key(state, "HKLM", "root\\{a}");
  sim_create_key(state, "HKLM", "Rooted\\{c}");
  EXPECT_EQ(sim_subkey_names(state, "HKLM", "Root"), (std::vector<std::string>{"{A}", "{b}"}));
  EXPECT_TRUE(sim_subkey_names(state, "HKCU", "Root").empty());
}

TEST(TimerStateTest, ARequestCountsWhileItsProcessLivesAndRenewsIt) {
  Json state = {{"timer",
                 {{"defaultResolution100ns", 156250},
                  {"finestResolution100ns", 5000},
                  {"requests", Json::array()}}},
                {"processes", Json::array()}};
  int64_t now = 1'765'000'000'000;
  uint32_t alive = static_cast<uint32_t>(::getpid());
  struct Case {
    uint32_t pid;
    uint32_t resolution;
    int64_t age_ms;
    uint32_t expected;
  };
  for (const Case& c :
       {Case{alive, 5000, 0, 5000u}, Case{alive, 10000, 4999, 10000u},
        Case{alive, 5000, 5001, 156250u}, Case{alive, 1000, 0, 5000u}, Case{0, 5000, 0, 156250u}}) {
    state["timer"]["requests"] = Json::array(
        {{{"pid", c.pid}, {"resolution100ns", c.resolution}, {"renewedAtMs", now - c.age_ms}}});
    EXPECT_EQ(sim_timer_resolution(state, now), c.expected)
        << "pid " << c.pid << " age " << c.age_ms << " ms";
  }
}

}  // namespace
}  // namespace kelvra::sim
