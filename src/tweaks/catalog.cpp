#include "tweaks/catalog.h"

#include <algorithm>

#include "tweaks/scripts.h"

namespace kelvra {
namespace {

using C = TweakCategory;
using L = TweakLevel;

const std::vector<ProfileTag> kBoth = {ProfileTag::Competitive, ProfileTag::Balanced};
const std::vector<ProfileTag> kBalanced = {ProfileTag::Balanced};
const std::vector<ProfileTag> kCompetitive = {ProfileTag::Competitive};

enum class Only { None, Intel, Amd, Nvidia };

TweakDefinition entry(std::string id, C category, L risk, L impact, bool reboot,
                      std::vector<ProfileTag> profiles, Only only, bool guidance, std::string name,
                      std::string description, std::string benefit) {
  TweakDefinition d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.description = std::move(description);
  d.expectedBenefit = std::move(benefit);
  d.category = category;
  d.risk = risk;
  d.impact = impact;
  d.requiresReboot = reboot;
  d.profiles = std::move(profiles);
  d.intelOnly = only == Only::Intel;
  d.amdOnly = only == Only::Amd;
  d.nvidiaOnly = only == Only::Nvidia;
  d.guidanceOnly = guidance;
  return d;
}

RegistryWrite dword(std::string hive, std::string path, std::string name, uint32_t data) {
  return {std::move(hive), std::move(path), std::move(name), "REG_DWORD", Json(data)};
}

RegistryWrite text(std::string hive, std::string path, std::string name, std::string kind,
                   std::string data) {
  return {std::move(hive), std::move(path), std::move(name), std::move(kind), Json(data)};
}

constexpr const char* kGameConfigStore = "System\\GameConfigStore";
constexpr const char* kMouse = "Control Panel\\Mouse";

}  // namespace

std::string_view category_text(TweakCategory category) {
  static constexpr std::string_view kTexts[] = {
      "powerCpu",      "gpu",    "latencyTimers", "network", "input",
      "servicesBloat", "memory", "storage",       "visuals", "gameSpecific"};
  return kTexts[static_cast<size_t>(category)];
}

std::string_view level_text(TweakLevel level) {
  static constexpr std::string_view kTexts[] = {"low", "medium", "high"};
  return kTexts[static_cast<size_t>(level)];
}

std::string_view profile_tag_text(ProfileTag tag) {
  static constexpr std::string_view kTexts[] = {"competitive", "balanced", "restoreDefaults"};
  return kTexts[static_cast<size_t>(tag)];
}

std::vector<TweakDefinition> tweak_catalog() {
  std::vector<TweakDefinition> c;
  c.reserve(34);

  c.push_back(entry("power_ultimate", C::PowerCpu, L::Low, L::Medium, false, kBoth, Only::None,
                    false, "Ultimate Performance power plan",
                    "Activates the hidden Ultimate Performance scheme for minimum latency power "
                    "delivery.",
                    "Lower CPU latency under load; steadier frametimes in CPU-bound scenes."));
  c.push_back(entry("power_min_processor_100", C::PowerCpu, L::Low, L::High, false, kBoth,
                    Only::None, false, "Minimum processor state 100%",
                    "Sets minimum CPU performance to 100% on AC power.",
                    "Prevents CPU downclocking between rounds; improves 1% lows."));
  c.push_back(entry("power_max_processor_100", C::PowerCpu, L::Low, L::High, false, kBoth,
                    Only::None, false, "Maximum processor state 100%",
                    "Ensures CPU can run at full turbo on AC power.",
                    "Maximum sustained CPU clocks during competitive play."));
  c.push_back(entry("intel_core_parking_min", C::PowerCpu, L::Low, L::Medium, false, kBoth,
                    Only::Intel, false, "Core parking minimum 100%",
                    "Disables aggressive core parking on Intel CPUs.",
                    "Reduces wake latency when threads migrate cores."));
  c.push_back(entry("amd_processor_boost", C::PowerCpu, L::Low, L::High, false, kBoth, Only::Amd,
                    false, "AMD processor performance boost",
                    "Sets Processor Performance Boost Mode to Aggressive.",
                    "Higher sustained boost on Ryzen under gaming loads."));

  {
    auto d =
        entry("game_bar_off", C::Visuals, L::Low, L::Medium, false, kBoth, Only::None, false,
              "Disable Xbox Game Bar", "Turns off Game Bar overlays and background capture hooks.",
              "Lower DWM overhead; fewer stutters from overlay capture.");
    const char* dvr = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
    const char* bar = "SOFTWARE\\Microsoft\\GameBar";
    d.registryWrites = {dword("HKCU", dvr, "GameBarEnabled", 0),
                        dword("HKCU", kGameConfigStore, "GameBarPresenceEnabled", 0),
                        dword("HKCU", bar, "AutoGameModeEnabled", 0)};
    d.revertWrites = {dword("HKCU", dvr, "GameBarEnabled", 1),
                      dword("HKCU", kGameConfigStore, "GameBarPresenceEnabled", 1),
                      dword("HKCU", bar, "AutoGameModeEnabled", 1)};
    c.push_back(std::move(d));
  }
  {
    auto d = entry("fullscreen_optimizations_off", C::Visuals, L::Medium, L::Low, false, kBoth,
                   Only::None, false, "Disable fullscreen optimizations (global hint)",
                   "Sets GameDVR FSE behavior for fewer DWM interventions.",
                   "Can reduce input lag for borderless/fullscreen hybrid titles.");
    d.registryWrites = {dword("HKCU", kGameConfigStore, "GameDVR_FSEBehaviorMode", 2)};
    d.revertWrites = {dword("HKCU", kGameConfigStore, "GameDVR_FSEBehaviorMode", 0)};
    d.detect = DetectRule{"HKCU", kGameConfigStore, "GameDVR_FSEBehaviorMode", Json(2)};
    c.push_back(std::move(d));
  }
  {
    // Windows keeps the mouse values as texts; writing another type would replace theirs.
    auto d = entry("mouse_accel_off", C::Input, L::Low, L::Medium, false, kBoth, Only::None, false,
                   "Disable mouse acceleration",
                   "Sets Control Panel mouse threshold and acceleration to 1:1.",
                   "Consistent aim muscle memory; no pointer precision curve.");
    d.registryWrites = {text("HKCU", kMouse, "MouseSpeed", "REG_SZ", "0"),
                        text("HKCU", kMouse, "MouseThreshold1", "REG_SZ", "0"),
                        text("HKCU", kMouse, "MouseThreshold2", "REG_SZ", "0")};
    d.revertWrites = {text("HKCU", kMouse, "MouseSpeed", "REG_SZ", "1"),
                      text("HKCU", kMouse, "MouseThreshold1", "REG_SZ", "6"),
                      text("HKCU", kMouse, "MouseThreshold2", "REG_SZ", "10")};
    d.detect = DetectRule{"HKCU", kMouse, "MouseSpeed", Json("0")};
    c.push_back(std::move(d));
  }

  c.push_back(entry("defender_cs2_exclusion", C::GameSpecific, L::Medium, L::Medium, false, kBoth,
                    Only::None, false, "Windows Defender CS2 folder exclusion",
                    "Adds Counter-Strike install folders to Defender exclusions.",
                    "Avoids scan spikes during map loads and shader compiles."));
  c.push_back(entry("cs2_disable_fullscreen_opt", C::GameSpecific, L::Low, L::Medium, false, kBoth,
                    Only::None, false, "CS2 disable fullscreen optimizations",
                    "Applies AppCompat layer for cs2.exe to disable DXGI optimizations.",
                    "Lower input latency for CS2 fullscreen/borderless setups."));
  c.push_back(entry("net_initial_rto", C::Network, L::Medium, L::Medium, false, kBoth, Only::None,
                    false, "TCP Initial RTO (300 ms)",
                    "Sets TcpInitialRto on active interfaces for faster loss recovery.",
                    "Snappier network recovery on jittery routes; can help hit registration."));
  c.push_back(entry("net_tcp_autotun_normal", C::Network, L::Low, L::Low, false, kBoth, Only::None,
                    false, "TCP autotuning normal", "Sets netsh global autotuninglevel=normal.",
                    "Stable throughput without experimental window scaling."));
  c.push_back(entry("net_tcp_ecn_off", C::Network, L::Low, L::Low, false, kBoth, Only::None, false,
                    "Disable TCP ECN", "Disables ECN capability globally via netsh.",
                    "Avoids ECN black-hole issues on some ISP routes."));
  c.push_back(entry("net_tcp_rss_on", C::Network, L::Low, L::Low, false, kBoth, Only::None, false,
                    "Enable TCP RSS", "Ensures receive-side scaling is enabled.",
                    "Better multi-core packet processing on high-speed NICs."));
  c.push_back(entry("net_tcp_timestamps_off", C::Network, L::Low, L::Low, false, kBoth, Only::None,
                    false, "Disable TCP timestamps", "Disables TCP timestamps globally.",
                    "Minor latency win on some adapters; reduces header overhead."));
  {
    auto d = entry("network_nagle_nic", C::Network, L::Medium, L::Medium, false, kBoth, Only::None,
                   false, "Disable Nagle on primary NIC",
                   "Sets TcpAckFrequency=1 on the first TCP interface key.",
                   "Lower micro-stutter on small game packets.");
    d.powershell = nagle_apply_script();
    c.push_back(std::move(d));
  }
  {
    auto d = entry("nic_power_saving_off", C::Network, L::Low, L::Low, false, kBoth, Only::None,
                   false, "Disable NIC energy saving",
                   "Disables Energy Efficient Ethernet on physical adapters.",
                   "Prevents link power gating during competitive play.");
    d.powershell = eee_set_script("0");
    c.push_back(std::move(d));
  }
  {
    auto d = entry("nvidia_low_latency", C::Gpu, L::Medium, L::High, false, kBoth, Only::Nvidia,
                   false, "NVIDIA low latency mode (registry)",
                   "Sets PerfLevelSrc for maximum performance preference.",
                   "Lower render queue depth; tighter frame pacing with Reflex titles.");
    const char* adapter =
        "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0000";
    d.registryWrites = {dword("HKLM", adapter, "PerfLevelSrc", 8738)};
    d.revertWrites = {dword("HKLM", adapter, "PerfLevelSrc", 13090)};
    c.push_back(std::move(d));
  }
  c.push_back(entry("nvidia_guidance", C::Gpu, L::Low, L::High, false, kBoth, Only::Nvidia, true,
                    "NVIDIA Control Panel checklist",
                    "Manual steps: Low Latency Mode Ultra, Prefer max performance, G-SYNC for "
                    "fullscreen.",
                    "FPS stability and latency when combined with in-game Reflex."));
  c.push_back(entry("timer_resolution", C::LatencyTimers, L::Low, L::Medium, false, kBoth,
                    Only::None, false, "0.5 ms system timer resolution",
                    "Requests 0.5 ms timer resolution while Kelvra is running.",
                    "Tighter sleep granularity; smoother frame pacing."));
  c.push_back(entry("hpet_bcdedit", C::LatencyTimers, L::High, L::Low, true, kBalanced, Only::None,
                    true, "HPET platform tick (bcdedit)",
                    "Guidance: useplatformtick \u2014 test per system; can help or hurt.",
                    "Varies by motherboard \u2014 measure with benchmark."));
  c.push_back(entry("memory_integrity_warn", C::ServicesBloat, L::High, L::Medium, true, kBalanced,
                    Only::None, true, "Memory integrity (VBS) guidance",
                    "Core isolation can add latency \u2014 disable only if you accept security "
                    "tradeoff.",
                    "Potential latency reduction on some systems."));
  // Applying purges the standby list through the platform (see the engine), not by a script.
  c.push_back(entry("standby_list_clean", C::Memory, L::Low, L::Low, false, kBoth, Only::None,
                    false, "Clear standby list", "Ephemeral RAM trim before a match.",
                    "Frees cached pages \u2014 one-shot before benchmark."));
  {
    auto d = entry("temp_cleanup", C::Storage, L::Low, L::Low, false, kBalanced, Only::None, false,
                   "Temp folder cleanup", "Clears user temp files (non-destructive patterns).",
                   "Frees disk space for shader caches.");
    d.powershell = temp_cleanup_script();
    c.push_back(std::move(d));
  }
  {
    // "System managed" is the one-line paging-file list "?:\pagefile.sys", a multi-string; the
    // engine writes it with its own type and reverts to the value saved before.
    auto d =
        entry("pagefile_system_managed", C::Memory, L::Low, L::Low, true, kBalanced, Only::None,
              false, "System-managed pagefile", "Ensures pagefile is system managed.",
              "Avoids stutter from fixed small pagefile.");
    d.registryWrites = {text("HKLM", kMemoryManagementKey, "PagingFiles", "REG_MULTI_SZ",
                             kSystemManagedPagingFiles)};
    c.push_back(std::move(d));
  }
  c.push_back(entry("cs2_preset", C::GameSpecific, L::Low, L::High, false, kBoth, Only::None, false,
                    "CS2 competitive preset bundle",
                    "Applies CS2-focused subset (Game Bar, FSO, network tweaks).",
                    "One-click CS2-oriented stack."));
  c.push_back(entry("valorant_preset", C::GameSpecific, L::Low, L::Medium, false, kBoth, Only::None,
                    false, "VALORANT preset bundle", "Latency-focused bundle for VALORANT.",
                    "Network + timer tweaks for tac-FPS."));
  c.push_back(entry("fortnite_preset", C::GameSpecific, L::Low, L::Medium, false, kBoth, Only::None,
                    false, "Fortnite preset bundle", "Balanced competitive bundle for Fortnite.",
                    "Power + network stack for BR."));
  {
    auto d = entry("visual_effects_performance", C::Visuals, L::Low, L::Low, false, kBoth,
                   Only::None, false, "Visual effects: best performance",
                   "Sets VisualFXSetting to performance-oriented value.",
                   "Slightly lower DWM compositing cost.");
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VisualEffects";
    d.registryWrites = {dword("HKCU", key, "VisualFXSetting", 2)};
    d.revertWrites = {dword("HKCU", key, "VisualFXSetting", 0)};
    c.push_back(std::move(d));
  }
  {
    auto d = entry("disable_transparency", C::Visuals, L::Low, L::Low, false, kBalanced, Only::None,
                   false, "Disable transparency", "Turns off acrylic/transparency effects.",
                   "Minor GPU savings on low-end GPUs.");
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    d.registryWrites = {dword("HKCU", key, "EnableTransparency", 0)};
    d.revertWrites = {dword("HKCU", key, "EnableTransparency", 1)};
    c.push_back(std::move(d));
  }
  c.push_back(entry("intel_core_parking", C::PowerCpu, L::Low, L::Medium, false, kCompetitive,
                    Only::Intel, false, "Intel core parking (alias)",
                    "Alias tweak id for core parking minimum.", "Same as core parking minimum."));
  {
    auto d = entry("net_nic_advanced_competitive", C::Network, L::Low, L::Medium, false,
                   kCompetitive, Only::None, false, "NIC advanced competitive profile",
                   "Disables EEE and enables RSS-focused adapter settings.",
                   "Stable wired latency for esports.");
    d.powershell = eee_set_script("0");
    c.push_back(std::move(d));
  }
  {
    auto d = entry("disable_game_mode", C::Visuals, L::Low, L::Low, false, kCompetitive, Only::None,
                   false, "Disable Windows Game Mode", "Turns off Game Mode scheduler hints.",
                   "Some systems see smoother frametimes with Game Mode off.");
    const char* key = "Software\\Microsoft\\GameBar";
    d.registryWrites = {dword("HKCU", key, "AllowAutoGameMode", 0)};
    d.revertWrites = {dword("HKCU", key, "AllowAutoGameMode", 1)};
    c.push_back(std::move(d));
  }
  {
    auto d = entry("net_dns_cloudflare", C::Network, L::Medium, L::Low, false, kBalanced,
                   Only::None, false, "Set DNS to Cloudflare (1.1.1.1)",
                   "Sets primary DNS on active Ethernet adapter.",
                   "Faster DNS resolution for matchmaking endpoints.");
    d.powershell = dns_cloudflare_script();
    c.push_back(std::move(d));
  }
  return c;
}

std::optional<TweakDefinition> find_tweak(std::string_view id) {
  for (auto& d : tweak_catalog()) {
    if (d.id == id) return std::move(d);
  }
  return std::nullopt;
}

std::vector<std::string> bundle_members(std::string_view id) {
  if (id == "cs2_preset") return {"game_bar_off", "net_tcp_autotun_normal", "net_initial_rto"};
  if (id == "valorant_preset") return {"game_bar_off", "net_tcp_ecn_off", "timer_resolution"};
  if (id == "fortnite_preset") return {"power_min_processor_100", "game_bar_off"};
  return {};
}

bool has_profile_tag(const TweakDefinition& definition, ProfileTag tag) {
  return std::find(definition.profiles.begin(), definition.profiles.end(), tag) !=
         definition.profiles.end();
}

}  // namespace kelvra
