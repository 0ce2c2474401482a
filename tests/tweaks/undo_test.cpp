#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup/backup.h"
#include "backup/undo_journal.h"
#include "core/data_store.h"
#include "hardware/game_watcher.h"
#include "hardware/gpu_boost.h"
#include "hardware/timer_service.h"
#include "platform/registry.h"
#include "sim/machine_state.h"
#include "sim/settings_snapshot.h"
#include "support/temp_dir.h"
#include "tweak_test_support.h"
#include "tweaks/catalog.h"
#include "tweaks/engine.h"
#include "tweaks/undo.h"

namespace kelvra {
namespace {

using testing::report_for;
using testing::SandboxedMachine;

Json machine_settings_now() {
  return sim::machine_settings(sim::read_machine_state());
}

void set_elevated(bool elevated) {
  sim::with_machine_state([&](sim::Json& state) {
    state["elevated"] = elevated;
    return true;
  });
}

struct Pc {
  const char* profile;
  const char* cpu;
  const char* gpu;
};

class RevertAllTest : public ::testing::TestWithParam<Pc> {};

// Every kind of change Kelvra makes, then a revert with nothing in memory: the journal alone puts
// the machine back as it was.
TEST_P(RevertAllTest, EveryChangeOfEveryKindComesBack) {
  SandboxedMachine machine(GetParam().profile);
  const Json before = machine_settings_now();
  SystemReport report = report_for(GetParam().cpu, GetParam().gpu);
  for (const auto& d : tweak_catalog()) {
    if (!d.guidanceOnly && is_applicable(d, report)) (void)apply_tweak(d.id, report);
  }
  EXPECT_NE(sim::settings_differences(before, machine_settings_now()), "");
  if (std::string(GetParam().gpu) == "NVIDIA") ASSERT_TRUE(apply_gpu_boost(320));
  ASSERT_TRUE(configure_game_watcher(GameWatcherConfig{.enabled = true}));
  end_game_watcher_thread();

  auto sessions = revert_all_tweaks();
  ASSERT_TRUE(sessions) << sessions.error().display();
  EXPECT_EQ(*sessions, 0u);
  EXPECT_EQ(sim::settings_differences(before, machine_settings_now()), "");
  auto summary = last_revert_summary();
  ASSERT_TRUE(summary && summary->has_value());
  EXPECT_TRUE((*summary)->failed.empty()) << to_json(**summary).dump(2);
  EXPECT_FALSE((*summary)->restored.empty());
  auto journal = read_undo_journal();
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->records.empty());
}

INSTANTIATE_TEST_SUITE_P(SimulatedPcs, RevertAllTest,
                         ::testing::Values(Pc{"amd-nvidia", "AuthenticAMD", "NVIDIA"},
                                           Pc{"intel-nvidia", "GenuineIntel", "NVIDIA"},
                                           Pc{"amd-radeon", "AuthenticAMD",
                                              "Advanced Micro Devices, Inc."}),
                         [](const auto& info) {
                           std::string name = info.param.profile;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A journal that cannot be read stops every kind of change before it is made, with an error that
// names what could not be saved.
TEST(UndoJournalTest, AChangeWhoseStateCannotBeSavedIsNotMade) {
  SandboxedMachine machine;
  ASSERT_TRUE(data_dir());
  std::ofstream(machine.data_dir() / kUndoJournalDocument) << "{\"records\": [";
  const Json before = machine_settings_now();
  SystemReport report = report_for("AuthenticAMD", "NVIDIA");
  const std::pair<const char*, const char*> cases[] = {
      {"game_bar_off",
       "the registry value HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
       "GameDVR\\GameBarEnabled"},
      {"power_ultimate", "the active power scheme"},
      {"power_min_processor_100", "the power setting \"minimum processor state\""},
      {"net_tcp_ecn_off", "the TCP global setting ecncapability"},
      {"net_initial_rto",
       "the registry value HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\"
       "Parameters\\Interfaces\\"},
      {"net_dns_cloudflare", "the DNS servers of adapter 12"},
      {"nic_power_saving_off", "the property EEELinkAdvertisement of the adapter Ethernet"},
      {"defender_cs2_exclusion", "the Defender exclusion of "},
      {"cs2_disable_fullscreen_opt",
       "the registry value HKCU\\Software\\Microsoft\\Windows "
       "NT\\CurrentVersion\\AppCompatFlags\\Layers\\"},
  };
  for (const auto& [id, what] : cases) {
    SCOPED_TRACE(id);
    auto applied = apply_tweak(id, report);
    ASSERT_FALSE(applied);
    std::string error = applied.error().display();
    EXPECT_NE(error.find(std::string("Could not save the state of ") + what), std::string::npos)
        << error;
  }
  auto boosted = apply_gpu_boost(320);
  ASSERT_FALSE(boosted);
  EXPECT_NE(boosted.error().display().find("the graphics card's power limit"), std::string::npos);
  EXPECT_FALSE(configure_game_watcher(GameWatcherConfig{.enabled = true}));
  auto requested = start_timer_service(0.5);
  ASSERT_FALSE(requested);
  EXPECT_NE(requested.error().display().find("the timer resolution Kelvra requests"),
            std::string::npos);
  EXPECT_FALSE(timer_service_running());
  EXPECT_EQ(sim::settings_differences(before, machine_settings_now()), "");
}

// The resolution this process holds requested is a change of its own: "Revert all" releases it
// (and the global registry value goes back) instead of reporting the machine restored under it.
TEST(UndoJournalTest, RevertAllReleasesTheTimerRequestKelvraHolds) {
  SandboxedMachine machine;
  constexpr const char* kernel = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\kernel";
  ASSERT_TRUE(apply_tweak("timer_resolution", report_for("AuthenticAMD", "NVIDIA")));
  ASSERT_EQ(*query_timer_resolution_us(), 500.0);

  ASSERT_TRUE(revert_all_tweaks());
  EXPECT_FALSE(timer_service_running());
  EXPECT_EQ(*query_timer_resolution_us(), 15625.0);
  EXPECT_FALSE(read_value_json("HKLM", kernel, "GlobalTimerResolutionRequests")->has_value());
  auto summary = last_revert_summary();
  ASSERT_TRUE(summary && summary->has_value());
  EXPECT_TRUE((*summary)->failed.empty()) << to_json(**summary).dump(2);
  const auto& restored = (*summary)->restored;
  EXPECT_NE(std::find(restored.begin(), restored.end(), "the timer resolution Kelvra requests"),
            restored.end());
  EXPECT_TRUE(read_undo_journal()->records.empty());
}

// The tweak's texts name the resolution its apply requests, as the simulated PC measures it.
TEST(UndoJournalTest, TheTimerTweakStatesTheResolutionItRequests) {
  SandboxedMachine machine;
  ASSERT_TRUE(apply_tweak("timer_resolution", report_for("AuthenticAMD", "NVIDIA")));
  auto microseconds = query_timer_resolution_us();
  ASSERT_TRUE(microseconds);
  ASSERT_TRUE(release_timer_request());
  std::string requested = fmt::format("{:g} ms ", *microseconds / 1000.0);
  for (const auto& d : tweak_catalog()) {
    if (d.id != "timer_resolution") continue;
    EXPECT_TRUE(d.name.starts_with(requested)) << d.name;
    EXPECT_NE(d.description.find(requested), std::string::npos) << d.description;
  }
}

// What could not be put back stays in the journal with its reason, and the next "Revert all"
// tries it again.
TEST(UndoJournalTest, ARestoreThatFailsIsKeptAndTriedAgain) {
  SandboxedMachine machine;
  const Json before = machine_settings_now();
  SystemReport report = report_for("AuthenticAMD", "NVIDIA");
  ASSERT_TRUE(apply_tweak("net_dns_cloudflare", report));
  ASSERT_TRUE(apply_tweak("fullscreen_optimizations_off", report));

  set_elevated(false);
  ASSERT_TRUE(revert_all_tweaks());
  auto summary = last_revert_summary();
  ASSERT_TRUE(summary && summary->has_value());
  ASSERT_EQ((*summary)->failed.size(), 1u);
  EXPECT_EQ((*summary)->failed[0].what, "the DNS servers of adapter 12");
  EXPECT_NE((*summary)->failed[0].error.find("Access denied"), std::string::npos);
  EXPECT_EQ((*summary)->restored.size(), 1u);
  auto journal = read_undo_journal();
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->records.size(), 1u);
  EXPECT_EQ(journal->records[0].restoreError, (*summary)->failed[0].error);

  set_elevated(true);
  ASSERT_TRUE(revert_all_tweaks());
  summary = last_revert_summary();
  ASSERT_TRUE(summary && summary->has_value());
  EXPECT_TRUE((*summary)->failed.empty());
  EXPECT_EQ(sim::settings_differences(before, machine_settings_now()), "");
}

// The state before Kelvra's first change is the one kept: a second apply, or the revert values a
// tweak's own revert writes, never replace it.
TEST(UndoJournalTest, TheStateBeforeTheFirstChangeIsTheOneKept) {
  SandboxedMachine machine;
  const Json before = machine_settings_now();
  SystemReport report = report_for("AuthenticAMD", "NVIDIA");
  for (const char* id : {"game_bar_off", "power_ultimate", "power_min_processor_100"}) {
    ASSERT_TRUE(apply_tweak(id, report));
    ASSERT_TRUE(revert_tweak(id));
    ASSERT_TRUE(apply_tweak(id, report));
  }
  auto journal = read_undo_journal();
  ASSERT_TRUE(journal);
  // Three registry values, the active scheme, the created scheme and the setting on the scheme
  // that was active (Ultimate Performance, applied again before it).
  EXPECT_EQ(journal->records.size(), 6u) << to_json(*journal).dump(2);
  ASSERT_TRUE(revert_all_tweaks());
  EXPECT_EQ(sim::settings_differences(before, machine_settings_now()), "");
}

// A backups.json of a Kelvra without the journal is its first record of those values: what it
// saved is what "Revert all" puts back, even after a change made now.
TEST(UndoJournalTest, AnEarlierBackupsJsonStaysTheStateToGoBackTo) {
  SandboxedMachine machine;
  const Json before = machine_settings_now();
  const char* dvr = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
  BackupValue original = read_for_backup("HKCU", dvr, "GameBarEnabled");
  ASSERT_TRUE(write_document(kBackupsDocument,
                             to_json(BackupManifest{{BackupSession{
                                 "s1",
                                 "2025-01-01T00:00:00+00:00",
                                 std::nullopt,
                                 {RegistryBackupEntry{"HKCU", dvr, "GameBarEnabled", original.kind,
                                                      original.data, original.existed}},
                                 {"game_bar_off"},
                                 "optimization profile"}}})));
  ASSERT_TRUE(write_registry_value({"HKCU", dvr, "GameBarEnabled", "REG_DWORD", Json(7)}));

  ASSERT_TRUE(apply_tweak("game_bar_off", report_for("AuthenticAMD", "NVIDIA")));
  auto sessions = revert_all_tweaks();
  ASSERT_TRUE(sessions);
  EXPECT_EQ(*sessions, 1u);
  EXPECT_EQ(sim::settings_differences(before, machine_settings_now()), "");
}

}  // namespace
}  // namespace kelvra
