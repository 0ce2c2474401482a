#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/process.h"

namespace kelvra {

using platform::ProcessOutput;
using platform::TimeLimit;

// Whether Windows can start `program` with `args` whole: each argument without a NUL character,
// and the command line, with the longest path the program can have, within Windows' limit of
// 32,767 characters. Past it the error says so; a program is never started with a cut argument.
Status command_line_fits(const std::string& program, const std::vector<std::string>& args);

// Starts a program hidden with captured output and waits for it. A start failure is
// "Failed to run {program}: {error}"; a run that outlives `limit` is killed and fails with
// "{program} did not finish within {limit} ms"; a command line that does not fit
// (command_line_fits) fails before anything starts.
Result<ProcessOutput> run_captured(const std::string& program, const std::vector<std::string>& args,
                                   TimeLimit limit = {});

// While alive, the runs of this thread that give no limit of their own get `limit`: a walk that
// restores settings one after another bounds every tool its restores run, however deep.
class DefaultTimeLimitScope {
 public:
  explicit DefaultTimeLimitScope(std::chrono::milliseconds limit);
  ~DefaultTimeLimitScope();
  DefaultTimeLimitScope(const DefaultTimeLimitScope&) = delete;
  DefaultTimeLimitScope& operator=(const DefaultTimeLimitScope&) = delete;

 private:
  TimeLimit previous_;
};

// `limit`, or when it gives none the one DefaultTimeLimitScope set for this thread's runs.
TimeLimit limit_or_default(TimeLimit limit);

// What a run wrote, also when it outlived its limit and was killed (`timed_out`).
struct PartialOutput {
  ProcessOutput output;
  bool timed_out = false;
};

// run_captured for a program whose output is read piece by piece: a run past `limit` is killed
// and what it wrote until then is handed back. Only a start failure is an error.
Result<PartialOutput> run_captured_partial(const std::string& program,
                                           const std::vector<std::string>& args, TimeLimit limit);

// Standard output decoded (not trimmed); a non-zero exit code is
// "{program} failed ({status}): {stderr} {stdout}".
Result<std::string> run_text(const std::string& program, const std::vector<std::string>& args,
                             TimeLimit limit = {});

// run_text's reading of an output that `program` gave.
Result<std::string> output_text(const std::string& program, const ProcessOutput& output);

// The PowerShell argument list: -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command script.
std::vector<std::string> powershell_args(const std::string& script);

// Runs a script as run_captured("powershell", powershell_args(script)) would, in Kelvra's
// PowerShell host (platform/powershell_host.h) once one is running: the first script starts it,
// later ones find it warm. Past `limit` the script is stopped and what it wrote until then is
// handed back (`timed_out`); a host that does not stop it within a second is killed. A host that
// ends while it runs the script fails it with "PowerShell stopped while running {what}", never
// running it again. When no host can be started the script runs in a process of its own. Without
// a limit of its own it gets this thread's default (DefaultTimeLimitScope), and a script whose
// command line would not fit (command_line_fits) is refused as run_captured refuses it, though
// the host reads it from a pipe.
Result<PartialOutput> run_powershell_partial(const std::string& script, TimeLimit limit);

// run_powershell_partial; past `limit` it fails as run_captured does.
Result<ProcessOutput> run_powershell(const std::string& script, TimeLimit limit = {});

// Ends the idle PowerShell hosts (the next script starts a new one).
void end_powershell_hosts();

// Runs a script and reads its output with powershell_json_output.
Result<Json> run_powershell_json(const std::string& script, TimeLimit limit = {});

// A script's trimmed standard output as one JSON value (null when empty); a non-zero exit code is
// "PowerShell failed: {stderr} {stdout}", unreadable JSON "PowerShell JSON parse: {error}
// ({stdout})".
Result<Json> powershell_json_output(const ProcessOutput& output);

// For a value written between single quotes in a PowerShell script: each of the five characters
// PowerShell takes as a single quote (' and U+2018 to U+201B) is doubled.
std::string quote_ps(std::string_view value);

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decode_lossy_utf8(std::string_view bytes);

// Removes leading and trailing Unicode white space.
std::string trim_unicode(std::string_view text);

// "exit code: 1", or "0xc0000005" when bit 31 is set.
std::string exit_status_text(uint32_t exit_code);

}  // namespace kelvra
