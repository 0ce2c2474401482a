// The competitive benchmark and the auto-optimizer end to end on the simulated PC, with a page's
// event stream open on a real bridge: the live path (Steam, cs2, PresentMon with live ticks,
// taskkill, parsing), the fallback to the timed micro-benchmark, and an optimizer run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/bridge_server.h"
#include "app/commands.h"
#include "app/executor.h"
#include "benchmark/auto_optimizer.h"
#include "benchmark/history.h"
#include "benchmark/micro_benchmark.h"
#include "core/data_store.h"
#include "sim/machine_state.h"
#include "sim/processes.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A page of the real bridge: a session and an open event stream whose events are collected on a
// thread of their own until the test says it is done.
class OpenPage {
 public:
  OpenPage(BridgeServer& server) : stream_(server.port(), 300s) {
    std::string url = server.launch_url();
    testing::BridgeClient session(server.port());
    auto reply = session.send(testing::bridge_post(
        server.port(), "/api/session", {{"launch", url.substr(url.find("#launch=") + 8)}}));
    std::string key = Json::parse(reply.body()).at("session").get<std::string>();
    stream_.write(testing::bridge_get(server.port(), "/api/events", key));
    EXPECT_EQ(stream_.read_stream_header(), 200);
    reader_ = std::async(std::launch::async, [this] {
      std::vector<std::pair<std::string, Json>> events;
      for (;;) {
        std::string block = stream_.read_event();
        if (block.rfind(":", 0) == 0) continue;  // keep-alive comment
        std::string name = block.substr(7, block.find('\n') - 7);
        if (name == "test-done") return events;
        size_t data = block.find("data: ") + 6;
        events.emplace_back(name, Json::parse(block.substr(data, block.size() - data - 2)));
      }
    });
  }

  // Every event the page received, by name in arrival order, once `bus` has carried the end
  // marker.
  std::vector<std::pair<std::string, Json>> received(EventBus& bus) {
    bus.emit("test-done", nullptr);
    return reader_.get();
  }

  // The payloads of the events called `name` that the page received.
  std::vector<Json> received(EventBus& bus, const std::string& name) {
    std::vector<Json> payloads;
    for (auto& [event, payload] : received(bus)) {
      if (event == name) payloads.push_back(payload);
    }
    return payloads;
  }

 private:
  testing::BridgeClient stream_;
  std::future<std::vector<std::pair<std::string, Json>>> reader_;
};

class CompetitiveRunTest : public ::testing::Test {
 protected:
  CompetitiveRunTest() {
    bind_record_readers(router_);
    bind_benchmark_commands(router_, optimizer_.measurements());
    bind_optimizer_commands(router_, optimizer_);
    server_ = BridgeServer::listen(router_, executor_, {}, 0).value();
    serving_ = std::async(std::launch::async, [this] { server_->run(); });
  }
  ~CompetitiveRunTest() override {
    server_->stop();
    serving_.get();
  }

  Reply run(const std::string& phase) {
    return router_.invoke("run_cs2_competitive_benchmark", {{"phase", phase},
                                                            {"label", "test run"},
                                                            {"activeTweakIds", {"game_bar_off"}},
                                                            {"biosSummary", "XMP on"}});
  }

  Json document(const std::string& name) {
    std::ifstream in(machine_.data_dir() / name);
    return Json::parse(in);
  }

  testing::SandboxedMachine machine_;
  testing::TempDir temp_;
  testing::ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
  EventBus events_;
  AutoOptimizer optimizer_;
  CommandRouter router_{events_};
  CommandExecutor executor_;
  std::unique_ptr<BridgeServer> server_;
  std::future<void> serving_;
};

BenchmarkHistoryEntry live_entry(const std::string& id) {
  BenchmarkHistoryEntry entry;
  entry.id = id;
  entry.source = "cs2_live";
  entry.cs2AvgFps = 250;
  entry.cs2FpsP1 = 200;
  return entry;
}

TEST_F(CompetitiveRunTest, ALiveRunCapturesTheGameStreamsTicksAndExtendsTheHistory) {
  testing::ScopedEnv scale("KELVRA_SIM_TIME_SCALE", "0.05");
  BenchmarkHistory history;
  for (int i = 0; i < 100; ++i) history.entries.push_back(live_entry(std::to_string(i)));
  ASSERT_TRUE(write_document("benchmark_history.json", to_json(history)));
  ASSERT_TRUE(write_document("starting_score.json", to_json(live_entry("start"))));
  OpenPage page(*server_);

  Reply reply = run("baseline");
  std::vector<Json> ticks = page.received(events_, "benchmark-live-tick");
  ASSERT_TRUE(reply.ok) << reply.error;
  const Json& result = reply.value;
  const Json& entry = result["entry"];
  EXPECT_EQ(entry["source"], "cs2_live");
  EXPECT_EQ(entry["phase"], "baseline");
  EXPECT_EQ(entry["activeTweakIds"], Json::array({"game_bar_off"}));
  EXPECT_GE(entry["frameSampleCount"].get<uint32_t>(), 120u);
  EXPECT_NEAR(entry["cs2AvgFps"].get<double>(), 333, 40);  // the model's 3 ms frames

  // Trimmed to 100, the oldest gone; a baseline on a non-empty history keeps the starting score.
  ASSERT_EQ(result["history"]["entries"].size(), 100u);
  EXPECT_EQ(result["history"]["entries"][0]["id"], "1");
  EXPECT_EQ(result["history"]["entries"][99], entry);
  EXPECT_EQ(document("benchmark_history.json"), result["history"]);
  EXPECT_EQ(document("starting_score.json")["id"], "start");
  EXPECT_NEAR(result["deltaAvgFpsVsPrevious"].get<double>(), entry["cs2AvgFps"].get<double>() - 250,
              1e-3);
  EXPECT_FALSE(result["deltaP1FpsVsStarting"].is_null());
  EXPECT_EQ(result["summary"].get<std::string>().rfind("CS2 live (PresentMon) · ", 0), 0u);

  Json log = document("benchmark_pipeline_last.json");
  EXPECT_EQ(log, result["pipelineLog"]);
  EXPECT_EQ(log["source"], "cs2_live");
  std::string steps = log["steps"].dump();
  for (const char* step : {"Installed kelvra_bench.cfg", "ProgramData/Kelvra/tools/PresentMon.exe",
                           "cs2.exe running — starting PresentMon capture", "cs2_live OK — "}) {
    EXPECT_NE(steps.find(step), std::string::npos) << step << " in " << steps;
  }
  EXPECT_TRUE(fs::exists(machine_.program_data() / "Kelvra" / "tools" / "PRESENTMON_LICENSE.txt"));
  EXPECT_TRUE(
      fs::exists(machine_.data_dir() / ("cs2_pm_" + log["runId"].get<std::string>() + ".csv")));
  EXPECT_TRUE(sim::sim_process_ids(sim::read_machine_state(), "cs2.exe").empty());

  // Ticks: frames of the capture in file order; usage only on every 8th, once sampled.
  ASSERT_GT(ticks.size(), 8u);
  bool usage_seen = false;
  for (size_t i = 0; i < ticks.size(); ++i) {
    const Json& tick = ticks[i];
    EXPECT_NEAR(tick["instantFps"].get<double>() * tick["frametimeMs"].get<double>(), 1000, 0.1);
    EXPECT_EQ(tick["isSpike"], tick["frametimeMs"].get<double>() > 25);
    if (!tick["cpuUsagePct"].is_null()) {
      EXPECT_EQ((i + 1) % 8, 0u) << i;
      usage_seen = true;
    }
  }
  EXPECT_TRUE(usage_seen);
}

TEST_F(CompetitiveRunTest, AFailedLivePathFallsBackAndTheFirstBaselineBecomesTheStartingScore) {
  fs::path loose = machine_.sim_home() / "loose" / "bin" / "cs2.exe";
  fs::create_directories(loose.parent_path());
  std::ofstream(loose) << "not the game";
  testing::ScopedEnv cs2("KELVRA_SIM_CS2", loose.string());
  OpenPage page(*server_);

  Reply reply = run("baseline");
  std::vector<Json> ticks = page.received(events_, "benchmark-live-tick");
  ASSERT_TRUE(reply.ok) << reply.error;
  const Json& result = reply.value;
  EXPECT_EQ(result["entry"]["source"], "cs2_microbench");
  uint32_t frames = result["entry"]["frameSampleCount"];
  EXPECT_GE(frames, 60u);
  for (const char* delta : {"deltaAvgFpsVsPrevious", "deltaP1FpsVsPrevious",
                            "deltaAvgFpsVsStarting", "deltaP1FpsVsStarting"}) {
    EXPECT_TRUE(result[delta].is_null()) << delta;
  }
  std::string summary = result["summary"];
  EXPECT_EQ(
      summary.rfind(
          "Micro-benchmark fallback (NOT in-game) · " + std::to_string(frames) + " samples · 1", 0),
      0u)
      << summary;
  EXPECT_NE(summary.find(" · CS2 PresentMon capture failed (CS2 cfg folder not found). Timed "
                         "on-CPU micro-benchmark only — not comparable to in-game FPS."),
            std::string::npos)
      << summary;

  EXPECT_EQ(document("starting_score.json"), result["entry"]);
  const Json& steps = result["pipelineLog"]["steps"];
  EXPECT_NE(steps.back().get<std::string>().find(
                "Saved first-run starting score reference (not reused as capture)"),
            std::string::npos);
  EXPECT_EQ(document("benchmark_pipeline_last.json")["steps"].size(), steps.size() - 1);
  std::string text = steps.dump();
  for (const char* step : {"cs2_live failed: CS2 cfg folder not found",
                           "Falling back to timed micro-benchmark (not in-game FPS)",
                           "Micro-benchmark: 12s timed CPU/memory frames (run-unique seed)",
                           "Micro-benchmark done: "}) {
    EXPECT_NE(text.find(step), std::string::npos) << step;
  }

  // Every sixth frame is ticked, carrying the latest usage sample once there is one.
  EXPECT_GE(ticks.size(), frames / 6);
  EXPECT_TRUE(std::any_of(ticks.begin(), ticks.end(), [](const Json& tick) {
    return !tick["cpuUsagePct"].is_null() && !tick["gpuUsagePct"].is_null();
  }));
}

// With the mock benchmark the run needs no game: its progress, then its report, reach the page's
// stream, and the report is the one stored and fetched.
TEST_F(CompetitiveRunTest, AnOptimizerRunReachesThePageAndStoresItsReport) {
  testing::ScopedEnv mock("KELVRA_MOCK_BENCH", "1");
  reset_mock_benchmark_counter();
  OpenPage page(*server_);
  SystemReport report;
  report.cpu.vendor = "AuthenticAMD";
  report.gpu.vendor = "NVIDIA";

  Reply started = router_.invoke("start_auto_optimize", {{"report", to_json(report)}});
  optimizer_.wait_until_idle();
  auto events = page.received(events_);
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_TRUE(started.value.is_null());

  std::vector<std::string> phases;
  Json complete;
  for (const auto& [name, payload] : events) {
    if (name == "auto-optimize-progress" && payload["phase"] != "benchmark") {
      if (phases.empty() || phases.back() != payload["phase"]) phases.push_back(payload["phase"]);
    }
    if (name == "auto-optimize-complete") complete = payload;
    EXPECT_NE(name, "auto-optimize-error") << payload;
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"baseline", "tweak", "final"}));
  ASSERT_TRUE(complete.is_object());
  EXPECT_FALSE(complete["cancelled"].get<bool>());
  EXPECT_FALSE(complete["trials"].empty());
  EXPECT_EQ(complete["trials"].size(), complete["keptTweakIds"].size() +
                                           complete["revertedTweakIds"].size() +
                                           complete["skippedTweakIds"].size());
  EXPECT_EQ(document("auto_optimize_last.json"), complete);
  EXPECT_EQ(router_.invoke("fetch_auto_optimize_report", Json::object()).value, complete);
}

}  // namespace
}  // namespace kelvra
