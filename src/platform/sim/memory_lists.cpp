#include "platform/memory_lists.h"

#include "sim/machine_state.h"
#include "sim/processes.h"

namespace kelvra::platform {

// The simulated PC counts its purges; like Windows it refuses a token that is not elevated, which
// lacks the privilege the command needs.
bool purge_standby_list(std::string* error) {
  bool purged = false;
  try {
    sim::with_machine_state([&](sim::Json& state) {
      if (!sim::sim_elevated(state)) return false;
      state["standbyListCleared"] = state.value("standbyListCleared", 0) + 1;
      purged = true;
      return true;
    });
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  if (!purged && error)
    *error = "Not all privileges or groups referenced are assigned to the caller.";
  return purged;
}

}  // namespace kelvra::platform
