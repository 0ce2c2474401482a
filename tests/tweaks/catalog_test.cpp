#include <set>

#include <gtest/gtest.h>

#include "tweaks/catalog.h"
#include "tweaks/profiles.h"

namespace kelvra {
namespace {

struct Attributes {
  const char* id;
  const char* category;
  const char* risk;
  const char* impact;
  bool reboot;
  std::vector<std::string> profiles;
  const char* vendor;  // "intelOnly", "amdOnly", "nvidiaOnly" or ""
  bool guidance;
};

const std::vector<std::string> kBoth = {"competitive", "balanced"};
const std::vector<std::string> kBal = {"balanced"};
const std::vector<std::string> kComp = {"competitive"};

const Attributes kAttributes[] = {
    {"power_ultimate", "powerCpu", "low", "medium", false, kBoth, "", false},
    {"power_min_processor_100", "powerCpu", "low", "high", false, kBoth, "", false},
    {"power_max_processor_100", "powerCpu", "low", "high", false, kBoth, "", false},
    {"intel_core_parking_min", "powerCpu", "low", "medium", false, kBoth, "intelOnly", false},
    {"amd_processor_boost", "powerCpu", "low", "high", false, kBoth, "amdOnly", false},
    {"game_bar_off", "visuals", "low", "medium", false, kBoth, "", false},
    {"fullscreen_optimizations_off", "visuals", "medium", "low", false, kBoth, "", false},
    {"mouse_accel_off", "input", "low", "medium", false, kBoth, "", false},
    {"defender_cs2_exclusion", "gameSpecific", "medium", "medium", false, kBoth, "", false},
    {"cs2_disable_fullscreen_opt", "gameSpecific", "low", "medium", false, kBoth, "", false},
    {"net_initial_rto", "network", "medium", "medium", false, kBoth, "", false},
    {"net_tcp_autotun_normal", "network", "low", "low", false, kBoth, "", false},
    {"net_tcp_ecn_off", "network", "low", "low", false, kBoth, "", false},
    {"net_tcp_rss_on", "network", "low", "low", false, kBoth, "", false},
    {"net_tcp_timestamps_off", "network", "low", "low", false, kBoth, "", false},
    {"network_nagle_nic", "network", "medium", "medium", false, kBoth, "", false},
    {"nic_power_saving_off", "network", "low", "low", false, kBoth, "", false},
    {"nvidia_low_latency", "gpu", "medium", "high", false, kBoth, "nvidiaOnly", false},
    {"nvidia_guidance", "gpu", "low", "high", false, kBoth, "nvidiaOnly", true},
    {"timer_resolution", "latencyTimers", "low", "medium", false, kBoth, "", false},
    {"hpet_bcdedit", "latencyTimers", "high", "low", true, kBal, "", true},
    {"memory_integrity_warn", "servicesBloat", "high", "medium", true, kBal, "", true},
    {"standby_list_clean", "memory", "low", "low", false, kBoth, "", false},
    {"temp_cleanup", "storage", "low", "low", false, kBal, "", false},
    {"pagefile_system_managed", "memory", "low", "low", true, kBal, "", false},
    {"cs2_preset", "gameSpecific", "low", "high", false, kBoth, "", false},
    {"valorant_preset", "gameSpecific", "low", "medium", false, kBoth, "", false},
    {"fortnite_preset", "gameSpecific", "low", "medium", false, kBoth, "", false},
    {"visual_effects_performance", "visuals", "low", "low", false, kBoth, "", false},
    {"disable_transparency", "visuals", "low", "low", false, kBal, "", false},
    {"intel_core_parking", "powerCpu", "low", "medium", false, kComp, "intelOnly", false},
    {"net_nic_advanced_competitive", "network", "low", "medium", false, kComp, "", false},
    {"disable_game_mode", "visuals", "low", "low", false, kComp, "", false},
    {"net_dns_cloudflare", "network", "medium", "low", false, kBal, "", false},
};

TEST(TweakCatalogTest, EntriesHaveTheirAttributesInCatalogOrder) {
  auto catalog = tweak_catalog();
  ASSERT_EQ(catalog.size(), std::size(kAttributes));
  for (size_t i = 0; i < catalog.size(); ++i) {
    const Attributes& want = kAttributes[i];
    Json got = to_json(catalog[i]);
    SCOPED_TRACE(want.id);
    EXPECT_EQ(got["id"], want.id);
    EXPECT_EQ(got["category"], want.category);
    EXPECT_EQ(got["risk"], want.risk);
    EXPECT_EQ(got["impact"], want.impact);
    EXPECT_EQ(got["requiresReboot"], want.reboot);
    EXPECT_EQ(got["profiles"], Json(want.profiles));
    for (const char* flag : {"intelOnly", "amdOnly", "nvidiaOnly"}) {
      EXPECT_EQ(got[flag], std::string(want.vendor) == flag) << flag;
    }
    EXPECT_FALSE(got["amdGpuOnly"].get<bool>());
    EXPECT_EQ(got["guidanceOnly"], want.guidance);
  }
}

TEST(TweakCatalogTest, TextsAreExactIncludingTheirPunctuation) {
  struct Texts {
    const char* id;
    const char* name;
    const char* description;
    const char* benefit;
  };
  const Texts rows[] = {
      {"power_ultimate", "Ultimate Performance power plan",
       "Activates the hidden Ultimate Performance scheme for minimum latency power delivery.",
       "Lower CPU latency under load; steadier frametimes in CPU-bound scenes."},
      {"hpet_bcdedit", "HPET platform tick (bcdedit)",
       "Guidance: useplatformtick \u2014 test per system; can help or hurt.",
       "Varies by motherboard \u2014 measure with benchmark."},
      {"memory_integrity_warn", "Memory integrity (VBS) guidance",
       "Core isolation can add latency \u2014 disable only if you accept security tradeoff.",
       "Potential latency reduction on some systems."},
      {"standby_list_clean", "Clear standby list", "Ephemeral RAM trim before a match.",
       "Frees cached pages \u2014 one-shot before benchmark."},
      {"nvidia_guidance", "NVIDIA Control Panel checklist",
       "Manual steps: Low Latency Mode Ultra, Prefer max performance, G-SYNC for fullscreen.",
       "FPS stability and latency when combined with in-game Reflex."},
      {"net_tcp_autotun_normal", "TCP autotuning normal",
       "Sets netsh global autotuninglevel=normal.",
       "Stable throughput without experimental window scaling."},
      {"net_dns_cloudflare", "Set DNS to Cloudflare (1.1.1.1)",
       "Sets primary DNS on active Ethernet adapter.",
       "Faster DNS resolution for matchmaking endpoints."},
      {"fortnite_preset", "Fortnite preset bundle", "Balanced competitive bundle for Fortnite.",
       "Power + network stack for BR."},
  };
  for (const auto& row : rows) {
    auto d = find_tweak(row.id);
    ASSERT_TRUE(d) << row.id;
    EXPECT_EQ(d->name, row.name);
    EXPECT_EQ(d->description, row.description);
    EXPECT_EQ(d->expectedBenefit, row.benefit);
  }
}

TEST(TweakCatalogTest, DefinitionSerialisesEveryKeyInOrderWithNullsAndEmptyLists) {
  Json ultimate = to_json(*find_tweak("power_ultimate"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : ultimate.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "description", "expectedBenefit", "category",
                                      "risk", "impact", "requiresReboot", "profiles", "intelOnly",
                                      "amdOnly", "nvidiaOnly", "amdGpuOnly", "guidanceOnly",
                                      "registryWrites", "powershell", "revertWrites", "detect"}));
  EXPECT_TRUE(ultimate["powershell"].is_null());
  EXPECT_TRUE(ultimate["detect"].is_null());
  EXPECT_EQ(ultimate["registryWrites"], Json::array());
  EXPECT_EQ(ultimate["revertWrites"], Json::array());

  Json fso = to_json(*find_tweak("fullscreen_optimizations_off"));
  EXPECT_EQ(
      fso["registryWrites"][0].dump(),
      R"({"hive":"HKCU","path":"System\\GameConfigStore","valueName":"GameDVR_FSEBehaviorMode","kind":"REG_DWORD","data":2})");
  EXPECT_EQ(
      fso["detect"].dump(),
      R"({"hive":"HKCU","path":"System\\GameConfigStore","valueName":"GameDVR_FSEBehaviorMode","onValue":2})");
}

TEST(TweakCatalogTest, RegistryWritesAndTheirRevertValues) {
  struct Write {
    const char* id;
    const char* hive;
    const char* path;
    const char* name;
    Json apply;
    Json revert;
  };
  const char* adapter =
      "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0000";
  const Write rows[] = {
      {"game_bar_off", "HKCU", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR",
       "GameBarEnabled", 0, 1},
      {"game_bar_off", "HKCU", "System\\GameConfigStore", "GameBarPresenceEnabled", 0, 1},
      {"game_bar_off", "HKCU", "SOFTWARE\\Microsoft\\GameBar", "AutoGameModeEnabled", 0, 1},
      {"fullscreen_optimizations_off", "HKCU", "System\\GameConfigStore", "GameDVR_FSEBehaviorMode",
       2, 0},
      {"mouse_accel_off", "HKCU", "Control Panel\\Mouse", "MouseSpeed", "0", "1"},
      {"mouse_accel_off", "HKCU", "Control Panel\\Mouse", "MouseThreshold1", "0", "6"},
      {"mouse_accel_off", "HKCU", "Control Panel\\Mouse", "MouseThreshold2", "0", "10"},
      {"nvidia_low_latency", "HKLM", adapter, "PerfLevelSrc", 8738, 13090},
      {"visual_effects_performance", "HKCU",
       "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VisualEffects", "VisualFXSetting",
       2, 0},
      {"disable_transparency", "HKCU",
       "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", "EnableTransparency", 0,
       1},
      {"disable_game_mode", "HKCU", "Software\\Microsoft\\GameBar", "AllowAutoGameMode", 0, 1},
  };
  std::map<std::string, size_t> position;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.id) + " " + row.name);
    auto d = find_tweak(row.id);
    ASSERT_TRUE(d);
    size_t i = position[row.id]++;
    ASSERT_LT(i, d->registryWrites.size());
    ASSERT_LT(i, d->revertWrites.size());
    const RegistryWrite& apply = d->registryWrites[i];
    const RegistryWrite& revert = d->revertWrites[i];
    // The mouse values are texts in Windows; every other write is a DWORD.
    const char* kind = row.apply.is_string() ? "REG_SZ" : "REG_DWORD";
    for (const RegistryWrite* w : {&apply, &revert}) {
      EXPECT_EQ(w->hive, row.hive);
      EXPECT_EQ(w->path, row.path);
      EXPECT_EQ(w->valueName, row.name);
      EXPECT_EQ(w->kind, kind);
    }
    EXPECT_EQ(*apply.data, row.apply);
    EXPECT_EQ(*revert.data, row.revert);
  }
  for (const auto& [id, count] : position) {
    EXPECT_EQ(find_tweak(id)->registryWrites.size(), count) << id;
  }

  auto mouse = find_tweak("mouse_accel_off");
  EXPECT_EQ(mouse->detect->onValue, Json("0"));

  auto pagefile = find_tweak("pagefile_system_managed");
  ASSERT_EQ(pagefile->registryWrites.size(), 1u);
  EXPECT_EQ(pagefile->registryWrites[0].kind, "REG_MULTI_SZ");
  EXPECT_EQ(*pagefile->registryWrites[0].data, Json("?:\\pagefile.sys"));
  EXPECT_TRUE(pagefile->revertWrites.empty());
}

TEST(TweakCatalogTest, OnlyFiveEntriesCarryScriptsAndTwoCarryDetectRules) {
  std::set<std::string> scripted, detected;
  for (const auto& d : tweak_catalog()) {
    if (d.powershell) scripted.insert(d.id);
    if (d.detect) detected.insert(d.id);
  }
  EXPECT_EQ(scripted,
            (std::set<std::string>{"network_nagle_nic", "nic_power_saving_off", "temp_cleanup",
                                   "net_nic_advanced_competitive", "net_dns_cloudflare"}));
  EXPECT_EQ(detected, (std::set<std::string>{"fullscreen_optimizations_off", "mouse_accel_off"}));
  EXPECT_EQ(find_tweak("nic_power_saving_off")->powershell,
            find_tweak("net_nic_advanced_competitive")->powershell);
}

TEST(TweakCatalogTest, ScriptTextsKeepTheirLineFeeds) {
  EXPECT_EQ(*find_tweak("network_nagle_nic")->powershell,
            "\n$k = Get-ChildItem "
            "'HKLM:\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces' | "
            "Select-Object -First 1\n"
            "if (-not $k) { throw 'No interfaces' }\n"
            "New-ItemProperty -Path $k.PSPath -Name 'TcpAckFrequency' -Value 1 -PropertyType DWord "
            "-Force | Out-Null\n"
            "New-ItemProperty -Path $k.PSPath -Name 'TCPNoDelay' -Value 1 -PropertyType DWord "
            "-Force | Out-Null\n");
  EXPECT_EQ(*find_tweak("nic_power_saving_off")->powershell,
            "\n$kw = @('*EEE','EEELinkAdvertisement','EnableGreenEthernet','AdvancedEEE')\n"
            "Get-NetAdapter -Physical -ErrorAction SilentlyContinue | ForEach-Object {\n"
            "  $_ | Get-NetAdapterAdvancedProperty -ErrorAction SilentlyContinue |\n"
            "    Where-Object { $kw -contains $_.RegistryKeyword -and $_.ValidRegistryValues "
            "-contains '0' } |\n"
            "    ForEach-Object { $_ | Set-NetAdapterAdvancedProperty -RegistryValue '0' "
            "-ErrorAction SilentlyContinue }\n"
            "}\n");
  EXPECT_EQ(*find_tweak("temp_cleanup")->powershell,
            "Get-ChildItem $env:TEMP -ErrorAction SilentlyContinue | Remove-Item -Recurse -Force "
            "-ErrorAction SilentlyContinue");
  EXPECT_EQ(*find_tweak("net_dns_cloudflare")->powershell,
            "\n$if = Get-NetAdapter -Physical | Where-Object Status -eq 'Up' | Select-Object "
            "-First 1\n"
            "if (-not $if) { throw 'No active adapter' }\n"
            "Set-DnsClientServerAddress -InterfaceIndex $if.ifIndex -ServerAddresses "
            "@('1.1.1.1','1.0.0.1')\n");
}

TEST(TweakCatalogTest, LookupIsExactAndBuildsAreEqual) {
  EXPECT_TRUE(find_tweak("game_bar_off"));
  EXPECT_FALSE(find_tweak("GAME_BAR_OFF"));
  EXPECT_FALSE(find_tweak("game_bar_off "));
  Json first = Json::array(), second = Json::array();
  for (const auto& d : tweak_catalog()) first.push_back(to_json(d));
  for (const auto& d : tweak_catalog()) second.push_back(to_json(d));
  EXPECT_EQ(first, second);
  std::set<std::string> ids;
  for (const auto& d : tweak_catalog()) ids.insert(d.id);
  EXPECT_EQ(ids.size(), 34u);
}

TEST(TweakCatalogTest, BundlesNameTheirMembersInOrder) {
  EXPECT_EQ(
      bundle_members("cs2_preset"),
      (std::vector<std::string>{"game_bar_off", "net_tcp_autotun_normal", "net_initial_rto"}));
  EXPECT_EQ(bundle_members("valorant_preset"),
            (std::vector<std::string>{"game_bar_off", "net_tcp_ecn_off", "timer_resolution"}));
  EXPECT_EQ(bundle_members("fortnite_preset"),
            (std::vector<std::string>{"power_min_processor_100", "game_bar_off"}));
  EXPECT_TRUE(bundle_members("game_bar_off").empty());
}

TEST(TweakCatalogTest, ProfilesSelect28And31EntriesAndNoneForRestoreDefaults) {
  EXPECT_EQ(profile_entries(ProfileTag::Competitive).size(), 28u);
  EXPECT_EQ(profile_entries(ProfileTag::Balanced).size(), 31u);
  EXPECT_TRUE(profile_entries(ProfileTag::RestoreDefaults).empty());
}

}  // namespace
}  // namespace kelvra
