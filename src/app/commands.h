#pragma once

#include "app/router.h"
#include "benchmark/auto_optimizer.h"
#include "core/record.h"

namespace kelvra {

// Binds every subsystem's handlers and record readers into the router. Each subsystem has its
// own binding function in this folder (bind_<subsystem>.cpp).
// The optimizer's commands drive `optimizer`, which outlives the router.
void bind_all_commands(CommandRouter& router, AutoOptimizer& optimizer);

// Registers the reader of every argument that arrives as a record (a SystemReport, a
// TimerPolicy, ...): each is read as its type declares its fields.
void bind_record_readers(CommandRouter& router);

// A handler's result as its reply: the value as `write` puts it, or the error.
template <typename T, typename Write>
Result<Json> reply(const Result<T>& result, Write write) {
  if (!result) return result.error();
  return write(*result);
}

// A result as its reply, written as its type declares (records, lists, optionals, enums).
template <typename T>
Result<Json> reply(const Result<T>& result) {
  return reply(result, [](const T& value) { return json_value(value); });
}

// Null, or the error.
inline Result<Json> null_reply(const Status& status) {
  if (!status) return status.error();
  return Json(nullptr);
}

void bind_platform_commands(CommandRouter& router);
void bind_hardware_commands(CommandRouter& router);
void bind_games_commands(CommandRouter& router);
void bind_tweak_commands(CommandRouter& router);
void bind_tuning_commands(CommandRouter& router);
// Benchmarks claim `measurements` while they run.
void bind_benchmark_commands(CommandRouter& router, MeasurementSlot& measurements);
void bind_optimizer_commands(CommandRouter& router, AutoOptimizer& optimizer);

}  // namespace kelvra
