#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "platform/registry.h"

namespace kelvra {

enum class TweakCategory {
  PowerCpu,
  Gpu,
  LatencyTimers,
  Network,
  Input,
  ServicesBloat,
  Memory,
  Storage,
  Visuals,
  GameSpecific,
};

// Risk and impact share the three levels.
enum class TweakLevel { Low, Medium, High };

enum class ProfileTag { Competitive, Balanced, RestoreDefaults };

std::string_view category_text(TweakCategory category);
std::string_view level_text(TweakLevel level);
std::string_view profile_tag_text(ProfileTag tag);

// The enums are written as their texts.
inline Json json_value(TweakCategory category) {
  return std::string(category_text(category));
}
inline Json json_value(TweakLevel level) {
  return std::string(level_text(level));
}
inline Json json_value(ProfileTag tag) {
  return std::string(profile_tag_text(tag));
}

// How to tell from one registry value whether a tweak is in effect.
struct DetectRule {
  std::string hive;
  std::string path;
  std::string valueName;
  Json onValue;
};
KELVRA_RECORD(DetectRule, hive, path, valueName, onValue)

// One catalog entry. Entries whose mechanism is not generic (power plans, netsh, Defender,
// AppCompat, the timer service, bundles) carry only descriptive fields; the engine recognises
// them by id.
struct TweakDefinition {
  std::string id;
  std::string name;
  std::string description;
  std::string expectedBenefit;
  TweakCategory category = TweakCategory::PowerCpu;
  TweakLevel risk = TweakLevel::Low;
  TweakLevel impact = TweakLevel::Low;
  bool requiresReboot = false;
  std::vector<ProfileTag> profiles;
  bool intelOnly = false;
  bool amdOnly = false;
  bool nvidiaOnly = false;
  bool amdGpuOnly = false;
  bool guidanceOnly = false;
  std::vector<RegistryWrite> registryWrites;
  std::optional<std::string> powershell;
  std::vector<RegistryWrite> revertWrites;
  std::optional<DetectRule> detect;
};
KELVRA_RECORD(TweakDefinition, id, name, description, expectedBenefit, category, risk, impact,
              requiresReboot, profiles, intelOnly, amdOnly, nvidiaOnly, amdGpuOnly, guidanceOnly,
              registryWrites, powershell, revertWrites, detect)

// The 34 entries in catalog order, built afresh on every call.
std::vector<TweakDefinition> tweak_catalog();

// The entry whose id equals `id` exactly (case-sensitive).
std::optional<TweakDefinition> find_tweak(std::string_view id);

// The entries a bundle applies, in order; empty for an id that is not a bundle.
std::vector<std::string> bundle_members(std::string_view id);

bool has_profile_tag(const TweakDefinition& definition, ProfileTag tag);

// The multi-string Windows reads as "one paging file, size managed by the system".
inline constexpr const char* kSystemManagedPagingFiles = "?:\\pagefile.sys";
inline constexpr const char* kMemoryManagementKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

}  // namespace kelvra
