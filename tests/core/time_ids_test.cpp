#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "core/ids.h"
#include "core/time.h"

namespace kelvra {
namespace {

using namespace std::chrono;

TEST(TimeTest, Rfc3339UsesAsManyFractionDigitsAsNeeded) {
  SystemTime base = sys_days{year{2026} / 12 / 13} + hours{14} + minutes{3} + seconds{7};
  struct Case {
    nanoseconds extra;
    const char* text;
  };
  const Case cases[] = {
      {nanoseconds{0}, "2026-12-13T14:03:07+00:00"},
      {milliseconds{250}, "2026-12-13T14:03:07.250+00:00"},
      {microseconds{250001}, "2026-12-13T14:03:07.250001+00:00"},
      {nanoseconds{250000001}, "2026-12-13T14:03:07.250000001+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(time_point_cast<system_clock::duration>(base + c.extra)), c.text);
  }
}

TEST(TimeTest, AnUpdateTimeIsLaterThanThePreviousOneEvenWhenTheClockIsBehindIt) {
  struct Case {
    const char* previous;
    const char* next;
  };
  const Case cases[] = {
      {"2200-01-01T00:00:00+00:00", "2200-01-01T00:00:00.000000001+00:00"},
      {"2200-12-31T23:59:59.999999999Z", "2201-01-01T00:00:00+00:00"},
      {"2200-01-01T00:00:00.25+00:00", "2200-01-01T00:00:00.250000001+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(now_rfc3339_after(c.previous), c.next);
  std::string now = now_rfc3339();
  for (const char* unreadable : {"", "2200-01-01", "2200-01-01T00:00:00+02:00", "later"}) {
    EXPECT_GE(now_rfc3339_after(unreadable), now) << unreadable;
  }
}

TEST(TimeTest, StepLogTimeHasThreeDecimals) {
  SystemTime time = sys_days{year{2026} / 1 / 2} + hours{9} + minutes{5} + milliseconds{7250};
  EXPECT_EQ(format_step_time(time), "09:05:07.250");
  EXPECT_EQ(format_step_time(sys_days{year{2026} / 1 / 2}), "00:00:00.000");
}

TEST(IdsTest, UuidsAreRandomVersionFourInLowerCase) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace kelvra
