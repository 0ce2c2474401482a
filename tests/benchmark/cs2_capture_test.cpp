#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "benchmark/capture_file.h"
#include "benchmark/cs2_capture.h"
#include "benchmark/presentmon_csv.h"
#include "event_log.h"
#include "sim/machine_state.h"
#include "sim/tools/tool.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;

TEST(Cs2CaptureTest, TheBenchConfigIsTwentyOneCrlfLines) {
  std::string_view config = bench_config_text();
  EXPECT_EQ(config.size(), 657u);
  size_t lines = 0;
  for (size_t at = config.find("\r\n"); at != std::string_view::npos;
       at = config.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, 21u);
  EXPECT_EQ(config.substr(config.size() - 10), "kv_orbit\r\n");
}

TEST(Cs2CaptureTest, OnlyAValidIntelSignatureIsTrusted) {
  struct Case {
    const char* answer;
    bool trusted;
  };
  for (const Case& c : {
           Case{"Valid\r\nCN=Intel Corporation, O=Intel Corporation, L=Santa Clara, C=US\r\n",
                true},
           Case{"Valid\nO=Intel Corporation, CN=PresentMon\n", true},
           Case{"NotSigned\n\n", false},
           Case{"HashMismatch\nCN=Intel Corporation, O=Intel Corporation\n", false},
           Case{"Valid\nCN=Intel Corporation Fan Club, O=Someone\n", false},
           Case{"Valid\nCN=Evil, O=Not Intel Corporation\n", false},
           Case{"Valid\n", false},
       }) {
    EXPECT_EQ(signed_by_intel(c.answer), c.trusted) << c.answer;
  }
}

// Only releases whose frame-time column Kelvra knows are run: 2.0 writes none and 1.x takes other
// arguments.
TEST(Cs2CaptureTest, OnlyPresentMonReleasesWithKnownColumnsAreRun) {
  struct Case {
    const char* file_version;
    bool known;
  };
  for (const Case& c : {
           Case{"2.3.1.0", true},
           Case{"2.3.1", true},
           Case{" 2.2.0.0\r", true},
           Case{"2.1.1.0", true},
           Case{"2.0.0.0", false},
           Case{"2.4.0.0", false},
           Case{"1.10.0.0", false},
           Case{"3.0.0.0", false},
           Case{"", false},
           Case{"2", false},
           Case{"two.three", false},
       }) {
    EXPECT_EQ(presentmon_version_known(c.file_version), c.known) << c.file_version;
  }
}

// A recorded capture with every row's process renamed to the game's.
std::string as_cs2_rows(const std::string& capture) {
  std::string text;
  size_t at = 0;
  while (at < capture.size()) {
    size_t end = capture.find('\n', at);
    end = end == std::string::npos ? capture.size() : end + 1;
    std::string line = capture.substr(at, end - at);
    size_t comma = line.find(',');
    text += at == 0 || comma == std::string::npos ? line : "cs2.exe" + line.substr(comma);
    at = end;
  }
  return text;
}

class CaptureOnSimulatedPcTest : public ::testing::Test {
 protected:
  // Makes every following capture replay `text`.
  void replay(const std::string& text) {
    fs::path file = temp_.path() / "recorded.csv";
    std::ofstream(file, std::ios::binary) << text;
    sim::ToolResult set = sim::sim_cli_tool({"replay", file.string()});
    ASSERT_EQ(set.exit_code, 0) << set.err;
  }

  // Replays 140 real rows; returns the recording.
  // 140 real rows, every one of them the game's.
  std::string replay_real_rows() {
    std::string recording =
        as_cs2_rows(testing::with_crlf(testing::read_fixture("presentmon-1x-capture.csv")));
    std::string rows = recording.substr(recording.find('\n') + 1);
    recording += rows + rows + rows;
    replay(recording);
    return recording;
  }

  std::string steps() const { return Json(log_.steps).dump(); }

  testing::SandboxedMachine machine_;
  testing::TempDir temp_;
  testing::ScopedEnv scale_{"KELVRA_SIM_TIME_SCALE", "0.02"};
  BenchmarkPipelineLog log_;
};

TEST_F(CaptureOnSimulatedPcTest, AReplayedRealCaptureGivesTheStatisticsOfItsRows) {
  // A planted, unsigned PresentMon is never run: it is removed and a verified copy fetched.
  fs::path planted = machine_.data_dir() / "tools" / "PresentMon.exe";
  fs::create_directories(planted.parent_path());
  std::ofstream(planted) << "not PresentMon";
  testing::ScopedEnv no_map("KELVRA_CS2_WORKSHOP_MAP", "");

  std::string recording = replay_real_rows();

  auto outcome = run_cs2_capture("replayed", log_, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->source, "cs2_live") << steps();
  EXPECT_FALSE(outcome->note);
  auto expected = parse_presentmon_csv(recording);
  ASSERT_TRUE(expected);
  EXPECT_EQ(outcome->frameSampleCount, 140u);
  EXPECT_EQ(outcome->stats.sampleCount, expected->sampleCount);
  EXPECT_EQ(outcome->stats.avgFps, expected->avgFps);
  EXPECT_EQ(outcome->stats.p1Fps, expected->p1Fps);
  EXPECT_EQ(outcome->stats.jitterMs, expected->jitterMs);

  EXPECT_NE(fs::file_size(planted), std::string("not PresentMon").size());
  EXPECT_EQ(steps().find("Warning: CSV has no cs2 rows"), std::string::npos) << steps();
  Json launches = sim::read_machine_state()["steam"]["launches"];
  ASSERT_FALSE(launches.empty());
  EXPECT_EQ(launches.back()["args"],
            Json::array({"-applaunch", "730", "-novid", "+fps_max", "0", "+game_type", "0",
                         "+game_mode", "1", "+map", "de_dust2", "+exec", "kelvra_bench"}));
}

TEST_F(CaptureOnSimulatedPcTest, LiveTicksAreTheCapturesRowsEachOnceInFileOrder) {
  replay_real_rows();
  EventBus bus;
  testing::EventLog events(bus);
  AppHandle window(&bus);
  auto outcome = run_cs2_capture("ticked", log_, &window);
  ASSERT_TRUE(outcome) << outcome.error().display();
  ASSERT_EQ(outcome->source, "cs2_live") << steps();

  CaptureCsvReader reader;
  std::vector<double> rows;
  read_whole_capture(machine_.data_dir() / "cs2_pm_ticked.csv", reader, rows);
  ASSERT_EQ(rows.size(), 140u);
  std::vector<Json> ticks = events.payloads("benchmark-live-tick");
  ASSERT_EQ(ticks.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(ticks[i]["frametimeMs"].get<float>(), static_cast<float>(rows[i])) << i;
  }
}

TEST_F(CaptureOnSimulatedPcTest, ACaptureOfOtherProcessesOnlyFallsBackAndIsNeverLive) {
  // 140 real rows, all of them the desktop compositor's and another presenter's.
  std::string recording = testing::with_crlf(testing::read_fixture("presentmon-1x-capture.csv"));
  std::string rows = recording.substr(recording.find('\n') + 1);
  replay(recording + rows + rows + rows);
  auto outcome = run_cs2_capture("elsewhere", log_, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->source, "cs2_microbench");
  EXPECT_EQ(outcome->note,
            "CS2 PresentMon capture failed (PresentMon capture holds no cs2.exe frames). Timed "
            "on-CPU micro-benchmark only — not comparable to in-game FPS.");
  EXPECT_NE(steps().find("cs2_live failed: PresentMon capture holds no cs2.exe frames"),
            std::string::npos)
      << steps();
}

TEST_F(CaptureOnSimulatedPcTest, ACaptureOfTooFewFramesFallsBackWithItsNote) {
  replay(as_cs2_rows(testing::read_fixture("presentmon-2x-capture.csv")));  // 35 rows
  auto outcome = run_cs2_capture("short", log_, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->source, "cs2_microbench");
  EXPECT_GE(outcome->frameSampleCount, 60u);
  EXPECT_EQ(outcome->note,
            "CS2 PresentMon capture failed (Only 35 frametime samples (need 120)). Timed on-CPU "
            "micro-benchmark only — not comparable to in-game FPS.");
  EXPECT_NE(steps().find("cs2_live failed: Only 35 frametime samples (need 120)"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(machine_.data_dir() / "cs2_pm_short.csv"));
}

TEST_F(CaptureOnSimulatedPcTest, AnIntelSignedPresentMonOfAnUnknownReleaseIsNeverRun) {
  replay_real_rows();
  sim::with_machine_state([](Json& state) {
    state["presentMonFileVersion"] = "2.0.0.0";
    return true;
  });
  auto outcome = run_cs2_capture("old-release", log_, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->source, "cs2_microbench") << steps();
  EXPECT_EQ(steps().find("starting PresentMon capture"), std::string::npos) << steps();
}

TEST_F(CaptureOnSimulatedPcTest, APresentMonSwappedAfterItsCheckIsNeverRun) {
  // Another program replaces the checked PresentMon the moment the game starts; the file that
  // runs is still the one whose signature was checked.
  replay_real_rows();
  fs::path marker = temp_.path() / "foreign-program-ran";
  fs::path foreign = temp_.path() / "foreign";
  std::ofstream(foreign) << "#!/bin/sh\necho ran > '" << marker.string() << "'\n";
  fs::permissions(foreign, fs::perms::owner_all);
  fs::path tools_copy = machine_.data_dir() / "tools" / "PresentMon.exe";
  sim::with_machine_state([&](Json& state) {
    state["swapOnGameStart"] = {{tools_copy.string(), foreign.string()}};
    return true;
  });

  auto outcome = run_cs2_capture("swapped", log_, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->source, "cs2_live") << steps();
  EXPECT_EQ(outcome->frameSampleCount, 140u);
  EXPECT_FALSE(fs::exists(marker));
  std::ifstream swapped(tools_copy);
  std::string first_line;
  std::getline(swapped, first_line);
  EXPECT_EQ(first_line, "#!/bin/sh") << "the swap did not happen";
}

TEST_F(CaptureOnSimulatedPcTest, FixedNamesAreMadeNewNeverWrittenThroughAPlantedLink) {
  // A link is planted at each fixed name, the config in the game's folder and PresentMon's licence
  // in the tools folder (written after the download), pointing at a file elsewhere; writing the
  // file replaces the link and leaves that file as it was.
  replay_real_rows();
  Json state = sim::read_machine_state();
  struct FixedName {
    fs::path path;
    std::string text;
  };
  const FixedName names[] = {
      {fs::path(state["steam"]["cs2Exe"].get<std::string>())
               .parent_path()
               .parent_path()
               .parent_path() /
           "csgo" / "cfg" / "kelvra_bench.cfg",
       std::string(bench_config_text())},
      {machine_.data_dir() / "tools" / "PRESENTMON_LICENSE.txt",
       "PresentMon: MIT License, Copyright (c) Intel Corporation.\r\n"
       "https://github.com/GameTechDev/PresentMon\r\n"},
  };
  auto text_of = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (size_t i = 0; i < std::size(names); ++i) {
    fs::path victim = temp_.path() / ("victim-" + std::to_string(i));
    std::ofstream(victim) << "8 bytes!";
    fs::create_directories(names[i].path.parent_path());
    fs::create_symlink(victim, names[i].path);
  }

  auto outcome = run_cs2_capture("planted", log_, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->source, "cs2_live") << steps();
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i].path.filename().string());
    EXPECT_EQ(text_of(temp_.path() / ("victim-" + std::to_string(i))), "8 bytes!");
    EXPECT_FALSE(fs::is_symlink(names[i].path));
    EXPECT_EQ(text_of(names[i].path), names[i].text);
  }
}

TEST_F(CaptureOnSimulatedPcTest, AHungTaskkillIsEndedAtItsLimitAndTheLogSaysSo) {
  // The hung taskkill would sleep for two minutes; the capture's result stands.
  replay_real_rows();
  sim::with_machine_state([](Json& state) {
    state["hungTools"] = {"taskkill"};
    return true;
  });
  auto started = std::chrono::steady_clock::now();
  auto outcome = run_cs2_capture("hung", log_, nullptr);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->source, "cs2_live") << steps();
  EXPECT_EQ(outcome->frameSampleCount, 140u);
  EXPECT_NE(steps().find("Closing cs2.exe failed: taskkill did not finish within 10000 ms"),
            std::string::npos)
      << steps();
  EXPECT_LT(waited, std::chrono::minutes(2));
}

}  // namespace
}  // namespace kelvra
