#include "hardware/timer_service.h"

#include <chrono>
#include <cmath>

#include "backup/undo_journal.h"
#include "core/data_store.h"
#include "core/polling_thread.h"
#include "platform/process_runner.h"
#include "platform/system.h"

namespace kelvra {
namespace {

constexpr auto kRenewInterval = std::chrono::seconds(2);

// The one holder of the process's timer-resolution request. A request made by a child process
// would end with that child, so the request lives in this process and is renewed here. The first
// request is made before start returns, so the resolution is in effect for whoever asks next; stop
// returns once the request is released.
PollingThread& timer_holder() {
  static PollingThread holder;
  return holder;
}

// The value the global registry script writes.
constexpr const char* kKernelKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\kernel";
constexpr const char* kGlobalTimerValue = "GlobalTimerResolutionRequests";

// One record stands for the request, whatever its value: there is one holder per process.
Json timer_request_target() {
  return Json{{"holder", "kelvra"}};
}

}  // namespace

uint32_t timer_request_value(double milliseconds) {
  double units = milliseconds * 10000.0;
  if (!(units > 0.0)) return 0;
  if (units >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(std::trunc(units));
}

std::string global_timer_registry_script() {
  return "\nNew-ItemProperty -Path 'HKLM:\\SYSTEM\\CurrentControlSet\\Control\\Session "
         "Manager\\kernel' -Name GlobalTimerResolutionRequests -Value 1 -PropertyType DWord "
         "-Force | Out-Null\n";
}

std::string timer_query_script() {
  return "\nAdd-Type @\"\n"
         "using System.Runtime.InteropServices;\n"
         "public class KvTimer {\n"
         "  [DllImport(\"ntdll.dll\")] public static extern int NtQueryTimerResolution(out uint "
         "Min, out uint Max, out uint Cur);\n"
         "}\n"
         "\"@\n"
         "[uint32]$min=0; [uint32]$max=0; [uint32]$cur=0\n"
         "[KvTimer]::NtQueryTimerResolution([ref]$min,[ref]$max,[ref]$cur) | Out-Null\n"
         "$cur\n";
}

double timer_query_microseconds(std::string_view output) {
  std::string text = trim_unicode(decode_lossy_utf8(output));
  if (text.empty()) return 1500.0;
  try {
    size_t used = 0;
    double value = std::stod(text, &used);
    if (used != text.size() || !std::isfinite(value)) return 1500.0;
    return value / 10.0;
  } catch (const std::exception&) {
    return 1500.0;
  }
}

Status save_timer_policy(const TimerPolicy& policy) {
  if (policy.useGlobalRegistry) {
    auto saved = save_registry_value_before("HKLM", kKernelKey, kGlobalTimerValue);
    if (!saved) return saved;
  }
  if (policy.useGlobalRegistry) {
    // The policy is kept only once the value it relies on is written.
    auto output = run_powershell(global_timer_registry_script());
    if (!output) return output.error();
    if (output->exit_code != 0) {
      return AppError::message("GlobalTimerResolutionRequests could not be set: " +
                               trim_unicode(decode_lossy_utf8(output->stderr_bytes)));
    }
  }
  return write_document(kTimerPolicyDocument, to_json(policy));
}

Status start_timer_service(double target_resolution_ms) {
  auto recorded = record_prior_state(kTimerRequestUndoKind, timer_request_target(),
                                     "the timer resolution Kelvra requests", []() -> Result<Json> {
                                       return Json{{"requested", false}};
                                     });
  if (!recorded) return recorded;
  uint32_t request_value = timer_request_value(target_resolution_ms);
  timer_holder().start(
      [request_value](const PollingThread::KeepGoing& keep_going) {
        while (keep_going(kRenewInterval)) {
          platform::request_timer_resolution(request_value, true);
        }
        platform::request_timer_resolution(request_value, false);
      },
      [request_value] { platform::request_timer_resolution(request_value, true); });
  return ok_status();
}

void stop_timer_service() {
  timer_holder().stop();
}

Status release_timer_request() {
  stop_timer_service();
  return retire_undo_record(kTimerRequestUndoKind, timer_request_target());
}

Status restore_timer_request_record(const UndoRecord&) {
  stop_timer_service();
  return ok_status();
}

bool timer_service_running() {
  return timer_holder().running();
}

Result<double> query_timer_resolution_us() {
  return timer_resolution_answer(run_powershell(timer_query_script()));
}

Result<double> timer_resolution_answer(const Result<ProcessOutput>& run) {
  if (!run) return run.error();
  return timer_query_microseconds(run->stdout_bytes);
}

}  // namespace kelvra
