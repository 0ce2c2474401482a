#include <cstdlib>

#include "sim/sim_build_config.h"
#include "sim/tool_folder.h"

namespace kelvra::sim {

std::filesystem::path sim_executable() {
  const char* configured = std::getenv("KELVRA_SIM_EXE");
  if (configured && *configured) return configured;
  return kSimExecutableBuilt;
}

}  // namespace kelvra::sim
