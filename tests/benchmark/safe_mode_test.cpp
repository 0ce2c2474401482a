#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "benchmark/gpu_telemetry.h"
#include "benchmark/live_tick.h"
#include "benchmark/safe_mode.h"
#include "sim/machine_state.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

class SafeModeTest : public ::testing::Test {
 protected:
  std::filesystem::path document() const { return data_.path() / "Kelvra" / "safe_mode.json"; }

  std::optional<std::string> score(uint32_t value) { return *evaluate_safe_mode_score(value); }
  std::optional<std::string> bench(float avg, float p1) {
    return *evaluate_safe_mode_benchmark(avg, p1);
  }

  testing::TempDir data_;
  testing::ScopedEnv home_{"XDG_DATA_HOME", data_.path().string()};
};

TEST_F(SafeModeTest, WithoutARecordNothingWarnsAndNothingIsWritten) {
  EXPECT_FALSE(read_safe_mode()->has_value());
  EXPECT_FALSE(score(0));
  EXPECT_FALSE(bench(1, 1));
  EXPECT_TRUE(confirm_safe_mode());
  EXPECT_FALSE(std::filesystem::exists(document()));
}

TEST_F(SafeModeTest, AnOpenRecordWarnsOnDropsBeyondItsTolerances) {
  ASSERT_TRUE(open_safe_mode(80, {"power_ultimate", "game_bar_off"}));
  auto record = *read_safe_mode();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->baselineScore, 80u);
  EXPECT_EQ(record->tweakIds, (std::vector<std::string>{"power_ultimate", "game_bar_off"}));
  EXPECT_FALSE(record->baselineAvgFps);
  EXPECT_FALSE(record->confirmed);

  EXPECT_FALSE(score(77));
  EXPECT_EQ(score(76), "Performance score dropped 80 → 76 — consider reverting recent tweaks.");

  // The first benchmark becomes the baseline however low it is.
  EXPECT_FALSE(bench(300, 240));
  EXPECT_EQ((*read_safe_mode())->baselineAvgFps, 300.0f);
  EXPECT_FALSE(bench(298, 238));
  EXPECT_EQ(bench(297.9f, 238),
            "CS2 benchmark regression (avg 300→298, 1% 240→238) — revert recommended.");
  EXPECT_TRUE(bench(298, 237.9f));

  // Another profile while this record is open does not replace it.
  ASSERT_TRUE(open_safe_mode(50, {"other"}));
  EXPECT_EQ((*read_safe_mode())->baselineScore, 80u);

  ASSERT_TRUE(confirm_safe_mode());
  EXPECT_TRUE((*read_safe_mode())->confirmed);
  EXPECT_FALSE(score(1));
  EXPECT_FALSE(bench(1, 1));

  // Once confirmed, the next profile starts a new watch.
  ASSERT_TRUE(open_safe_mode(70, {"other"}));
  EXPECT_EQ((*read_safe_mode())->baselineScore, 70u);
  EXPECT_FALSE((*read_safe_mode())->confirmed);
}

TEST_F(SafeModeTest, ABrokenRecordIsEveryCommandsErrorAndStaysAsItWas) {
  ASSERT_TRUE(open_safe_mode(80, {}));
  std::ofstream(document(), std::ios::trunc) << "{";
  EXPECT_FALSE(read_safe_mode());
  EXPECT_FALSE(evaluate_safe_mode_score(1));
  EXPECT_FALSE(evaluate_safe_mode_benchmark(1, 1));
  Status confirmed = confirm_safe_mode();
  ASSERT_FALSE(confirmed);
  EXPECT_EQ(confirmed.error().display().rfind("JSON error: ", 0), 0u);
  EXPECT_FALSE(open_safe_mode(70, {}));
  std::ifstream in(document());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{");
}

TEST(GpuTelemetryTest, EachPieceOfTheFirstLineIsReadOnItsOwn) {
  struct Case {
    const char* output;
    std::optional<float> usage, temp, power;
  };
  const Case cases[] = {
      {"35, 61, 120.45\n", 35.0f, 61.0f, 120.45f},
      {"35, 61, 120.45\r\n40, 70, 200\r\n", 35.0f, 61.0f, 120.45f},
      {"35, 61, [N/A]\n", 35.0f, 61.0f, std::nullopt},
      {"[N/A], [Not Supported], 75.00\n", std::nullopt, std::nullopt, 75.0f},
      {"97, 74\n", 97.0f, 74.0f, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"\n35, 61, 120\n", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    GpuTelemetrySample sample = parse_gpu_telemetry(c.output);
    EXPECT_EQ(sample.usagePct, c.usage) << c.output;
    EXPECT_EQ(sample.tempC, c.temp) << c.output;
    EXPECT_EQ(sample.powerWatts, c.power) << c.output;
  }
}

TEST(GpuTelemetryTest, HungToolsEndWithinTheirLimitsAsAnErrorTextOrNullUsage) {
  testing::SandboxedMachine machine;
  sim::with_machine_state([](sim::Json& state) {
    state["hungTools"] = {"nvidia-smi", "powershell"};
    return true;
  });
  // The tools would sleep for two minutes; each reading gives up at its limit. Both readings run
  // at once, so the whole test waits for the longer limit once.
  auto started = std::chrono::steady_clock::now();
  auto usage = std::async(std::launch::async, [] { return take_usage_sample(); });
  auto telemetry = sample_gpu_telemetry();
  UsageSample sample = usage.get();
  auto waited = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(telemetry);
  EXPECT_EQ(telemetry.error().display(), "nvidia-smi did not finish within 5000 ms");
  EXPECT_FALSE(sample.cpuUsagePct);
  EXPECT_FALSE(sample.gpuUsagePct);
  EXPECT_FALSE(sample.gpuTempC);
  EXPECT_LT(waited, std::max(kTelemetryLimit, kCounterLimit) + std::chrono::seconds(20));
}

}  // namespace
}  // namespace kelvra
