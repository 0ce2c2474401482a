#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "backup/backup.h"
#include "hardware/bios.h"
#include "hardware/core_topology.h"
#include "hardware/hardware_scan.h"
#include "hardware/timer_service.h"
#include "platform/process_runner.h"
#include "platform/registry.h"
#include "sim/boot_configuration.h"
#include "sim/machine_state.h"
#include "support/script_values.h"
#include "support/temp_dir.h"
#include "tweak_test_support.h"
#include "tweaks/engine.h"
#include "tweaks/network_actions.h"
#include "tweaks/power_plan.h"
#include "tweaks/scripts.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;

using testing::detected;
using testing::report_for;
using testing::SandboxedMachine;
using testing::ScopedEnv;
using testing::TempDir;

const SystemReport kAmdNvidia = report_for("AuthenticAMD", "NVIDIA");

// A CS2 install in a folder of the given name (by default one holding a single quote).
struct Cs2Install {
  explicit Cs2Install(const std::string& folder = "it's CS2")
      : game(root.path() / folder / "game") {
    std::filesystem::create_directories(exe.parent_path());
    std::ofstream(exe) << "";
  }
  TempDir root;
  std::filesystem::path game;
  std::filesystem::path exe = game / "bin" / "win64" / "cs2.exe";
  ScopedEnv cs2{"KELVRA_SIM_CS2", exe.string()};
};

TEST(ScriptQuotingTest, AFolderWithQuotesStaysOneLiteral) {
  const std::string folder = "C:\\Games\\it's'; Remove-Item C:\\ -Recurse; '";
  EXPECT_EQ(defender_add_script(folder),
            "# kelvra: defender-add\n"
            "Add-MpPreference -ExclusionPath 'C:\\Games\\it''s''; Remove-Item C:\\ -Recurse; ''' "
            "-ErrorAction Stop");
  EXPECT_NE(defender_check_script(folder).find("Resolve-Path -LiteralPath 'C:\\Games\\it''s''; "
                                               "Remove-Item "
                                               "C:\\ -Recurse; '''"),
            std::string::npos);
  EXPECT_EQ(defender_remove_script(folder),
            "# kelvra: defender-remove\n"
            "Remove-MpPreference -ExclusionPath 'C:\\Games\\it''s''; Remove-Item C:\\ -Recurse; "
            "''' -ErrorAction SilentlyContinue");
}

bool refused(const ProcessOutput& output) {
  return output.stderr_bytes.find("kelvra-sim: script not simulated") != std::string::npos ||
         output.stderr_bytes.find("ParserError") != std::string::npos;
}

TEST(SimulatedScriptsTest, EveryScriptKelvraSendsIsTakenWithItsQuotedValuesUnchanged) {
  SandboxedMachine machine;
  std::vector<std::string> scripts = {
      nagle_apply_script(),
      eee_set_script("0"),
      eee_set_script("1"),
      temp_cleanup_script(),
      dns_cloudflare_script(),
      initial_rto_set_script(300),
      initial_rto_remove_script(),
      initial_rto_read_script(),
      nagle_remove_script(),
      nagle_check_script(),
      eee_check_script(),
      tcp_global_read_script(),
      restore_point_script(),
      timer_query_script(),
      global_timer_registry_script(),
      wmi_scan_script(),
      rebar_probe_script(),
      core_topology_script(),
      combined_check_script({{"nagle", nagle_check_script()}, {"timer", timer_query_script()}},
                            1000)};
  for (const auto& d : tweak_catalog()) {
    if (d.powershell) scripts.push_back(*d.powershell);
  }
  for (const auto& script : scripts) {
    auto output = run_powershell(script);
    ASSERT_TRUE(output) << output.error().display();
    EXPECT_FALSE(refused(*output)) << script << "\n" << output->stderr_bytes;
  }

  for (const auto& folder : testing::kAwkwardScriptValues) {
    auto added = run_powershell(defender_add_script(folder));
    ASSERT_TRUE(added);
    EXPECT_FALSE(refused(*added)) << folder << "\n" << added->stderr_bytes;
    EXPECT_EQ(sim::read_machine_state()["defender"]["exclusionPaths"], Json::array({folder}));
    // The check is sent with the shorter argument list; no such folder throws.
    auto check =
        run_captured("powershell", {"-NoProfile", "-Command", defender_check_script(folder)});
    ASSERT_TRUE(check);
    EXPECT_EQ(check->exit_code, 1u) << folder << "\n" << check->stderr_bytes;
    EXPECT_EQ(check->stderr_bytes.rfind("Folder not found", 0), 0u) << folder;
    // Detection's gathered run names each check in quotes too, and the throw stays its check's.
    auto gathered =
        run_powershell(combined_check_script({{folder, defender_check_script(folder)}}, 1000));
    ASSERT_TRUE(gathered) << folder;
    auto answers = marked_check_answers(gathered->stdout_bytes);
    ASSERT_EQ(answers.size(), 1u) << folder << "\n" << gathered->stdout_bytes;
    EXPECT_EQ(to_json(answers.begin()->second), Json({{"name", folder},
                                                      {"finished", true},
                                                      {"exitCode", 1},
                                                      {"output", ""},
                                                      {"error", "Folder not found"}}))
        << folder;
    auto removed = run_powershell(defender_remove_script(folder));
    ASSERT_TRUE(removed);
    EXPECT_FALSE(refused(*removed)) << folder;
    EXPECT_EQ(sim::read_machine_state()["defender"]["exclusionPaths"], Json::array());
  }
}

TEST(DefenderExclusionTest, ALibraryNamedToBreakOutOfTheQuotesIsExcludedAsItIsAndNothingElseRuns) {
  SandboxedMachine machine;
  Json before = sim::read_machine_state();
  // A standard user can name a Steam library folder; U+2019 ends a quoted string in PowerShell.
  const fs::path library = machine.sim_home() / "drive_d" / "SteamLibrary";
  const fs::path hostile = machine.sim_home() / "drive_d" /
                           "Games\u2019; Set-MpPreference -DisableRealtimeMonitoring $true; \u2019";
  fs::rename(library, hostile);
  fs::path vdf =
      fs::path(before["steam"]["path"].get<std::string>()) / "steamapps" / "libraryfolders.vdf";
  std::ifstream in(vdf, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  in.close();
  text.replace(text.find(library.string()), library.string().size(), hostile.string());
  std::ofstream(vdf, std::ios::binary) << text;

  auto d = *find_tweak("defender_cs2_exclusion");
  EXPECT_EQ(detected(d), DetectedState::Off);
  auto applied = apply_tweak(d.id, kAmdNvidia);
  ASSERT_TRUE(applied) << applied.error().display();
  const fs::path install = hostile / "steamapps" / "common" / "Counter-Strike Global Offensive";
  Json after = sim::read_machine_state();
  EXPECT_EQ(after["defender"]["exclusionPaths"],
            Json::array({(install / "game").string(), install.string()}));
  after.erase("defender");
  before.erase("defender");
  EXPECT_EQ(after, before);
  EXPECT_EQ(detected(d), DetectedState::On);
  ASSERT_TRUE(revert_tweak(d.id));
  EXPECT_EQ(sim::read_machine_state()["defender"]["exclusionPaths"], Json::array());
}

TEST(DefenderExclusionTest, QuotedFolderReachesDefenderIntactAndIsRemovedAgain) {
  SandboxedMachine machine;
  Cs2Install cs2;
  auto d = *find_tweak("defender_cs2_exclusion");
  EXPECT_EQ(detected(d), DetectedState::Off);
  auto applied = apply_tweak(d.id, kAmdNvidia);
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_EQ(detected(d), DetectedState::On);
  Json exclusions = sim::read_machine_state()["defender"]["exclusionPaths"];
  EXPECT_NE(std::find(exclusions.begin(), exclusions.end(), Json(cs2.game.string())),
            exclusions.end())
      << exclusions.dump();
  ASSERT_TRUE(revert_tweak(d.id));
  EXPECT_EQ(detected(d), DetectedState::Off);
}

TEST(DefenderExclusionTest, BracketsInTheFolderNameAreLettersNotWildcards) {
  SandboxedMachine machine;
  Cs2Install cs2("CS2 [beta]");
  auto d = *find_tweak("defender_cs2_exclusion");
  EXPECT_EQ(detected(d), DetectedState::Off);
  auto applied = apply_tweak(d.id, kAmdNvidia);
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_EQ(detected(d), DetectedState::On);
}

TEST(DefenderExclusionTest, WithoutCs2TheCheckIsNotApplicableAndApplyFails) {
  SandboxedMachine machine("no-steam");
  auto d = *find_tweak("defender_cs2_exclusion");
  EXPECT_EQ(detected(d), DetectedState::NotApplicable);
  EXPECT_FALSE(apply_tweak(d.id, kAmdNvidia));
  EXPECT_EQ(detected(*find_tweak("cs2_disable_fullscreen_opt")), DetectedState::NotApplicable);
}

TEST(AppCompatLayerTest, RevertPutsBackWhatTheValueWasBeforeTheFirstApply) {
  for (const std::optional<Json>& before :
       {std::optional<Json>(Json("~ RUNASADMIN HIGHDPIAWARE")), std::optional<Json>()}) {
    SandboxedMachine machine;
    Cs2Install cs2;
    std::string name = cs2.exe.string();
    if (before) {
      ASSERT_TRUE(write_registry_value({"HKCU", kAppCompatLayersKey, name, "REG_SZ", *before}));
    }
    ASSERT_TRUE(create_backup_session({}, "test"));
    auto d = *find_tweak("cs2_disable_fullscreen_opt");
    // The second apply saves the layer itself; revert passes over that copy.
    ASSERT_TRUE(apply_tweak(d.id, kAmdNvidia));
    ASSERT_TRUE(apply_tweak(d.id, kAmdNvidia));
    EXPECT_EQ(detected(d), DetectedState::On);
    EXPECT_EQ(read_backup_manifest()->sessions.back().registryEntries.front().data, before);

    ASSERT_TRUE(revert_tweak(d.id));
    EXPECT_EQ(read_value_json("HKCU", kAppCompatLayersKey, name).value(), before);
    EXPECT_EQ(detected(d), DetectedState::Off);
  }
}

TEST(AppCompatLayerTest, LayerIsWrittenForTheExeAndRemovedEvenTwice) {
  SandboxedMachine machine;
  Cs2Install cs2;
  auto d = *find_tweak("cs2_disable_fullscreen_opt");
  ASSERT_TRUE(apply_tweak(d.id, kAmdNvidia));
  auto value = read_value_json("HKCU", kAppCompatLayersKey, cs2.exe.string());
  ASSERT_TRUE(value && value->has_value());
  EXPECT_EQ(**value, Json("~ DISABLEDXMAXIMIZEDWINDOWEDMODE"));
  EXPECT_EQ(detected(d), DetectedState::On);
  ASSERT_TRUE(revert_tweak(d.id));
  ASSERT_TRUE(revert_tweak(d.id));
  EXPECT_EQ(detected(d), DetectedState::Off);
}

TEST(InitialRtoTest, WithoutInterfaceKeysTheScriptsErrorIsReported) {
  SandboxedMachine machine;
  sim::with_machine_state([](sim::Json& state) {
    auto& hklm = state["registry"]["HKLM"];
    std::string prefix = "system\\currentcontrolset\\services\\tcpip\\parameters\\interfaces";
    for (auto it = hklm.begin(); it != hklm.end();) {
      std::string key = it.key();
      std::transform(key.begin(), key.end(), key.begin(), ::tolower);
      it = key.rfind(prefix, 0) == 0 ? hklm.erase(it) : std::next(it);
    }
    return true;
  });
  auto set = set_initial_rto(300);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().display().rfind("TcpInitialRto failed: ", 0), 0u);
  EXPECT_NE(set.error().display().find("No interfaces"), std::string::npos);
  EXPECT_EQ(detected(*find_tweak("net_initial_rto")), DetectedState::Off);
}

TEST(StandbyListTest, ApplyPurgesTheListOnlyWithAnAdministratorsPrivilege) {
  auto purges = [] { return sim::read_machine_state().value("standbyListCleared", -1); };
  {
    SandboxedMachine machine;
    ASSERT_TRUE(apply_tweak("standby_list_clean", kAmdNvidia));
    ASSERT_TRUE(apply_tweak("standby_list_clean", kAmdNvidia));
    EXPECT_EQ(purges(), 2);
  }
  {
    SandboxedMachine machine("standard-user");
    auto applied = apply_tweak("standby_list_clean", kAmdNvidia);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().display(),
              "Clearing the standby list failed: Not all privileges or groups referenced are "
              "assigned to the caller.");
    EXPECT_EQ(purges(), 0);
  }
}

TEST(PowerPlanTest, RevertingOnePowerTweakPutsBackOnlyWhatItChanged) {
  SandboxedMachine machine;
  auto scheme = get_active_scheme();
  ASSERT_TRUE(scheme) << scheme.error().display();
  auto min_before = query_ac_setting(kMinProcessorState);
  auto max_before = query_ac_setting(kMaxProcessorState);
  auto boost_before = query_ac_setting(kProcessorBoost);
  ASSERT_TRUE(min_before && min_before->has_value());
  ASSERT_TRUE(boost_before && boost_before->has_value());
  EXPECT_TRUE(power_setting_available(kProcessorBoost));
  EXPECT_TRUE(power_setting_available(kMinProcessorState));

  auto min = *find_tweak("power_min_processor_100");
  auto boost = *find_tweak("amd_processor_boost");
  auto ultimate = *find_tweak("power_ultimate");
  ASSERT_NE(detect_tweak(min), DetectedState::On);
  ASSERT_NE(detect_tweak(boost), DetectedState::On);
  ASSERT_TRUE(apply_tweak(min.id, kAmdNvidia));
  ASSERT_TRUE(apply_tweak(boost.id, kAmdNvidia));
  EXPECT_EQ(**query_ac_setting(kProcessorBoost), 2u);

  // A tweak that changed nothing of its own has nothing to put back.
  ASSERT_TRUE(revert_tweak("power_max_processor_100"));
  EXPECT_EQ(*query_ac_setting(kMaxProcessorState), *max_before);
  EXPECT_EQ(detect_tweak(min), DetectedState::On);

  ASSERT_TRUE(revert_tweak(boost.id));
  EXPECT_EQ(*query_ac_setting(kProcessorBoost), *boost_before);
  EXPECT_EQ(detect_tweak(min), DetectedState::On);

  ASSERT_TRUE(apply_tweak(ultimate.id, kAmdNvidia));
  EXPECT_EQ(detect_tweak(ultimate), DetectedState::On);
  ASSERT_TRUE(revert_tweak(ultimate.id));
  EXPECT_EQ(*get_active_scheme(), *scheme);
  EXPECT_EQ(detect_tweak(min), DetectedState::On);

  ASSERT_TRUE(revert_tweak(min.id));
  EXPECT_EQ(*query_ac_setting(kMinProcessorState), *min_before);
}

// The boot configuration is read from the registry, where only administrators may open it.
TEST(BootEntryTest, PlatformTickIsReadFromTheStoreWhichNeedsRights) {
  {
    SandboxedMachine machine;
    EXPECT_EQ(detected(*find_tweak("hpet_bcdedit")), DetectedState::Off);
    sim::with_machine_state([](sim::Json& state) {
      sim::sim_set_value(state, "HKLM", sim::boot_loader_key() + sim::kUsePlatformTickElement,
                         "Element", {3, std::string(1, '\x01')});
      return true;
    });
    EXPECT_EQ(detected(*find_tweak("hpet_bcdedit")), DetectedState::On);
    auto bcdedit = run_text("bcdedit", {"/enum", "{current}"});
    ASSERT_TRUE(bcdedit);
    EXPECT_NE(bcdedit->find("useplatformtick         Yes"), std::string::npos);
  }
  {
    SandboxedMachine machine("standard-user");
    EXPECT_FALSE(read_boot_platform_tick());
    EXPECT_EQ(detected(*find_tweak("hpet_bcdedit")), DetectedState::NotApplicable);
  }
}

}  // namespace
}  // namespace kelvra
