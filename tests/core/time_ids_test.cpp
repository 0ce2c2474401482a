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
