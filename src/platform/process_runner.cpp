#include "platform/process_runner.h"

#include <fmt/format.h>

namespace kelvra {
namespace {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at `i`; returns its length, or 0 when it is invalid (in which case
// the maximal invalid prefix length goes to `skip`, as the Unicode substitution practice says).
size_t decode_one(std::string_view bytes, size_t i, char32_t& cp, size_t& skip) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
  unsigned char c = byte(0);
  skip = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= bytes.size()) return 0;
    unsigned char next = byte(k);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (next < min || next > max) return 0;
    cp = (cp << 6) | (next & 0x3F);
    skip = k + 1;
  }
  return len;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string decode_lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    size_t skip = 1;
    size_t len = decode_one(bytes, i, cp, skip);
    if (len == 0) {
      append_utf8(out, 0xFFFD);
      i += skip;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string trim_unicode(std::string_view text) {
  // `text` is valid UTF-8 here (decoded output), so sequences can be read without checks.
  size_t begin = 0, end = text.size();
  while (begin < end) {
    char32_t cp = 0;
    size_t skip = 1;
    size_t len = decode_one(text, begin, cp, skip);
    if (len == 0 || !is_unicode_space(cp)) break;
    begin += len;
  }
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    size_t skip = 1;
    size_t len = decode_one(text, start, cp, skip);
    if (len == 0 || start + len != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string exit_status_text(uint32_t exit_code) {
  if (exit_code & 0x80000000u) return fmt::format("0x{:x}", exit_code);
  return fmt::format("exit code: {}", exit_code);
}

std::string quote_ps(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

Result<ProcessOutput> run_captured(const std::string& program,
                                   const std::vector<std::string>& args) {
  ProcessOutput output;
  std::string error;
  if (!platform::spawn_and_capture(program, args, output, error)) {
    return AppError::message(fmt::format("Failed to run {}: {}", program, error));
  }
  return output;
}

Result<std::string> run_text(const std::string& program, const std::vector<std::string>& args) {
  auto output = run_captured(program, args);
  if (!output) return output.error();
  std::string out = decode_lossy_utf8(output->stdout_bytes);
  if (output->exit_code == 0) return out;
  std::string err = decode_lossy_utf8(output->stderr_bytes);
  return AppError::message(fmt::format("{} failed ({}): {} {}", program,
                                       exit_status_text(output->exit_code), trim_unicode(err),
                                       trim_unicode(out)));
}

std::vector<std::string> powershell_args(const std::string& script) {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script};
}

Result<ProcessOutput> run_powershell(const std::string& script) {
  return run_captured("powershell", powershell_args(script));
}

Result<Json> run_powershell_json(const std::string& script) {
  auto output = run_powershell(script);
  if (!output) return output.error();
  std::string out = trim_unicode(decode_lossy_utf8(output->stdout_bytes));
  if (output->exit_code != 0) {
    std::string err = trim_unicode(decode_lossy_utf8(output->stderr_bytes));
    return AppError::message(fmt::format("PowerShell failed: {} {}", err, out));
  }
  if (out.empty()) return Json(nullptr);
  try {
    return parse_json(out);
  } catch (const nlohmann::json::exception& e) {
    return AppError::message(fmt::format("PowerShell JSON parse: {} ({})", json_error_text(e), out));
  }
}

}  // namespace kelvra
