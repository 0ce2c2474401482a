#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backup/undo_journal.h"
#include "core/json.h"
#include "core/record.h"
#include "core/result.h"
#include "platform/process_runner.h"

namespace kelvra {

// timer_policy.json, and the `policy` argument of the timer commands.
struct TimerPolicy {
  double targetResolutionMs = 0.0;
  bool useGlobalRegistry = false;
};
KELVRA_RECORD(TimerPolicy, targetResolutionMs, useGlobalRegistry)

inline constexpr const char* kTimerPolicyDocument = "timer_policy.json";

// Milliseconds to the 100 ns units Windows uses, clamped to an unsigned 32-bit value.
uint32_t timer_request_value(double milliseconds);

// Sets the global timer-resolution behaviour value of the kernel key.
std::string global_timer_registry_script();
// Prints the current timer resolution in 100 ns units.
std::string timer_query_script();

// Reads the query's output as microseconds; output that is not a number reads as 1500.
double timer_query_microseconds(std::string_view output);

// Writes timer_policy.json; with `useGlobalRegistry` also runs the registry script, whose outcome
// is ignored.
Status save_timer_policy(const TimerPolicy& policy);

// The journal's kind for the request this process holds: "Revert all" releases it.
inline constexpr const char* kTimerRequestUndoKind = "timerRequest";

// Records the request in the undo journal, then requests the resolution from this process and
// starts the holder thread, which renews the request every 2 s until stopped. A start while
// running keeps the value it runs with. Nothing is requested when the record cannot be written.
Status start_timer_service(double target_resolution_ms);

// Stops the holder thread; returns once it has released its request. The journal is left alone:
// this is also the program's (and a test's) way out.
void stop_timer_service();

// Stops the holder thread and retires the journal's record of the request.
Status release_timer_request();

// "Revert all" for a `kTimerRequestUndoKind` record: the request this process holds is released.
Status restore_timer_request_record(const UndoRecord& record);

bool timer_service_running();

// The current system timer resolution in microseconds.
Result<double> query_timer_resolution_us();
// The same reading of a query script's run.
Result<double> timer_resolution_answer(const Result<ProcessOutput>& run);

}  // namespace kelvra
