#pragma once

#include "sim/machine_state.h"

namespace kelvra::platform {

// Set in the environment of the copy that an accepted "runas" starts on the simulated PC.
inline constexpr const char* kSimElevatedVariable = "KELVRA_SIM_ELEVATED";

// Whether this process runs elevated on the simulated PC: the machine runs everything elevated,
// or this process is the copy an accepted "runas" started.
bool sim_process_elevated(const sim::Json& state);

}  // namespace kelvra::platform
