#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "tweaks/network_actions.h"

namespace kelvra {
namespace {

using testing::with_crlf;

std::string fixture(const std::string& name) {
  return testing::read_fixture(name);
}

// Windows 11 output with timestamps "allowed" beside other "disabled" lines, and an older output
// with RSS and auto-tuning disabled beside other "enabled" and "normal"-free lines.
TEST(NetshReadingTest, EachTweakReadsTheValueOnItsOwnLine) {
  // netsh prints each global setting as a "Label : value" line of its own.
  struct Case {
    const char* fixture;
    const char* tweak;
    bool on;
  };
  const Case cases[] = {
      {"netsh-show-global-en-1.txt", "net_tcp_autotun_normal", true},
      {"netsh-show-global-en-1.txt", "net_tcp_rss_on", true},
      {"netsh-show-global-en-1.txt", "net_tcp_timestamps_off", false},
      {"netsh-show-global-en-1.txt", "net_tcp_ecn_off", true},
      {"netsh-show-global-en-2.txt", "net_tcp_autotun_normal", false},
      {"netsh-show-global-en-2.txt", "net_tcp_rss_on", false},
      {"netsh-show-global-en-2.txt", "net_tcp_timestamps_off", true},
      {"netsh-show-global-en-2.txt", "net_tcp_ecn_off", true},
  };
  for (const auto& c : cases) {
    std::string output = fixture(c.fixture);
    EXPECT_EQ(tcp_global_in_effect(c.tweak, output), c.on) << c.fixture << " " << c.tweak;
    EXPECT_EQ(tcp_global_in_effect(c.tweak, with_crlf(output)), c.on) << c.fixture << " crlf";
  }
}

TEST(NetshReadingTest, EcnAndMissingLines) {
  EXPECT_FALSE(tcp_global_in_effect("net_tcp_ecn_off", "ECN Capability : enabled\n"));
  EXPECT_FALSE(tcp_global_in_effect("net_tcp_ecn_off", "ECN Capability : default\n"));
  EXPECT_TRUE(tcp_global_in_effect("net_tcp_ecn_off", "ECN Capability : disabled\r\n"));
  EXPECT_FALSE(tcp_global_in_effect("net_tcp_ecn_off", "Querying active state...\n"));
  EXPECT_FALSE(tcp_global_in_effect("net_tcp_rss_on", ""));
  EXPECT_FALSE(tcp_global_in_effect("game_bar_off", fixture("netsh-show-global-en-1.txt")));
  EXPECT_EQ(netsh_setting_value("Receive Window Auto-Tuning Level    : Normal\r\n",
                                "receive window auto-tuning level"),
            "normal");
  EXPECT_EQ(netsh_setting_value("Pacing Profile : off", "timestamps"), std::nullopt);
}

TEST(BootEntryReadingTest, PlatformTickIsReadOnItsOwnLine) {
  std::string clean = fixture("bcdedit-enum-en.txt");
  EXPECT_FALSE(boot_entry_uses_platform_tick(clean));
  EXPECT_TRUE(boot_entry_uses_platform_tick(with_crlf(clean + "useplatformtick         Yes\n")));
  EXPECT_FALSE(boot_entry_uses_platform_tick(clean + "useplatformtick         No\n"));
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
