#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record.h"
#include "core/result.h"
#include "platform/system.h"

namespace kelvra {

// The split of the logical processors into performance and efficiency cores.
struct CoreTopology {
  std::vector<uint32_t> performanceCores;
  std::vector<uint32_t> efficientCores;
  std::string note;
};
KELVRA_RECORD(CoreTopology, performanceCores, efficientCores, note)

// The split by efficiency class: the logical processors of the cores with the highest class are
// performance cores; when every core shares one class, every logical processor is.
CoreTopology topology_from_cores(const std::vector<platform::ProcessorCore>& cores);

// The PowerShell estimate used when the system's processor information cannot be read: the first
// (physical core count) logical processors are taken as performance cores.
std::string core_topology_script();

// The system's processor information, else the script's estimate; the runner's or the JSON
// reader's error when neither answers.
Result<CoreTopology> get_core_topology();

// Bit (n mod 64) for every logical processor n.
uint64_t affinity_mask(const std::vector<uint32_t>& logical_processors);

}  // namespace kelvra
