#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iostream>
#include <memory>
#include <mutex>

#include "platform/powershell_host.h"
#include "platform/process_runner.h"
#include "platform/script_name.h"

namespace kelvra {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// How long a host gets to answer once a script's limit has passed and it was told to stop.
constexpr std::chrono::milliseconds kStopGrace{1000};
// Hosts kept idle at most: one serves commands in turn, one more the work beside them (the timer
// service, a detection pass beside a capture).
constexpr size_t kKeptHosts = 2;

struct Host {
  platform::PipedProcess process;
  std::string identity;
  std::string unread;  // output read past the last whole frame
};

void end_host(Host& host, std::chrono::milliseconds grace) {
  platform::end_piped(host.process, grace);
}

enum class FrameWait { Frame, Ended, TimedOut };

FrameWait next_frame(Host& host, std::string& body, const Deadline& deadline) {
  for (;;) {
    bool malformed = false;
    if (platform::take_frame(host.unread, body, malformed)) return FrameWait::Frame;
    if (malformed) return FrameWait::Ended;
    switch (platform::read_piped(host.process, host.unread, deadline)) {
      case platform::PipedRead::Data:
        continue;
      case platform::PipedRead::Ended:
        return FrameWait::Ended;
      case platform::PipedRead::TimedOut:
        return FrameWait::TimedOut;
    }
  }
}

// The one owner of Kelvra's PowerShell hosts while they are idle; a script's run holds its host
// alone until it gives it back. Concurrent scripts each get a host (a second one is started when
// none is idle): a script that runs long, or hangs until its limit, never holds up the others.
// What is left idle is ended when Kelvra ends.
class HostPool {
 public:
  ~HostPool() { end_all(); }

  std::unique_ptr<Host> take(const std::string& identity) {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(idle_.begin(), idle_.end(),
                              [&](const auto& host) { return host->identity == identity; });
    if (found == idle_.end()) return nullptr;
    auto host = std::move(*found);
    idle_.erase(found);
    return host;
  }

  void give_back(std::unique_ptr<Host> host) {
    std::unique_ptr<Host> oldest;
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(std::move(host));
      if (idle_.size() > kKeptHosts) {
        oldest = std::move(idle_.front());
        idle_.erase(idle_.begin());
      }
    }
    if (oldest) end_host(*oldest, kStopGrace);
  }

  void end_all() {
    std::vector<std::unique_ptr<Host>> idle;
    {
      std::lock_guard lock(mutex_);
      idle.swap(idle_);
    }
    for (auto& host : idle) end_host(*host, kStopGrace);
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Host>> idle_;
};

HostPool& host_pool() {
  static HostPool pool;
  return pool;
}

// Said once: every later script that finds no host runs the same way.
void log_host_unavailable(const std::string& why) {
  static std::atomic<bool> logged{false};
  if (logged.exchange(true)) return;
  std::cerr << "Kelvra: the PowerShell host could not be started (" << why
            << "); each script runs in a PowerShell process of its own\n"
            << std::flush;
}

// A host that failed to start says why; one that did not answer in time is in neither.
struct HostStart {
  std::unique_ptr<Host> host;
  std::string failure;
};

HostStart start_host(const std::string& identity, const Deadline& deadline) {
  std::string error;
  auto host = std::make_unique<Host>();
  host->identity = identity;
  host->process = platform::start_piped(
      "powershell", powershell_args(std::string(platform::powershell_host_script())), error);
  if (host->process.process == 0) return {nullptr, error};
  std::string ready;
  switch (next_frame(*host, ready, deadline)) {
    case FrameWait::Frame:
      if (ready == "ready") return {std::move(host), ""};
      end_host(*host, std::chrono::milliseconds(0));
      return {nullptr, "it did not answer as a host"};
    case FrameWait::Ended:
      end_host(*host, std::chrono::milliseconds(0));
      return {nullptr, "it ended at once"};
    case FrameWait::TimedOut:
      end_host(*host, std::chrono::milliseconds(0));
      return {};
  }
  return {};
}

// The script's name from its name line, else its first line, for naming it in an error.
std::string script_summary(const std::string& script) {
  std::string text = trim_unicode(script);
  std::string line = trim_unicode(text.substr(0, text.find('\n')));
  if (line.starts_with(kScriptNameLine)) return line.substr(kScriptNameLine.size());
  constexpr size_t kShown = 60;
  if (line.size() <= kShown) return line;
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut) + "...";
}

AppError host_stopped_error(const std::string& script) {
  return AppError::message(
      fmt::format("PowerShell stopped while running {}", script_summary(script)));
}

uint32_t exit_code_of(const std::string& status) {
  int64_t code = 1;
  std::from_chars(status.data(), status.data() + status.size(), code);
  return static_cast<uint32_t>(code);
}

}  // namespace

Result<PartialOutput> run_powershell_partial(const std::string& script, TimeLimit limit) {
  limit = limit_or_default(limit);
  // The host reads the script from a pipe, where Windows' command line limit does not bind; it
  // still refuses what a PowerShell of its own would be refused, so that a script runs the same
  // whether or not a host is up.
  auto fits = command_line_fits("powershell", powershell_args(script));
  if (!fits) return fits.error();
  Deadline deadline;
  if (limit) deadline = Clock::now() + *limit + kStopGrace;
  std::string identity = platform::program_identity("powershell");
  std::string request = platform::encode_frame(limit ? std::to_string(limit->count()) : "-1") +
                        platform::encode_frame(script);
  // An idle host may have ended since its last script; the request then never reached it, and
  // the script goes to a new host. A host that ends once it has the script is not given it again:
  // the script may have changed the machine.
  auto host = host_pool().take(identity);
  if (host && !platform::write_piped(host->process, request)) {
    end_host(*host, std::chrono::milliseconds(0));
    host.reset();
  }
  if (!host) {
    HostStart started = start_host(identity, deadline);
    if (!started.host && started.failure.empty()) return PartialOutput{{}, true};
    if (!started.host) {
      log_host_unavailable(started.failure);
      return run_captured_partial("powershell", powershell_args(script), limit);
    }
    host = std::move(started.host);
    if (!platform::write_piped(host->process, request)) {
      end_host(*host, std::chrono::milliseconds(0));
      return host_stopped_error(script);
    }
  }

  std::string status;
  PartialOutput run;
  for (std::string* frame : {&status, &run.output.stdout_bytes, &run.output.stderr_bytes}) {
    switch (next_frame(*host, *frame, deadline)) {
      case FrameWait::Frame:
        continue;
      case FrameWait::Ended:
        end_host(*host, std::chrono::milliseconds(0));
        return host_stopped_error(script);
      case FrameWait::TimedOut:
        // It did not stop the script when told: the host goes, with all the script started.
        end_host(*host, std::chrono::milliseconds(0));
        return PartialOutput{{}, true};
    }
  }
  run.timed_out = status == "stopped";
  if (!run.timed_out) run.output.exit_code = exit_code_of(status);
  host_pool().give_back(std::move(host));
  return run;
}

void end_powershell_hosts() {
  host_pool().end_all();
}

}  // namespace kelvra
