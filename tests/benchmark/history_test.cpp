#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "benchmark/history.h"
#include "core/data_store.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

BenchmarkHistoryEntry entry(const std::string& source, float avg, float p1,
                            const std::string& id = "e") {
  BenchmarkHistoryEntry e;
  e.id = id;
  e.source = source;
  e.cs2AvgFps = avg;
  e.cs2FpsP1 = p1;
  return e;
}

TEST(SummaryLineTest, TheComparisonFollowsTheStrictThresholdsAndOnlyLikeSources) {
  const std::string live = "CS2 live (PresentMon) · 5400 frametime samples · 45.2s capture";
  struct Case {
    const char* name;
    std::string source;
    std::optional<std::string> note;
    std::optional<BenchmarkHistoryEntry> previous;
    float avg, p1;
    std::string summary;
  };
  const std::string note =
      "CS2 PresentMon capture failed (CS2 cfg folder not found). Timed on-CPU micro-benchmark "
      "only — not comparable to in-game FPS.";
  const Case cases[] = {
      {"first run", "cs2_live", std::nullopt, std::nullopt, 300, 240, live},
      {"+2.0 and -3.0 exactly", "cs2_live", std::nullopt, entry("cs2_live", 298, 243), 300, 240,
       live},
      {"a gain in the average", "cs2_live", std::nullopt, entry("cs2_live", 295.8f, 240), 300, 240,
       live + " · vs previous run: avg +4.2, 1% +0.0"},
      {"the gain test comes first", "cs2_live", std::nullopt, entry("cs2_live", 295, 250), 300, 240,
       live + " · vs previous run: avg +5.0, 1% -10.0"},
      {"a regression of the 1% low", "cs2_live", std::nullopt, entry("cs2_live", 300.3f, 243.5f),
       300, 240, live + " · regression vs previous: avg -0.3, 1% -3.5"},
      {"a live run after a fallback is not compared", "cs2_live", std::nullopt,
       entry("cs2_microbench", 5105.2f, 4000), 300, 240, live},
      {"a fallback carries its note and no comparison", "cs2_microbench", note,
       entry("cs2_microbench", 4000, 3000), 5000, 4000,
       "Micro-benchmark fallback (NOT in-game) · 5400 samples · 45.2s · " + note},
  };
  for (const Case& c : cases) {
    BenchmarkHistoryEntry now = entry(c.source, c.avg, c.p1);
    FpsDeltas deltas = fps_deltas(now, c.previous ? &*c.previous : nullptr);
    EXPECT_EQ(run_summary(c.source, 5400, 45.24, c.note, deltas), c.summary) << c.name;
  }
}

TEST(HistoryTest, DeltasAreNullBetweenDifferentSources) {
  BenchmarkHistoryEntry live = entry("cs2_live", 300, 240);
  BenchmarkHistoryEntry fallback = entry("cs2_microbench", 5105.2f, 4800);
  FpsDeltas same = fps_deltas(live, &live);
  EXPECT_EQ(same.avg, 0.0f);
  EXPECT_EQ(same.p1, 0.0f);
  FpsDeltas crossed = fps_deltas(live, &fallback);
  EXPECT_FALSE(crossed.avg);
  EXPECT_FALSE(crossed.p1);
  EXPECT_FALSE(fps_deltas(live, nullptr).avg);
}

TEST(HistoryTest, TheHundredAndFirstEntryDropsTheOldest) {
  BenchmarkHistory history;
  for (int i = 0; i < 101; ++i)
    append_to_history(history, entry("cs2_live", 300, 240, std::to_string(i)));
  ASSERT_EQ(history.entries.size(), 100u);
  EXPECT_EQ(history.entries.front().id, "1");
  EXPECT_EQ(history.entries.back().id, "100");
}

TEST(HistoryTest, PhasesReadAndWriteTheirNamesAndAnythingElseIsTheReadersError) {
  for (const char* name : {"baseline", "afterTweaks", "afterBios", "custom"}) {
    BenchmarkPhase phase{};
    read_json_value(Json(name), "", phase);
    EXPECT_EQ(json_value(phase), name);
  }
  BenchmarkPhase phase{};
  try {
    read_json_value(Json("final"), "", phase);
    ADD_FAILURE() << "no error";
  } catch (const nlohmann::json::exception& e) {
    EXPECT_EQ(json_error_text(e),
              "unknown variant `final`, expected one of `baseline`, `afterTweaks`, "
              "`afterBios`, `custom`");
  }
  EXPECT_THROW(read_json_value(Json(3), "", phase), nlohmann::json::exception);
}

TEST(HistoryTest, StoredDocumentsReadAsAbsentWhenMissingAndBrokenOnesAreLeftAlone) {
  testing::TempDir data;
  testing::ScopedEnv home("XDG_DATA_HOME", data.path().string());
  auto history = read_benchmark_history();
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->entries.empty());
  auto starting = read_starting_score();
  ASSERT_TRUE(starting);
  EXPECT_FALSE(starting->has_value());

  std::filesystem::path file = data.path() / "Kelvra" / "benchmark_history.json";
  std::ofstream(file) << R"({"entries": [{"id": 1}]})";
  auto broken = read_benchmark_history();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display().rfind("JSON error: ", 0), 0u) << broken.error().display();
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"entries": [{"id": 1}]})");
}

}  // namespace
}  // namespace kelvra
