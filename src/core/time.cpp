#include "core/time.h"

#include <charconv>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace kelvra {
namespace {

struct UtcParts {
  int year;
  unsigned month, day;
  long long hours, minutes, seconds, nanos;
};

UtcParts split_utc(SystemTime time) {
  using namespace std::chrono;
  auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
  auto day_point = floor<days>(since_epoch);
  year_month_day date{sys_days{day_point}};
  auto in_day = since_epoch - day_point;
  long long nanos_of_day = in_day.count();
  return UtcParts{static_cast<int>(date.year()),        static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()),    nanos_of_day / 3'600'000'000'000LL,
                  nanos_of_day / 60'000'000'000LL % 60, nanos_of_day / 1'000'000'000LL % 60,
                  nanos_of_day % 1'000'000'000LL};
}

// Reads `digits` decimal digits at `at` and moves past them.
std::optional<long long> take_number(std::string_view text, size_t& at, size_t digits) {
  if (at + digits > text.size()) return std::nullopt;
  long long value = 0;
  auto [end, error] = std::from_chars(text.data() + at, text.data() + at + digits, value);
  if (error != std::errc{} || end != text.data() + at + digits) return std::nullopt;
  at += digits;
  return value;
}

bool take_char(std::string_view text, size_t& at, char expected) {
  if (at >= text.size() || text[at] != expected) return false;
  ++at;
  return true;
}

// Reads the UTC form format_rfc3339 writes (an offset of +00:00, or Z).
std::optional<SystemTime> parse_utc_rfc3339(std::string_view text) {
  using namespace std::chrono;
  size_t at = 0;
  auto y = take_number(text, at, 4);
  if (!y || !take_char(text, at, '-')) return std::nullopt;
  auto mo = take_number(text, at, 2);
  if (!mo || !take_char(text, at, '-')) return std::nullopt;
  auto d = take_number(text, at, 2);
  if (!d || !take_char(text, at, 'T')) return std::nullopt;
  auto h = take_number(text, at, 2);
  if (!h || !take_char(text, at, ':')) return std::nullopt;
  auto mi = take_number(text, at, 2);
  if (!mi || !take_char(text, at, ':')) return std::nullopt;
  auto s = take_number(text, at, 2);
  if (!s) return std::nullopt;
  long long nanos = 0;
  if (take_char(text, at, '.')) {
    size_t digits = 0;
    while (at + digits < text.size() && digits < 9 && text[at + digits] >= '0' &&
           text[at + digits] <= '9') {
      ++digits;
    }
    auto fraction = take_number(text, at, digits);
    if (digits == 0 || !fraction) return std::nullopt;
    nanos = *fraction;
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  std::string_view offset = text.substr(at);
  if (offset != "Z" && offset != "+00:00") return std::nullopt;
  year_month_day date{year{static_cast<int>(*y)}, month{static_cast<unsigned>(*mo)},
                      day{static_cast<unsigned>(*d)}};
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  auto time = sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s} + nanoseconds{nanos};
  return time_point_cast<SystemTime::duration>(time);
}

}  // namespace

std::string format_rfc3339(SystemTime time) {
  UtcParts p = split_utc(time);
  std::string fraction;
  if (p.nanos == 0) {
    fraction = "";
  } else if (p.nanos % 1'000'000 == 0) {
    fraction = fmt::format(".{:03}", p.nanos / 1'000'000);
  } else if (p.nanos % 1'000 == 0) {
    fraction = fmt::format(".{:06}", p.nanos / 1'000);
  } else {
    fraction = fmt::format(".{:09}", p.nanos);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", p.year, p.month, p.day, p.hours,
                     p.minutes, p.seconds, fraction);
}

std::string now_rfc3339() {
  return format_rfc3339(std::chrono::system_clock::now());
}

std::string now_rfc3339_after(const std::string& previous) {
  SystemTime now = std::chrono::system_clock::now();
  auto last = parse_utc_rfc3339(previous);
  if (last && now <= *last) now = *last + SystemTime::duration{1};
  return format_rfc3339(now);
}

std::string format_step_time(SystemTime time) {
  UtcParts p = split_utc(time);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", p.hours, p.minutes, p.seconds, p.nanos / 1'000'000);
}

}  // namespace kelvra
