#pragma once

#include <string>

#include "sim/registry_store.h"

namespace kelvra::sim {

// The boot configuration store as Windows mounts it in the registry: an object key per entry,
// an "Element" value per element type. The boot manager's default object element names the loader
// entry; the loader's UsePlatformTick element is a one-byte boolean. Only administrators may open
// the store, in the registry as through bcdedit.
inline constexpr const char* kBcdStoreKey = "BCD00000000";
inline constexpr const char* kBootManagerKey =
    "BCD00000000\\Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
inline constexpr const char* kBootLoaderGuid = "{6f0bd2a5-5c1e-11ee-8c99-0242ac120002}";
inline constexpr const char* kDefaultObjectElement = "\\Elements\\23000003";
inline constexpr const char* kUsePlatformTickElement = "\\Elements\\26000092";

inline std::string boot_loader_key() {
  return std::string(kBcdStoreKey) + "\\Objects\\" + kBootLoaderGuid;
}

inline void fill_boot_configuration(Json& state) {
  sim_set_value(state, "HKLM", std::string(kBootManagerKey) + kDefaultObjectElement, "Element",
                sim_string(kBootLoaderGuid));
  sim_create_key(state, "HKLM", boot_loader_key() + "\\Elements");
}

// Whether the loader entry has useplatformtick set to yes.
inline bool sim_uses_platform_tick(const Json& state) {
  auto value = sim_get_value(state, "HKLM", boot_loader_key() + kUsePlatformTickElement, "Element");
  return value && !value->bytes.empty() && value->bytes[0] != 0;
}

}  // namespace kelvra::sim
