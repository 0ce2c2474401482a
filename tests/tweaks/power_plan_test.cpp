#include <algorithm>

#include <gtest/gtest.h>

#include "platform/power.h"
#include "support/temp_dir.h"
#include "tweaks/power_plan.h"

namespace kelvra {
namespace {

using testing::SandboxedMachine;

constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";

// Each index is read and written on its own: the AC write leaves DC alone and the reverse.
TEST(PowerSeamTest, AcAndDcIndexesAreReadAndWrittenApart) {
  SandboxedMachine machine;
  auto read = [](PowerSource source) {
    return power_read_index(kBalanced, kProcessorSubgroupGuid, kMinProcessorState.guid, source);
  };
  ASSERT_TRUE(read(PowerSource::ac));
  EXPECT_EQ(*read(PowerSource::ac), 5u);
  ASSERT_TRUE(power_write_index(kBalanced, kProcessorSubgroupGuid, kMinProcessorState.guid,
                                PowerSource::dc, 42));
  EXPECT_EQ(*read(PowerSource::dc), 42u);
  EXPECT_EQ(*read(PowerSource::ac), 5u);
  // Upper-case GUIDs name the same scheme and setting.
  auto upper = power_read_index("381B4222-F694-41F0-9685-FF5BB260DF2E", kProcessorSubgroupGuid,
                                "893DEE8E-2BEF-41E0-89C6-B55D0929964C", PowerSource::dc);
  ASSERT_TRUE(upper);
  EXPECT_EQ(*upper, 42u);
}

TEST(PowerSeamTest, ASettingOrSchemeThatIsNotThereReadsAsNone) {
  SandboxedMachine machine;
  const char* kNoScheme = "00000000-0000-0000-0000-000000000001";
  auto missing_setting = power_read_index(kBalanced, kProcessorSubgroupGuid,
                                          "00000000-0000-0000-0000-000000000002", PowerSource::ac);
  auto missing_scheme =
      power_read_index(kNoScheme, kProcessorSubgroupGuid, kMinProcessorState.guid, PowerSource::ac);
  ASSERT_TRUE(missing_setting);
  EXPECT_EQ(*missing_setting, std::nullopt);
  ASSERT_TRUE(missing_scheme);
  EXPECT_EQ(*missing_scheme, std::nullopt);
  EXPECT_FALSE(power_write_index(kNoScheme, kProcessorSubgroupGuid, kMinProcessorState.guid,
                                 PowerSource::ac, 1));
  EXPECT_FALSE(power_set_active_scheme(kNoScheme));
}

TEST(PowerSeamTest, DuplicatedSchemesAreListedActivatedAndDeleted) {
  SandboxedMachine machine;
  auto copy = power_duplicate_scheme(kBalanced);
  ASSERT_TRUE(copy) << copy.error().display();
  EXPECT_NE(*copy, kBalanced);
  auto schemes = power_list_schemes();
  ASSERT_TRUE(schemes);
  EXPECT_NE(std::find(schemes->begin(), schemes->end(), *copy), schemes->end());
  EXPECT_EQ(
      *power_read_index(*copy, kProcessorSubgroupGuid, kMinProcessorState.guid, PowerSource::ac),
      5u);

  ASSERT_TRUE(power_set_active_scheme(*copy));
  EXPECT_EQ(*power_active_scheme(), *copy);
  // The active scheme cannot be deleted; another one can.
  EXPECT_FALSE(power_delete_scheme(*copy));
  ASSERT_TRUE(power_set_active_scheme(kBalanced));
  ASSERT_TRUE(power_delete_scheme(*copy));
  schemes = power_list_schemes();
  EXPECT_EQ(std::find(schemes->begin(), schemes->end(), *copy), schemes->end());
}

TEST(PowerSeamTest, UltimateIsCopiedOnceUnderItsOwnGuid) {
  SandboxedMachine machine;
  ASSERT_TRUE(activate_ultimate());
  EXPECT_EQ(*get_active_scheme(), kUltimateSchemeGuid);
  size_t count = power_list_schemes()->size();
  ASSERT_TRUE(power_set_active_scheme(kBalanced));
  ASSERT_TRUE(activate_ultimate());
  EXPECT_EQ(*get_active_scheme(), kUltimateSchemeGuid);
  EXPECT_EQ(power_list_schemes()->size(), count);
  // A named copy whose GUID is taken fails.
  EXPECT_FALSE(power_duplicate_scheme(kBalanced, std::string(kUltimateSchemeGuid)));
}

}  // namespace
}  // namespace kelvra
