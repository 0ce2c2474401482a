#include "sim/profiles.h"

#include <stdexcept>

namespace kelvra::sim {

std::vector<std::string> profile_names() { return {"amd-nvidia"}; }

Json build_machine_from_profile(const std::string& profile, const std::filesystem::path&) {
  if (profile != "amd-nvidia") throw std::runtime_error("unknown profile: " + profile);
  Json state;
  state["profile"] = profile;
  state["elevated"] = true;
  state["registry"] = Json::object();
  return state;
}

}  // namespace kelvra::sim
