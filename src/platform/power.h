#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace kelvra {

// Windows' power schemes, read and changed in this process through the power management API, so
// nothing depends on the display language a tool would print in. GUIDs are lower-case text.

// Which index of a setting: on mains power or on battery.
enum class PowerSource { ac, dc };

Result<std::string> power_active_scheme();
Status power_set_active_scheme(const std::string& scheme);
Result<std::vector<std::string>> power_list_schemes();
// Copies `source` into a new scheme and answers the new scheme's GUID. With `destination` the
// copy is asked to carry that GUID (the answer says which one it got).
Result<std::string> power_duplicate_scheme(const std::string& source,
                                           const std::optional<std::string>& destination = {});
Status power_delete_scheme(const std::string& scheme);
// nullopt when the scheme has no such setting.
Result<std::optional<uint32_t>> power_read_index(const std::string& scheme,
                                                 const std::string& subgroup,
                                                 const std::string& setting, PowerSource source);
Status power_write_index(const std::string& scheme, const std::string& subgroup,
                         const std::string& setting, PowerSource source, uint32_t value);

}  // namespace kelvra
