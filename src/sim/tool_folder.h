#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sim/host.h"

namespace kelvra::sim {

// The tools a bare program name may resolve to on the simulated PC.
const std::vector<std::string>& sim_tool_names();

// The simulated PC's tool folder (sim_home()/bin) with one link per tool to the kelvra-sim
// executable, created when missing; `KELVRA_SIM_POWERSHELL` names another program to link as
// powershell. Tools the machine lacks (nvidia-smi without an NVIDIA GPU) get no link.
std::filesystem::path sim_tool_folder();

}  // namespace kelvra::sim
