#include "hardware/core_topology.h"

#include <algorithm>

#include "platform/process_runner.h"
#include "platform/script_name.h"

namespace kelvra {

CoreTopology topology_from_cores(const std::vector<platform::ProcessorCore>& cores) {
  uint32_t highest = 0;
  for (const auto& core : cores) highest = std::max(highest, core.efficiency_class);
  CoreTopology topology;
  for (const auto& core : cores) {
    auto& list =
        core.efficiency_class == highest ? topology.performanceCores : topology.efficientCores;
    list.insert(list.end(), core.logical_processors.begin(), core.logical_processors.end());
  }
  std::sort(topology.performanceCores.begin(), topology.performanceCores.end());
  std::sort(topology.efficientCores.begin(), topology.efficientCores.end());
  topology.note =
      topology.efficientCores.empty()
          ? "Windows processor information: every core has the same efficiency class, so all " +
                std::to_string(topology.performanceCores.size()) +
                " logical processors are performance cores"
          : "Windows processor information: the " +
                std::to_string(topology.performanceCores.size()) +
                " logical processors of the cores with the highest efficiency class are "
                "performance cores";
  return topology;
}

std::string core_topology_script() {
  return named_script(
      "core-topology",
      "\n"
      "$phys = (Get-CimInstance Win32_Processor | Measure-Object -Property NumberOfCores "
      "-Sum).Sum\n"
      "$log = (Get-CimInstance Win32_ComputerSystem).NumberOfLogicalProcessors\n"
      "$perf = @()\n"
      "$eff = @()\n"
      "try {\n"
      "  $sets = Get-CimInstance -Namespace root/cimv2 -ClassName Win32_Processor "
      "-ErrorAction Stop\n"
      "} catch {}\n"
      "# Intel hybrid hint: use first physical core count logical CPUs as P-cores when log > "
      "phys\n"
      "$pCount = [int]([Math]::Min($phys, $log))\n"
      "0..($log-1) | ForEach-Object {\n"
      "  if ($_ -lt $pCount) { $perf += $_ } else { $eff += $_ }\n"
      "}\n"
      "@{ performanceCores = $perf; efficientCores = $eff; note = \"Heuristic P-core set: "
      "first $pCount logical CPUs (hybrid WMI limited)\" } | ConvertTo-Json -Compress\n");
}

Result<CoreTopology> get_core_topology() {
  auto cores = platform::processor_cores();
  if (cores && !cores->empty()) return topology_from_cores(*cores);
  auto json = run_powershell_json(core_topology_script());
  if (!json) return json.error();
  try {
    return read_record<CoreTopology>(*json);
  } catch (const nlohmann::json::exception& e) {
    return AppError::json(json_error_text(e));
  }
}

uint64_t affinity_mask(const std::vector<uint32_t>& logical_processors) {
  uint64_t mask = 0;
  for (uint32_t n : logical_processors) mask |= uint64_t{1} << (n % 64);
  return mask;
}

}  // namespace kelvra
