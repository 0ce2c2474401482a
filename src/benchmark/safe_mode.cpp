#include "benchmark/safe_mode.h"

#include <fmt/format.h>

#include "core/data_store.h"
#include "core/ids.h"
#include "core/time.h"

namespace kelvra {
namespace {

constexpr const char* kSafeModeDocument = "safe_mode.json";

using Warning = std::optional<std::string>;

Status save(const SafeModeSession& session) {
  return write_document(kSafeModeDocument, to_json(session));
}

// The record that still warns: stored and not confirmed.
Result<std::optional<SafeModeSession>> open_record() {
  auto session = read_safe_mode();
  if (!session) return session.error();
  if (*session && (*session)->confirmed) return std::optional<SafeModeSession>{};
  return session;
}

}  // namespace

Result<std::optional<SafeModeSession>> read_safe_mode() {
  return read_document<std::optional<SafeModeSession>>(
      kSafeModeDocument, std::nullopt,
      [](const Json& json) { return std::optional(read_record<SafeModeSession>(json)); });
}

Status open_safe_mode(uint32_t baseline_score, const std::vector<std::string>& tweak_ids) {
  auto open = open_record();
  if (!open) return open.error();
  if (*open) return ok_status();
  return save(
      {new_uuid_v4(), now_rfc3339(), baseline_score, std::nullopt, std::nullopt, tweak_ids, false});
}

Status confirm_safe_mode() {
  auto session = read_safe_mode();
  if (!session) return session.error();
  if (!*session) return ok_status();
  (*session)->confirmed = true;
  return save(**session);
}

Result<Warning> evaluate_safe_mode_score(uint32_t score) {
  auto open = open_record();
  if (!open) return open.error();
  if (!*open) return Warning{};
  const SafeModeSession& session = **open;
  if (uint64_t{score} + 3 >= session.baselineScore) return Warning{};
  return Warning(
      fmt::format("Performance score dropped {} \xE2\x86\x92 {} \xE2\x80\x94 consider "
                  "reverting recent tweaks.",
                  session.baselineScore, score));
}

Result<Warning> evaluate_safe_mode_benchmark(float avg_fps, float p1_fps) {
  auto open = open_record();
  if (!open) return open.error();
  if (!*open) return Warning{};
  SafeModeSession& session = **open;
  if (!session.baselineAvgFps || !session.baselineP1Fps) {
    session.baselineAvgFps = avg_fps;
    session.baselineP1Fps = p1_fps;
    if (Status saved = save(session); !saved) return saved.error();
    return Warning{};
  }
  float baseline_avg = *session.baselineAvgFps, baseline_p1 = *session.baselineP1Fps;
  if (baseline_avg > avg_fps + 2.0f || baseline_p1 > p1_fps + 2.0f) {
    return Warning(fmt::format(
        "CS2 benchmark regression (avg {:.0f}\xE2\x86\x92{:.0f}, 1% {:.0f}\xE2\x86\x92{:.0f}) "
        "\xE2\x80\x94 revert recommended.",
        baseline_avg, avg_fps, baseline_p1, p1_fps));
  }
  return Warning{};
}

}  // namespace kelvra
