#include "app/commands.h"
#include "benchmark/history.h"
#include "benchmark/quick_benchmark.h"
#include "hardware/game_watcher.h"
#include "hardware/system_report.h"
#include "hardware/timer_service.h"

namespace kelvra {

void bind_record_readers(CommandRouter& router) {
  router.set_record_reader(ArgType::SystemReport, [](const Json& json) -> std::any {
    return system_report_from_json(json);
  });
  router.set_record_reader(ArgType::TimerPolicy, [](const Json& json) -> std::any {
    return read_record<TimerPolicy>(json);
  });
  router.set_record_reader(ArgType::BenchmarkPhase, [](const Json& json) -> std::any {
    BenchmarkPhase phase{};
    read_json_value(json, "", phase);
    return phase;
  });
  router.set_record_reader(ArgType::BenchmarkSnapshotOrNull, [](const Json& json) -> std::any {
    return read_record<BenchmarkSnapshot>(json);
  });
  router.set_record_reader(ArgType::GameWatcherConfig, [](const Json& json) -> std::any {
    return read_record<GameWatcherConfig>(json);
  });
}

}  // namespace kelvra
