#include <gtest/gtest.h>

#include "hardware/memory_rating.h"

namespace kelvra {
namespace {

// Each row one vendor scheme as its kits are labelled; the speed and CAS latency are what the
// vendor advertises for that kit.
TEST(MemoryRatingTest, BigVendorsPartNumbersStateTheKitsRating) {
  struct Case {
    const char* part_number;
    const char* scheme;
    uint32_t speed, latency;
  };
  const Case cases[] = {
      {"KF560C36-32", "Kingston FURY", 6000, 36},
      {"KF560C36BBEK2-32", "Kingston FURY", 6000, 36},
      {"KF556C40BBK2-32", "Kingston FURY", 5600, 40},
      {"KF432C16BB/8", "Kingston FURY", 3200, 16},
      {"HX432C16PB3K2/16", "Kingston FURY", 3200, 16},
      {"KVR48U40BS8-16", "Kingston ValueRAM", 4800, 40},
      {"CMK32GX5M2B6000C36", "Corsair", 6000, 36},
      {"CMH32GX5M2B6000C30", "Corsair", 6000, 30},
      {"CMK16GX4M2B3200C16", "Corsair", 3200, 16},
      {"CMW32GX4M2E3200C16", "Corsair", 3200, 16},
      {"F5-6000J3038F16GX2-TZ5N", "G.Skill", 6000, 30},
      {"F5-6400J3239G16GX2-TZ5RK", "G.Skill", 6400, 32},
      {"F4-3600C16D-32GTZN", "G.Skill", 3600, 16},
      {"CP16G60C36U5B.M8D1", "Crucial", 6000, 36},
      {"BL2K16G36C16U4B", "Crucial", 3600, 16},
      {"CT16G48C40U5.M8A1", "Crucial", 4800, 40},
      {"FF3D532G6000HC38ADC01", "TeamGroup", 6000, 38},
      {"TF3D416G3200HC16FDC01", "TeamGroup", 3200, 16},
      {"  kf560c36-32  ", "Kingston FURY", 6000, 36},
  };
  for (const Case& c : cases) {
    auto rating = rating_from_part_number(c.part_number);
    ASSERT_TRUE(rating) << c.part_number;
    EXPECT_EQ(rating->scheme, c.scheme) << c.part_number;
    EXPECT_EQ(rating->speedMhz, c.speed) << c.part_number;
    EXPECT_EQ(rating->casLatency, c.latency) << c.part_number;
  }
}

// Part numbers that state no rating: OEM modules (Samsung, SK hynix, Micron), JEDEC modules whose
// code holds no speed, empty and padded texts.
TEST(MemoryRatingTest, PartNumbersThatStateNoRatingGiveNone) {
  for (const char* part_number :
       {"M378A1K43EB2-CWE", "HMCG78AGBUA081N", "MT62F1G32D2DS-023 WT:B", "CT8G4DFRA32A.M8FR", "",
        "   ", "Unknown", "KF", "F5-", "CMK32GX5M2B", "KF500C00-32"}) {
    EXPECT_FALSE(rating_from_part_number(part_number)) << part_number;
  }
}

TEST(MemoryRatingTest, LpddrAndChipsOnTheBoardAreSoldered) {
  struct Case {
    std::optional<uint32_t> type, form;
    bool soldered;
  };
  const Case cases[] = {
      {35, 0, true},    // LPDDR5 (LPDDR5X reports the same)
      {30, 12, true},   // LPDDR4
      {34, 21, true},   // DDR5 in BGA packages
      {34, 8, false},   // DDR5 DIMM
      {26, 12, false},  // DDR4 SO-DIMM
      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(memory_is_soldered(c.type, c.form), c.soldered)
        << c.type.value_or(0) << "/" << c.form.value_or(0);
  }
}

}  // namespace
}  // namespace kelvra
