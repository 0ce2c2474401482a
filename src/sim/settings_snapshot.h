#pragma once

#include <string>

#include "sim/machine_state.h"

namespace kelvra::sim {

// The machine's settings: every registry value by its full name (a key left without values is no
// setting), power schemes with their stored indexes, TCP globals, the boot entry, Defender,
// AppCompat layers (registry values), network adapters and GPU limits. Processes, restore points
// and logs are not settings.
Json machine_settings(const Json& state);

// One line "path: before -> now" per difference of two settings documents, "(absent)" for a side
// without the member; empty when they are the same. Objects are compared member by member,
// anything else as a whole.
std::string settings_differences(const Json& before, const Json& now);

}  // namespace kelvra::sim
