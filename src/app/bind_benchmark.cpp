#include "app/commands.h"
#include "benchmark/gpu_telemetry.h"
#include "benchmark/history.h"
#include "benchmark/quick_benchmark.h"
#include "benchmark/safe_mode.h"

namespace kelvra {
namespace {

std::optional<BenchmarkSnapshot> snapshot_arg(const CommandArgs& args, std::string_view key) {
  if (args.json(key).is_null()) return std::nullopt;
  return args.record<BenchmarkSnapshot>(key);
}

}  // namespace

void bind_benchmark_commands(CommandRouter& router, MeasurementSlot& measurements) {
  router.bind("run_cs2_competitive_benchmark", [&measurements](const CommandArgs& args,
                                                               const AppHandle& app) {
    auto measurement = measurements.claim(MeasurementKind::Benchmark);
    if (!measurement) return Result<Json>(measurement.error());
    CompetitiveRunRequest request{args.record<BenchmarkPhase>("phase"), args.text("label"),
                                  args.text_list("activeTweakIds"), args.text("biosSummary")};
    return reply(run_competitive_benchmark(request, &app));
  });
  router.bind("fetch_benchmark_history",
              [](const CommandArgs&, const AppHandle&) { return reply(read_benchmark_history()); });
  router.bind("fetch_starting_score",
              [](const CommandArgs&, const AppHandle&) { return reply(read_starting_score()); });
  router.bind("fetch_benchmark_pipeline_log",
              [](const CommandArgs&, const AppHandle&) { return reply(read_pipeline_log()); });
  router.bind("run_benchmark",
              [&measurements](const CommandArgs&, const AppHandle&) -> Result<Json> {
                auto measurement = measurements.claim(MeasurementKind::Benchmark);
                if (!measurement) return measurement.error();
                return to_json(run_quick_benchmark());
              });
  router.bind("compare_benchmarks", [](const CommandArgs& args, const AppHandle&) -> Result<Json> {
    return to_json(compare_benchmarks(snapshot_arg(args, "before"), snapshot_arg(args, "after")));
  });

  router.bind("safe_mode_status",
              [](const CommandArgs&, const AppHandle&) { return reply(read_safe_mode()); });
  router.bind("safe_mode_confirm",
              [](const CommandArgs&, const AppHandle&) { return null_reply(confirm_safe_mode()); });
  router.bind("safe_mode_evaluate", [](const CommandArgs& args, const AppHandle&) {
    return reply(evaluate_safe_mode_score(args.u32("score")));
  });
  router.bind("safe_mode_evaluate_benchmark", [](const CommandArgs& args, const AppHandle&) {
    return reply(evaluate_safe_mode_benchmark(args.f32("avgFps"), args.f32("p1Fps")));
  });
  router.bind("get_gpu_telemetry_sample",
              [](const CommandArgs&, const AppHandle&) { return reply(sample_gpu_telemetry()); });
}

}  // namespace kelvra
