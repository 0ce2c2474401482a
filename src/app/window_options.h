#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvra {

// Start-up tries the one elevated relaunch only when the process is not elevated and
// KELVRA_ELEVATED_RETRY is not set to valid text (`retry_value` as the environment seam reads
// it: nullopt when unset or not valid Unicode).
bool should_relaunch_elevated(bool elevated, const std::optional<std::string>& retry_value);

// KELVRA_PORT: a port number from 1 to 65535, or nullopt for an ephemeral port. An error text
// in `error` for any other value.
std::optional<uint16_t> bridge_port_from(const std::optional<std::string>& value,
                                         std::string& error);

}  // namespace kelvra
