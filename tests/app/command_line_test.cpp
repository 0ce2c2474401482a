#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "backup/backup.h"
#include "core/machine_lock.h"
#include "hardware/hardware_scan.h"
#include "support/temp_dir.h"
#include "tweaks/engine.h"

namespace kelvra {
namespace {

using testing::SandboxedMachine;
using testing::TempDir;

TEST(CommandLineParseTest, EachSwitchTakesItsValuesAndAnythingElseIsRefused) {
  struct Case {
    std::vector<std::string> args;
    CommandLineAction action;
    std::string profile;
    std::string exportPath;
    bool json;
    std::string error;  // empty when the line is accepted
  };
  using A = CommandLineAction;
  const Case cases[] = {
      {{"kelvra"}, A::Window, "", "", false, ""},
      {{"kelvra", "--apply-profile", "competitive"}, A::ApplyProfile, "competitive", "", false, ""},
      {{"kelvra", "--json", "--check-profile", "lan.json"},
       A::CheckProfile,
       "lan.json",
       "",
       true,
       ""},
      {{"kelvra", "--status", "--json"}, A::Status, "", "", true, ""},
      {{"kelvra", "--export-profile", "balanced", "out.json"},
       A::ExportProfile,
       "balanced",
       "out.json",
       false,
       ""},
      {{"kelvra", "--revert-all", "--json"}, A::RevertAll, "", "", true, ""},
      {{"kelvra", "--help"}, A::Help, "", "", false, ""},
      {{"kelvra", "--report", "r.md", "--selftest"}, A::Selftest, "", "", false, ""},
      {{"kelvra", "--statsu"}, A::Window, "", "", false, "unknown argument \"--statsu\""},
      {{"kelvra", "competitive"}, A::Window, "", "", false, "unknown argument \"competitive\""},
      {{"kelvra", "--apply-profile"},
       A::Window,
       "",
       "",
       false,
       "--apply-profile needs a profile name or file"},
      {{"kelvra", "--export-profile", "balanced"},
       A::Window,
       "",
       "",
       false,
       "--export-profile needs a profile name and a file"},
      {{"kelvra", "--status", "--revert-all"},
       A::Window,
       "",
       "",
       false,
       "\"--revert-all\" is a second action"},
      {{"kelvra", "--json"}, A::Window, "", "", false, "--json goes with"},
      {{"kelvra", "--report", "r.md"}, A::Window, "", "", false, "unknown argument \"--report\""},
  };
  for (const auto& c : cases) {
    auto line = parse_command_line(c.args);
    std::string shown = c.args.size() > 1 ? c.args[1] : "(none)";
    if (!c.error.empty()) {
      ASSERT_FALSE(line) << shown;
      EXPECT_NE(line.error().display().find(c.error), std::string::npos) << line.error().display();
      continue;
    }
    ASSERT_TRUE(line) << shown << ": " << line.error().display();
    EXPECT_EQ(line->action, c.action) << shown;
    EXPECT_EQ(line->profile, c.profile) << shown;
    EXPECT_EQ(line->exportPath, c.exportPath) << shown;
    EXPECT_EQ(line->json, c.json) << shown;
  }
}

TEST(CommandLineParseTest, TheHelpStartsWithTheUsageLineAndListsEverySwitchAndExitCode) {
  std::string help = command_line_help();
  EXPECT_EQ(help.rfind("Usage: kelvra ", 0), 0u);
  for (const char* listed :
       {"--apply-profile", "--check-profile", "--status", "--export-profile", "--revert-all",
        "--json", "--selftest", "--report", "--help", "  0 ", "  1 ", "  2 ", "  3010 "}) {
    EXPECT_NE(help.find(listed), std::string::npos) << listed;
  }
}

// What one run printed and answered.
struct RunOutput {
  int code = -1;
  std::string out;
  std::string err;
};

RunOutput run(std::vector<std::string> args,
              std::chrono::milliseconds lock_wait = kMachineLockWait) {
  args.insert(args.begin(), "kelvra");
  auto line = parse_command_line(args);
  EXPECT_TRUE(line);
  std::ostringstream out, err;
  RunOutput output;
  output.code = run_command_line(*line, out, err, lock_wait);
  output.out = out.str();
  output.err = err.str();
  return output;
}

size_t backup_sessions() {
  auto manifest = read_backup_manifest();
  EXPECT_TRUE(manifest);
  return manifest ? manifest->sessions.size() : 0;
}

TEST(CommandLineRunTest, ApplyCheckAndRevertAllAnswerTheExitCodesFleetToolsRead) {
  SandboxedMachine machine;
  EXPECT_EQ(run({"--check-profile", "competitive"}).code, kExitFailedOrDrifted);

  RunOutput first = run({"--apply-profile", "competitive"});
  EXPECT_TRUE(first.code == kExitDone || first.code == kExitRestartNeeded)
      << first.out << first.err;
  EXPECT_NE(first.out.find(": applied"), std::string::npos) << first.out;
  EXPECT_EQ(backup_sessions(), 1u);

  RunOutput check = run({"--check-profile", "competitive"});
  EXPECT_EQ(check.code, kExitDone) << check.out;

  RunOutput second = run({"--apply-profile", "competitive", "--json"});
  EXPECT_EQ(second.code, kExitDone) << second.out;
  Json answer = Json::parse(second.out);
  EXPECT_FALSE(answer["changed"].get<bool>());
  EXPECT_TRUE(answer["result"].is_null());
  EXPECT_EQ(backup_sessions(), 1u) << "a second apply opens no backup session";

  EXPECT_EQ(run({"--revert-all"}).code, kExitDone);
  EXPECT_EQ(run({"--check-profile", "competitive"}).code, kExitFailedOrDrifted);
}

TEST(CommandLineRunTest, AProfileFileThatFailsItsCheckChangesNothingAndNamesItsFault) {
  SandboxedMachine machine;
  TempDir folder;
  auto path = folder.path() / "broken.json";
  std::ofstream(path) << "{\n  \"id\": \"x\",\n  \"name\": \"broken\",\n"
                         "  \"tweakIds\": [\"game_bar_off\", \"rm -rf\"],\n"
                         "  \"createdAt\": \"\",\n  \"updatedAt\": \"\"\n}";
  RunOutput applied = run({"--apply-profile", path.string(), "--json"});
  EXPECT_EQ(applied.code, kExitError);
  EXPECT_NE(applied.err.find("line 4: unknown tweak id \"rm -rf\" at `tweakIds[1]`"),
            std::string::npos)
      << applied.err;
  EXPECT_TRUE(Json::parse(applied.out).contains("error"));
  EXPECT_EQ(backup_sessions(), 0u);
}

TEST(CommandLineRunTest, AnExportedProfileIsAFileTheOtherSwitchesApply) {
  SandboxedMachine machine;
  TempDir folder;
  auto path = (folder.path() / "balanced.json").string();
  ASSERT_EQ(run({"--export-profile", "balanced", path}).code, kExitDone);
  RunOutput applied = run({"--apply-profile", path});
  EXPECT_TRUE(applied.code == kExitDone || applied.code == kExitRestartNeeded) << applied.out;
  EXPECT_EQ(run({"--check-profile", path}).code, kExitDone);
}

TEST(CommandLineRunTest, AChangeWaitsForAnotherKelvraAndThenRefusesWithoutChangingAnything) {
  SandboxedMachine machine;
  std::promise<void> locked;
  std::promise<void> release;
  std::thread other([&] {
    auto lock = lock_machine(std::chrono::milliseconds(0));
    EXPECT_TRUE(lock);
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  RunOutput applied = run({"--apply-profile", "competitive"}, std::chrono::milliseconds(50));
  RunOutput status = run({"--status"}, std::chrono::milliseconds(0));
  release.set_value();
  other.join();

  EXPECT_EQ(applied.code, kExitError);
  EXPECT_NE(applied.err.find("Another Kelvra is changing this PC"), std::string::npos);
  EXPECT_EQ(backup_sessions(), 0u);
  EXPECT_EQ(status.code, kExitDone) << "a reading run takes no lock";
}

TEST(CommandLineRunTest, TheStatusDocumentCarriesThePagesScanAndCatalogRecords) {
  SandboxedMachine machine;
  RunOutput status = run({"--status", "--json"});
  ASSERT_EQ(status.code, kExitDone) << status.err;
  Json document = Json::parse(status.out);
  auto report = scan_hardware();
  ASSERT_TRUE(report);
  Json page_report = to_json(*report);
  for (const auto& [key, value] : page_report.items()) {
    ASSERT_TRUE(document["report"].contains(key)) << key;
    if (key != "scannedAt") EXPECT_EQ(document["report"][key], value) << key;
  }
  EXPECT_EQ(document["tweaks"], tweak_catalog_rows(*report));
}

}  // namespace
}  // namespace kelvra
