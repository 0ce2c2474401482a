// PresentMon capture parsing: a 100k-row capture parsed with its statistics, beside the same work
// in Python's csv module on the same file (the reference, measured in the same run); and the live
// parser's cost per 400-ms poll early and late in a growing capture.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "benchmark/capture_file.h"
#include "benchmark/presentmon_csv.h"
#include "core/ids.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;

constexpr int kCaptureRows = 100'000;
// 400 ms of a game at 300 FPS.
constexpr int kSliceRows = 120;

const char* const kHeader =
    "Application,ProcessID,SwapChainAddress,PresentRuntime,SyncInterval,PresentFlags,"
    "AllowsTearing,PresentMode,FrameType,TimeInSeconds,MsBetweenSimulationStart,"
    "MsBetweenPresents,MsBetweenDisplayChange,MsInPresentAPI,MsRenderPresentLatency,"
    "MsUntilDisplayed,MsPCLatency,CPUStartTime,MsBetweenAppStart,MsCPUBusy,MsCPUWait,"
    "MsGPULatency,MsGPUTime,MsGPUBusy,MsGPUWait,MsVideoBusy,MsAnimationError,AnimationTime,"
    "MsFlipDelay,MsAllInputToPhotonLatency,MsClickToPhotonLatency,MsInstrumentedLatency\r\n";

// Rows shaped like PresentMon 2.x output for a game at about 300 FPS.
std::string capture_rows(int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> noise(-0.3, 0.3);
  std::string rows;
  double time = 12.5;
  for (int i = 0; i < count; ++i) {
    double ms = 3.3 + noise(random) + (i % 400 == 0 ? 9.0 : 0.0);
    time += ms / 1000;
    rows += fmt::format(
        "cs2.exe,4242,0x0000022A5F3C1E70,DXGI,0,512,1,Hardware: Independent Flip,Application,"
        "{:.7f},NA,{:.4f},{:.4f},0.2100,{:.4f},{:.4f},NA,{:.7f},{:.4f},{:.4f},{:.4f},0.3500,"
        "{:.4f},{:.4f},{:.4f},0.0000,NA,NA,NA,NA,NA,NA\r\n",
        time, ms, ms, ms * 0.9 + 1.1, ms + 1.3, time, ms, ms * 0.78, ms * 0.22, ms * 0.83, ms * 0.8,
        ms * 0.17);
  }
  return rows;
}

class BenchFolder {
 public:
  BenchFolder() : path_(fs::temp_directory_path() / ("kelvra-bench-" + new_uuid_v4())) {
    fs::create_directories(path_);
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

BenchFolder& folder() {
  static BenchFolder instance;
  return instance;
}

const fs::path& capture_file() {
  static const fs::path file = [] {
    fs::path path = folder().path() / "capture-100k.csv";
    std::ofstream(path, std::ios::binary) << kHeader << capture_rows(kCaptureRows, 1);
    return path;
  }();
  return file;
}

void BM_ParseCapture100k(benchmark::State& state) {
  const fs::path& file = capture_file();
  for (auto _ : state) {
    // Reading the file is part of the work, as it is for the Python reference; this is the read a
    // finished capture gets after a run.
    CaptureCsvReader reader;
    std::vector<double> accepted;
    read_whole_capture(file, reader, accepted);
    auto stats = capture_frame_stats(reader, accepted);
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_ParseCapture100k)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// One poll of a capture that already holds `range(0)` rows, after another 400 ms were appended.
void BM_LivePollAfterRows(benchmark::State& state) {
  fs::path file = folder().path() / fmt::format("growing-{}.csv", state.range(0));
  std::ofstream(file, std::ios::binary)
      << kHeader << capture_rows(static_cast<int>(state.range(0)), 2);
  const std::string slice = capture_rows(kSliceRows, 3);
  GrowingCaptureFile growing(file);
  CaptureCsvReader reader;
  std::vector<double> frames;
  growing.read_new(reader, frames);
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file, std::ios::binary | std::ios::app) << slice;
    frames.clear();
    state.ResumeTiming();
    growing.read_new(reader, frames);
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * slice.size()));
}
BENCHMARK(BM_LivePollAfterRows)->Arg(0)->Arg(15'000)->Arg(150'000)->Unit(benchmark::kMicrosecond);

// The same parse and statistics with Python's csv module; prints its own seconds.
constexpr const char* kPythonReference = R"(
import csv, sys, time
start = time.perf_counter()
with open(sys.argv[1], newline="") as f:
    rows = csv.reader(f)
    header = [c.strip().strip('"').lower().replace(" ", "") for c in next(rows)]
    col = header.index("msbetweenpresents")
    times = []
    for row in rows:
        try:
            v = float(row[col])
        except (ValueError, IndexError):
            continue
        if 0 < v < 1000:
            times.append(v)
fps = sorted(1000 / t for t in times)
n = len(times)
avg = sum(fps) / n
p1 = fps[min(n - 1, n // 100)]
p01 = fps[min(n - 1, n // 1000)]
mean = sum(times) / n
jitter = sum(abs(t - mean) for t in times) / n
print(time.perf_counter() - start)
)";

// Best of three runs of the reference, in seconds; negative when python3 is missing.
double python_reference_seconds() {
  fs::path script = folder().path() / "reference.py";
  std::ofstream(script) << kPythonReference;
  double best = -1;
  for (int run = 0; run < 3; ++run) {
    std::string command =
        fmt::format("python3 '{}' '{}'", script.string(), capture_file().string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
    if (::pclose(pipe) != 0 || seconds < 0) return -1;
    best = best < 0 ? seconds : std::min(best, seconds);
  }
  return best;
}

// Keeps the figures that the summary after the run compares.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (name == "BM_ParseCapture100k") parse_seconds = run.GetAdjustedRealTime() / 1000.0;
      if (name == "BM_LivePollAfterRows") {
        poll_us.push_back({run.run_name.args, run.GetAdjustedRealTime()});
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double parse_seconds = -1;
  std::vector<std::pair<std::string, double>> poll_us;
};

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kelvra::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double python = kelvra::python_reference_seconds();
  if (reporter.parse_seconds > 0 && python > 0) {
    std::printf(
        "100k-row capture, parse and statistics: Kelvra %.1f ms, Python csv module %.1f ms: "
        "Kelvra %.1fx faster (goal: 10x)\n",
        reporter.parse_seconds * 1000, python * 1000, python / reporter.parse_seconds);
  } else {
    std::printf("Python reference not measured (python3 missing or failed)\n");
  }
  if (reporter.poll_us.size() >= 2) {
    const auto& first = reporter.poll_us.front();
    const auto& last = reporter.poll_us.back();
    std::printf(
        "live poll of one 400-ms slice: %.1f us after %s rows, %.1f us after %s rows: "
        "%.2fx (goal: about 1x, the cost of the appended bytes only)\n",
        first.second, first.first.c_str(), last.second, last.first.c_str(),
        last.second / first.second);
  }
  benchmark::Shutdown();
  return 0;
}
