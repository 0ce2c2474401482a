#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "tweaks/power_plan.h"

namespace kelvra {
namespace {

using testing::with_crlf;

std::string fixture(const std::string& name) {
  return testing::read_fixture(name);
}

TEST(PowerPlanParseTest, ActiveSchemeIsTheGuidOfTheSchemeLine) {
  struct Case {
    const char* output;
    const char* guid;  // nullptr: "Could not parse active power scheme"
  };
  const Case cases[] = {
      {"Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)\r\n",
       "381b4222-f694-41f0-9685-ff5bb260df2e"},
      {"\n  Power Scheme GUID: e9a42b02-d5df-448d-aa00-03f14749eb61  (Ultimate Performance)\n",
       "e9a42b02-d5df-448d-aa00-03f14749eb61"},
      {"Power Scheme GUID: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c",
       "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"},
      // A localised powercfg (German) has no English scheme line.
      {"GUID des Energieschemas: 381b4222-f694-41f0-9685-ff5bb260df2e  (Ausbalanciert)\r\n",
       nullptr},
      {"power scheme guid: 381b4222-f694-41f0-9685-ff5bb260df2e", nullptr},
      // The GUID ends at any blank, a lone carriage return too; a line without one names none.
      {"Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e\r(Balanced)",
       "381b4222-f694-41f0-9685-ff5bb260df2e"},
      {"Power Scheme GUID:\r\n", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto guid = parse_active_scheme(c.output);
    if (c.guid) {
      ASSERT_TRUE(guid) << c.output;
      EXPECT_EQ(*guid, c.guid);
    } else {
      ASSERT_FALSE(guid) << c.output;
      EXPECT_EQ(guid.error().display(), "Could not parse active power scheme");
    }
  }
}

TEST(PowerPlanParseTest, RealQueryOutputGivesTheAcIndexOfEachSetting) {
  std::string query = fixture("powercfg-query-scheme-en.txt");
  for (const std::string& text : {query, with_crlf(query)}) {
    EXPECT_EQ(parse_setting_index(text, kMinProcessorState.label), 100u);
    EXPECT_EQ(parse_setting_index(text, kMaxProcessorState.label), 100u);
    EXPECT_EQ(parse_setting_index(text, "Turn off hard disk after"), 0u);
    EXPECT_EQ(parse_setting_index(text, "Sleep after"), 0u);
    EXPECT_EQ(parse_setting_index(text, kProcessorBoost.label), std::nullopt);
  }
}

TEST(PowerPlanParseTest, BoostModeIndexFollowsItsSevenPossibleValues) {
  std::string query = fixture("powercfg-query-perfboostmode-en.txt");
  EXPECT_EQ(parse_setting_index(query, kProcessorBoost.label), 2u);
  EXPECT_EQ(parse_setting_index(with_crlf(query), kProcessorBoost.label), 2u);
}

TEST(PowerPlanParseTest, IndexLinesAreReadOnlyInsideTheLabelsOwnBlock) {
  struct Case {
    const char* output;
    std::optional<uint32_t> index;
  };
  const Case cases[] = {
      {"    Power Setting GUID: x  (Minimum processor state)\n"
       "    Current AC Power Setting Index: 0x00000064\n",
       100},
      // Only the DC line: it still names the setting's index.
      {"(Minimum processor state)\n    Current DC Power Setting Index: 0x00000005\n", 5},
      {"(Minimum processor state)\nCurrent AC Power Setting Index: 0x+1f)\n", 31},
      // A word that is no hexadecimal number does not count; the next line does.
      {"(Minimum processor state)\nCurrent AC Power Setting Index: 0xzz\n"
       "Current DC Power Setting Index: 0x0000000a\n",
       10},
      {"(Minimum processor state)\nCurrent AC Power Setting Index: 0x100000000\n", std::nullopt},
      {"(Minimum processor state)\nCurrent AC Power Setting Index: none\n", std::nullopt},
      // The index of the next setting is not this setting's.
      {"    Power Setting GUID: a  (Minimum processor state)\n"
       "      GUID Alias: PROCTHROTTLEMIN\n"
       "    Power Setting GUID: b  (Maximum processor state)\n"
       "    Current AC Power Setting Index: 0x00000064\n",
       std::nullopt},
      {"Current AC Power Setting Index: 0x00000064\n(Minimum processor state)\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_setting_index(c.output, "minimum processor state"), c.index) << c.output;
  }
}

}  // namespace
}  // namespace kelvra
