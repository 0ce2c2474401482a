#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "tweaks/network_actions.h"

namespace kelvra {
namespace {

using testing::with_crlf;

// The read script prints the cmdlets' enum names, which no display language translates.
TEST(TcpGlobalReadingTest, EachTweakReadsItsOwnProperty) {
  const std::string tuned =
      "AutoTuningLevelLocal=Normal\nTimestamps=Disabled\nEcnCapability=Disabled\n"
      "ReceiveSideScaling=Enabled\n";
  const std::string stock =
      "AutoTuningLevelLocal=Restricted\nTimestamps=Allowed\nEcnCapability=Enabled\n"
      "ReceiveSideScaling=Disabled\n";
  struct Case {
    std::string output;
    const char* tweak;
    bool on;
  };
  const Case cases[] = {
      {tuned, "net_tcp_autotun_normal", true},
      {tuned, "net_tcp_timestamps_off", true},
      {tuned, "net_tcp_ecn_off", true},
      {tuned, "net_tcp_rss_on", true},
      {stock, "net_tcp_autotun_normal", false},
      {stock, "net_tcp_timestamps_off", false},
      {stock, "net_tcp_ecn_off", false},
      {stock, "net_tcp_rss_on", false},
      // A value on another property's line never counts.
      {"Timestamps=Normal\nAutoTuningLevelLocal=Experimental\n", "net_tcp_autotun_normal", false},
      {"ecncapability = disabled\r\n", "net_tcp_ecn_off", true},
      {"EcnCapability=\n", "net_tcp_ecn_off", false},
      {"", "net_tcp_rss_on", false},
      {tuned, "game_bar_off", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tcp_global_in_effect(c.tweak, c.output), c.on) << c.output << " " << c.tweak;
    EXPECT_EQ(tcp_global_in_effect(c.tweak, with_crlf(c.output)), c.on) << c.tweak << " crlf";
  }
  EXPECT_EQ(tcp_global_value("AutoTuningLevelLocal=Normal\r\n", "autotuninglevellocal"), "Normal");
  EXPECT_EQ(tcp_global_value("Timestamps=Allowed", "EcnCapability"), std::nullopt);
}

TEST(InitialRtoOutputTest, ReadsAnUnsigned32BitNumberOrNothing) {
  struct Case {
    const char* text;
    std::optional<uint32_t> value;
  };
  const Case cases[] = {{"300", 300},
                        {"+300", 300},
                        {"0", std::nullopt},
                        {"00", std::nullopt},
                        {"+0", std::nullopt},
                        {"", std::nullopt},
                        {"4294967295", 4294967295u},
                        {"4294967296", std::nullopt},
                        {"-1", std::nullopt},
                        {"3 00", std::nullopt},
                        {"abc", std::nullopt},
                        {"+", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_initial_rto_output(c.text), c.value) << c.text;
}

TEST(Cs2FoldersTest, GameFolderThenInstallFolder) {
  auto folders =
      cs2_folders("/steam/common/Counter-Strike Global Offensive/game/bin/win64/cs2.exe");
  // The install folder is listed only when it exists.
  ASSERT_TRUE(folders);
  ASSERT_GE(folders->size(), 1u);
  EXPECT_EQ(folders->front(), "/steam/common/Counter-Strike Global Offensive/game");

  // Neither folder may be a drive's root.
  auto root = cs2_folders("/game/bin/win64/cs2.exe");
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, (std::vector<std::string>{"/game"}));

  for (const char* path : {"bin/win64/cs2.exe", "win64/cs2.exe", "cs2.exe", "/bin/win64/cs2.exe"}) {
    auto invalid = cs2_folders(path);
    ASSERT_FALSE(invalid) << path;
    EXPECT_EQ(invalid.error().display(), "Invalid CS2 path");
  }
}

}  // namespace
}  // namespace kelvra
