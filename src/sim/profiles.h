#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sim/machine_state.h"

namespace kelvra::sim {

// Names of the shipped machine profiles.
std::vector<std::string> profile_names();

// A fresh machine state for `profile`; also lays out its folder tree (the Steam install) under
// `home`. Throws std::runtime_error for an unknown profile.
Json build_machine_from_profile(const std::string& profile, const std::string& language,
                                const std::filesystem::path& home);

}  // namespace kelvra::sim
