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
#include "platform/power.h"
#include "platform/registry.h"
#include "sim/machine_state.h"
#include "sim/settings_snapshot.h"
#include "support/temp_dir.h"
#include "tweak_test_support.h"
#include "tweaks/catalog.h"
#include "tweaks/engine.h"
#include "tweaks/power_plan.h"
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

void hang_netsh(bool hung) {
  sim::with_machine_state([&](sim::Json& state) {
    state["hungTools"] = hung ? sim::Json::array({"netsh"}) : sim::Json::array();
    return true;
  });
}

// What could not be put back (refused, or past its time limit while its tool hung) stays in the
// journal with its reason, the walk goes on, and the next "Revert all" tries it again.
TEST(UndoJournalTest, ARestoreThatFailsIsKeptAndTriedAgain) {
  struct Case {
    const char* tweak;
    const char* what;
    const char* error;  // a part of the reason
    void (*fault)(bool);
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {
      {"net_dns_cloudflare", "the DNS servers of adapter 12", "Access denied",
       [](bool on) { set_elevated(!on); }, kRestoreTimeLimit},
      {"net_tcp_ecn_off", "the TCP global setting ecncapability",
       "netsh did not finish within 300 ms", hang_netsh, std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tweak);
    SandboxedMachine machine;
    const Json before = machine_settings_now();
    SystemReport report = report_for("AuthenticAMD", "NVIDIA");
    ASSERT_TRUE(apply_tweak(c.tweak, report));
    ASSERT_TRUE(apply_tweak("fullscreen_optimizations_off", report));

    c.fault(true);
    ASSERT_TRUE(revert_all_tweaks(c.limit));
    auto summary = last_revert_summary();
    ASSERT_TRUE(summary && summary->has_value());
    ASSERT_EQ((*summary)->failed.size(), 1u) << to_json(**summary).dump(2);
    EXPECT_EQ((*summary)->failed[0].what, c.what);
    EXPECT_NE((*summary)->failed[0].error.find(c.error), std::string::npos)
        << (*summary)->failed[0].error;
    EXPECT_EQ((*summary)->restored.size(), 1u);
    auto journal = read_undo_journal();
    ASSERT_TRUE(journal);
    ASSERT_EQ(journal->records.size(), 1u);
    EXPECT_EQ(journal->records[0].restoreError, (*summary)->failed[0].error);

    c.fault(false);
    ASSERT_TRUE(revert_all_tweaks());
    summary = last_revert_summary();
    ASSERT_TRUE(summary && summary->has_value());
    EXPECT_TRUE((*summary)->failed.empty());
    EXPECT_EQ(sim::settings_differences(before, machine_settings_now()), "");
  }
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

// A backups.json that fails, whole or in one entry, does not keep "Revert all" from the journal:
// every journal record comes back, and the summary names the backups' failure first.
TEST(UndoJournalTest, AFailingBackupsJsonDoesNotStopTheJournalWalk) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\"sessions\": [", "backups.json"},
      {R"({"sessions": [{"id": "s", "createdAt": "2026-01-01T00:00:00+00:00", "tweakIds": [],
          "note": "n", "registryEntries": [{"hive": "HKU", "path": "x", "valueName": "a",
          "kind": "REG_DWORD", "data": 1, "existed": true}]}]})",
       "the registry value HKU\\x\\a (backups.json)"},
  };
  for (const auto& [manifest, what] : cases) {
    SCOPED_TRACE(what);
    SandboxedMachine machine;
    const Json before = machine_settings_now();
    SystemReport report = report_for("AuthenticAMD", "NVIDIA");
    for (const char* id : {"net_tcp_ecn_off", "power_ultimate", "power_min_processor_100"}) {
      ASSERT_TRUE(apply_tweak(id, report));
    }
    std::ofstream(machine.data_dir() / kBackupsDocument) << manifest;

    ASSERT_TRUE(revert_all_tweaks());
    EXPECT_EQ(sim::settings_differences(before, machine_settings_now()), "");
    auto summary = last_revert_summary();
    ASSERT_TRUE(summary && summary->has_value());
    ASSERT_EQ((*summary)->failed.size(), 1u) << to_json(**summary).dump(2);
    EXPECT_EQ((*summary)->failed[0].what, what);
    EXPECT_FALSE((*summary)->failed[0].error.empty());
    EXPECT_EQ((*summary)->restored.size(), 4u) << to_json(**summary).dump(2);
  }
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

// An adapter's DNS comes back as it was: servers a DHCP server assigned stay DHCP's (written back
// as static ones they would outlive a change of network), servers set by hand stay set.
TEST(UndoJournalTest, DnsComesBackFromDhcpOrSetByHandAsItWas) {
  for (const char* profile : {"amd-nvidia", "intel-nvidia"}) {
    SCOPED_TRACE(profile);
    SandboxedMachine machine(profile);
    const Json before = machine_settings_now();
    ASSERT_TRUE(apply_tweak("net_dns_cloudflare", report_for("AuthenticAMD", "NVIDIA")));
    EXPECT_NE(sim::settings_differences(before, machine_settings_now()), "");
    ASSERT_TRUE(revert_all_tweaks());
    EXPECT_EQ(sim::settings_differences(before, machine_settings_now()), "");
  }
}

void set_min_processor_state(uint32_t value) {
  auto scheme = get_active_scheme();
  ASSERT_TRUE(scheme);
  ASSERT_TRUE(power_write_index(*scheme, kProcessorSubgroupGuid, kMinProcessorState.guid,
                                PowerSource::ac, value));
}

uint32_t min_processor_state() {
  auto value = query_ac_setting(kMinProcessorState);
  return value && *value ? **value : 0;
}

// What the user set after Kelvra stays: a revert that put the first state back leaves nothing to
// restore, and a setting changed since Kelvra set it is left and listed by "Revert all", and
// restored only when asked.
TEST(UndoJournalTest, ASettingChangedSinceKelvraSetItIsLeftUnlessAsked) {
  SandboxedMachine machine;
  SystemReport report = report_for("AuthenticAMD", "NVIDIA");
  const char* dvr = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
  set_min_processor_state(5);
  ASSERT_TRUE(apply_tweak("power_min_processor_100", report));
  EXPECT_EQ(min_processor_state(), 100u);
  ASSERT_TRUE(revert_tweak("power_min_processor_100"));
  EXPECT_EQ(min_processor_state(), 5u);
  set_min_processor_state(50);
  ASSERT_TRUE(revert_all_tweaks());
  EXPECT_EQ(min_processor_state(), 50u);

  const BackupValue bar_before = read_for_backup("HKCU", dvr, "GameBarEnabled");
  ASSERT_TRUE(apply_tweak("power_min_processor_100", report));
  ASSERT_TRUE(apply_tweak("game_bar_off", report));
  ASSERT_TRUE(apply_tweak("fullscreen_optimizations_off", report));
  set_min_processor_state(70);
  ASSERT_TRUE(write_registry_value({"HKCU", dvr, "GameBarEnabled", "REG_DWORD", Json(7)}));
  ASSERT_TRUE(revert_all_tweaks());
  EXPECT_EQ(min_processor_state(), 70u);
  EXPECT_EQ(read_for_backup("HKCU", dvr, "GameBarEnabled").data, Json(7));
  auto summary = last_revert_summary();
  ASSERT_TRUE(summary && summary->has_value());
  EXPECT_TRUE((*summary)->failed.empty()) << to_json(**summary).dump(2);
  ASSERT_TRUE((*summary)->changedSince);
  ASSERT_EQ((*summary)->changedSince->size(), 2u) << to_json(**summary).dump(2);
  EXPECT_FALSE((*summary)->restored.empty());

  ASSERT_TRUE(revert_all_tweaks(kRestoreTimeLimit, ChangedSettings::restore));
  EXPECT_EQ(min_processor_state(), 50u);
  EXPECT_EQ(read_for_backup("HKCU", dvr, "GameBarEnabled").data, bar_before.data);
  auto journal = read_undo_journal();
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->records.empty()) << to_json(*journal).dump(2);
}

bool scheme_listed(const std::string& scheme) {
  auto schemes = power_list_schemes();
  return schemes && std::find(schemes->begin(), schemes->end(), scheme) != schemes->end();
}

// The created scheme is recorded only once Kelvra's copy exists and was not there before: a copy
// that failed leaves no record, and a scheme the user made under the same GUID stays through
// "Revert all".
TEST(UndoJournalTest, OnlyASchemeKelvraCreatedIsDeletedByRevertAll) {
  SandboxedMachine machine;
  auto keep_template = [](bool kept) {
    sim::with_machine_state([&](sim::Json& state) {
      state["power"]["ultimateTemplate"] = kept;
      return true;
    });
  };
  const Json created_target{{"scheme", kUltimateSchemeGuid}};
  SystemReport report = report_for("AuthenticAMD", "NVIDIA");

  keep_template(false);
  EXPECT_FALSE(apply_tweak("power_ultimate", report));
  auto record = find_undo_record(kCreatedSchemeUndoKind, created_target);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->has_value());

  keep_template(true);
  ASSERT_TRUE(power_duplicate_scheme(kUltimateSchemeGuid, std::string(kUltimateSchemeGuid)));
  ASSERT_TRUE(apply_tweak("power_ultimate", report));
  record = find_undo_record(kCreatedSchemeUndoKind, created_target);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->has_value());
  ASSERT_TRUE(revert_all_tweaks());
  EXPECT_TRUE(scheme_listed(kUltimateSchemeGuid));
  auto active = get_active_scheme();
  ASSERT_TRUE(active);
  EXPECT_NE(*active, kUltimateSchemeGuid);
}

// A part of a change that failed fails the change, with its reason: the timer's registry value,
// and a revert's remove script that a standard user's rights refused.
TEST(FailureReportTest, EveryFailingPartOfAChangeIsPassedOn) {
  struct Case {
    const char* tweak;
    bool revert;        // else apply
    const char* error;  // a part of the display text
  };
  const Case cases[] = {
      {"timer_resolution", false, "GlobalTimerResolutionRequests could not be set: "},
      {"network_nagle_nic", true, "PowerShell failed: exit code 1"},
      {"net_initial_rto", true, "PowerShell failed: exit code 1"},
      {"defender_cs2_exclusion", true, "PowerShell failed: exit code 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tweak);
    SandboxedMachine machine;
    SystemReport report = report_for("AuthenticAMD", "NVIDIA");
    if (c.revert) {
      ASSERT_TRUE(apply_tweak(c.tweak, report));
    }
    set_elevated(false);
    Status changed = c.revert ? revert_tweak(c.tweak) : apply_tweak(c.tweak, report);
    stop_timer_service();
    EXPECT_FALSE(changed);
    if (changed) continue;
    EXPECT_NE(changed.error().display().find(c.error), std::string::npos)
        << changed.error().display();
  }
}

}  // namespace
}  // namespace kelvra
