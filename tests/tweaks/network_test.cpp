#include <gtest/gtest.h>

#include "sim/machine_state.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "tweak_test_support.h"
#include "tweaks/engine.h"
#include "tweaks/network_actions.h"
#include "tweaks/undo.h"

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

// The state before a TCP global tweak is saved as the cmdlets' enum name and put back as netsh's
// word for it: from each value a setting can hold, applying the tweak and reverting it ("Revert
// all" also puts back the two without a revert of their own) leaves the value it started from.
TEST(TcpGlobalRoundTripTest, EachValueASettingCanHoldComesBackAfterApplyAndRevert) {
  struct Case {
    const char* tweak;
    const char* label;  // as netsh shows it
    std::vector<const char*> values;
  };
  const Case cases[] = {
      {"net_tcp_autotun_normal",
       "Receive Window Auto-Tuning Level",
       {"disabled", "highlyrestricted", "restricted", "normal", "experimental"}},
      {"net_tcp_timestamps_off", "RFC 1323 Timestamps", {"enabled", "disabled", "allowed"}},
      {"net_tcp_ecn_off", "ECN Capability", {"enabled", "disabled"}},
      {"net_tcp_rss_on", "Receive-Side Scaling State", {"enabled", "disabled"}},
  };
  for (const Case& c : cases) {
    for (const char* value : c.values) {
      SCOPED_TRACE(std::string(c.tweak) + " from " + value);
      testing::SandboxedMachine machine;
      sim::with_machine_state([&](sim::Json& state) {
        state["tcpGlobal"][c.label] = value;
        return true;
      });
      auto applied = apply_tweak(c.tweak, testing::report_for("AuthenticAMD", "NVIDIA"));
      ASSERT_TRUE(applied) << applied.error().display();
      auto reverted = revert_all_tweaks();
      ASSERT_TRUE(reverted) << reverted.error().display();
      EXPECT_EQ(sim::read_machine_state()["tcpGlobal"][c.label], value);
    }
  }
}

// "{adapter}/{keyword}={value}" for every advanced property whose value differs from `before`.
std::vector<std::string> changed_adapter_properties(const sim::Json& before, const sim::Json& now) {
  std::vector<std::string> changed;
  for (size_t a = 0; a < now.size(); ++a) {
    const sim::Json& properties = now[a]["AdvancedProperties"];
    for (size_t p = 0; p < properties.size(); ++p) {
      const sim::Json& value = properties[p]["RegistryValue"];
      if (value == before[a]["AdvancedProperties"][p]["RegistryValue"]) continue;
      changed.push_back(now[a]["Name"].get<std::string>() + "/" +
                        properties[p]["RegistryKeyword"].get<std::string>() + "=" +
                        value.get<std::string>());
    }
  }
  return changed;
}

// Energy Efficient Ethernet goes off on each of its four keywords of every physical adapter, only
// where the driver lists "0" among the property's valid values, and nothing else changes; the
// revert puts every property back.
TEST(AdapterEnergySavingTest, OnlyTheEeePropertiesThatMayBeOffChangeAndAllComeBack) {
  testing::SandboxedMachine machine;
  auto property = [](const char* keyword, const char* value, sim::Json valid) {
    return sim::Json{{"RegistryKeyword", keyword},
                     {"DisplayName", {{"en-US", keyword}}},
                     {"RegistryValue", value},
                     {"ValidRegistryValues", valid}};
  };
  auto adapter = [](const char* name, bool physical, sim::Json properties) {
    return sim::Json{{"Name", name},
                     {"InterfaceDescription", name},
                     {"ifIndex", 12},
                     {"Status", "Up"},
                     {"Physical", physical},
                     {"AdvancedProperties", properties},
                     {"DnsServers", sim::Json::array()}};
  };
  const sim::Json on_off = {"0", "1"};
  const sim::Json before = sim::Json::array(
      {adapter("Ethernet", true,
               {property("*EEE", "1", on_off), property("EEELinkAdvertisement", "1", on_off),
                property("EnableGreenEthernet", "1", on_off), property("AdvancedEEE", "1", on_off),
                property("*JumboPacket", "1514", {"1514", "9014"})}),
       adapter("Ethernet 2", true, {property("*EEE", "1", {"1", "2"})}),
       adapter("vEthernet (Default Switch)", false, {property("*EEE", "1", on_off)})});
  sim::with_machine_state([&](sim::Json& state) {
    state["adapters"] = before;
    return true;
  });
  auto adapters_now = [] { return sim::read_machine_state()["adapters"]; };

  auto applied = apply_tweak("nic_power_saving_off", testing::report_for("AuthenticAMD", "NVIDIA"));
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_EQ(changed_adapter_properties(before, adapters_now()),
            (std::vector<std::string>{"Ethernet/*EEE=0", "Ethernet/EEELinkAdvertisement=0",
                                      "Ethernet/EnableGreenEthernet=0", "Ethernet/AdvancedEEE=0"}));

  auto reverted = revert_tweak("nic_power_saving_off");
  ASSERT_TRUE(reverted) << reverted.error().display();
  EXPECT_EQ(changed_adapter_properties(before, adapters_now()), std::vector<std::string>{});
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
