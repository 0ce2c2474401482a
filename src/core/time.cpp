#include "core/time.h"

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

std::string format_step_time(SystemTime time) {
  UtcParts p = split_utc(time);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", p.hours, p.minutes, p.seconds, p.nanos / 1'000'000);
}

}  // namespace kelvra
