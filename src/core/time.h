#pragma once

#include <chrono>
#include <string>

namespace kelvra {

using SystemTime = std::chrono::system_clock::time_point;

// RFC 3339 in UTC with the offset written +00:00 and 0, 3, 6 or 9 fraction digits, as many as
// the value needs: 2026-12-13T10:00:00+00:00, 2026-12-13T10:00:00.250+00:00.
std::string format_rfc3339(SystemTime time);
std::string now_rfc3339();

// The current time, or one nanosecond past `previous` when the clock has not moved past it (a
// coarse clock, or one set back), so a record's update time always increases. A `previous` that
// is not such a time is ignored.
std::string now_rfc3339_after(const std::string& previous);

// Step-log time of day in UTC, "14:03:07.250".
std::string format_step_time(SystemTime time);

}  // namespace kelvra
