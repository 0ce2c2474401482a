#include "platform/process_runner.h"

#include <utility>

#include <fmt/format.h>

#include "platform/command_line.h"
#include "platform/utf16.h"

namespace kelvra {
namespace {

using platform::next_code_point;

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// A run's output; one past its limit fails as "{program} did not finish within {limit} ms".
Result<ProcessOutput> finished_output(const std::string& program, Result<PartialOutput> run,
                                      TimeLimit limit) {
  if (!run) return run.error();
  if (run->timed_out) {
    return AppError::message(
        fmt::format("{} did not finish within {} ms", program, limit->count()));
  }
  return std::move(run->output);
}

}  // namespace

std::string decode_lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t length = 1;
    platform::append_utf8(out, next_code_point(bytes, i, length));
    i += length;
  }
  return out;
}

std::string trim_unicode(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end) {
    size_t length = 1;
    if (!is_unicode_space(next_code_point(text, begin, length))) break;
    begin += length;
  }
  while (end > begin) {
    // Back to the first byte of the last sequence; only a whole space sequence is removed.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t length = 1;
    char32_t cp = next_code_point(text, start, length);
    if (start + length != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string exit_status_text(uint32_t exit_code) {
  if (exit_code & 0x80000000u) return fmt::format("0x{:x}", exit_code);
  return fmt::format("exit code: {}", exit_code);
}

std::string quote_ps(std::string_view value) {
  // PowerShell ends a single-quoted string at the apostrophe and at the typographic single
  // quotes U+2018 to U+201B (UTF-8 E2 80 98 to E2 80 9B); a doubled one reads as one.
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    size_t length = 0;
    if (value[i] == '\'') {
      length = 1;
    } else if (value.substr(i, 2) == "\xE2\x80" && i + 2 < value.size() &&
               static_cast<unsigned char>(value[i + 2]) >= 0x98 &&
               static_cast<unsigned char>(value[i + 2]) <= 0x9B) {
      length = 3;
    }
    if (length == 0) {
      out.push_back(value[i]);
      continue;
    }
    std::string_view quote = value.substr(i, length);
    out.append(quote).append(quote);
    i += length - 1;
  }
  return out;
}

namespace {

// The limit of this thread's runs that give none; see DefaultTimeLimitScope.
thread_local TimeLimit default_limit;

}  // namespace

DefaultTimeLimitScope::DefaultTimeLimitScope(std::chrono::milliseconds limit)
    : previous_(std::exchange(default_limit, limit)) {}

DefaultTimeLimitScope::~DefaultTimeLimitScope() {
  default_limit = previous_;
}

TimeLimit limit_or_default(TimeLimit limit) {
  return limit ? limit : default_limit;
}

Status command_line_fits(const std::string& program, const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) {
      return AppError::message(
          fmt::format("An argument for {} holds a NUL character, where Windows ends it", program));
    }
  }
  size_t length = platform::kLongestProgramText +
                  platform::utf8_to_utf16(platform::command_line_arguments(args)).size() + 1;
  if (length > platform::kCommandLineLimit) {
    return AppError::message(fmt::format(
        "The command line for {} would be {} characters long, over Windows' limit of {}", program,
        length, platform::kCommandLineLimit));
  }
  return ok_status();
}

Result<PartialOutput> run_captured_partial(const std::string& program,
                                           const std::vector<std::string>& args, TimeLimit limit) {
  limit = limit_or_default(limit);
  auto fits = command_line_fits(program, args);
  if (!fits) return fits.error();
  PartialOutput run;
  std::string error;
  switch (platform::spawn_and_capture(program, args, run.output, error, limit)) {
    case platform::SpawnResult::StartFailed:
      return AppError::message(fmt::format("Failed to run {}: {}", program, error));
    case platform::SpawnResult::TimedOut:
      run.timed_out = true;
      break;
    case platform::SpawnResult::Finished:
      break;
  }
  return run;
}

Result<ProcessOutput> run_captured(const std::string& program, const std::vector<std::string>& args,
                                   TimeLimit limit) {
  limit = limit_or_default(limit);
  return finished_output(program, run_captured_partial(program, args, limit), limit);
}

Result<std::string> output_text(const std::string& program, const ProcessOutput& output) {
  std::string out = decode_lossy_utf8(output.stdout_bytes);
  if (output.exit_code == 0) return out;
  std::string err = decode_lossy_utf8(output.stderr_bytes);
  return AppError::message(fmt::format("{} failed ({}): {} {}", program,
                                       exit_status_text(output.exit_code), trim_unicode(err),
                                       trim_unicode(out)));
}

Result<std::string> run_text(const std::string& program, const std::vector<std::string>& args,
                             TimeLimit limit) {
  auto output = run_captured(program, args, limit);
  if (!output) return output.error();
  return output_text(program, *output);
}

std::vector<std::string> powershell_args(const std::string& script) {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script};
}

Result<ProcessOutput> run_powershell(const std::string& script, TimeLimit limit) {
  limit = limit_or_default(limit);
  return finished_output("powershell", run_powershell_partial(script, limit), limit);
}

Result<Json> run_powershell_json(const std::string& script, TimeLimit limit) {
  auto output = run_powershell(script, limit);
  if (!output) return output.error();
  return powershell_json_output(*output);
}

Result<Json> powershell_json_output(const ProcessOutput& output) {
  std::string out = trim_unicode(decode_lossy_utf8(output.stdout_bytes));
  if (output.exit_code != 0) {
    std::string err = trim_unicode(decode_lossy_utf8(output.stderr_bytes));
    return AppError::message(fmt::format("PowerShell failed: {} {}", err, out));
  }
  if (out.empty()) return Json(nullptr);
  try {
    return parse_json(out);
  } catch (const nlohmann::json::exception& e) {
    return AppError::message(
        fmt::format("PowerShell JSON parse: {} ({})", json_error_text(e), out));
  }
}

}  // namespace kelvra
