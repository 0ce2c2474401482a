#pragma once

#include <string>
#include <vector>

namespace kelvra::sim {

// A machine profile compiled into the build from src/sim/profiles/{name}.json.
struct EmbeddedProfile {
  std::string name;
  std::string json;
};

// Every shipped profile, sorted by name.
const std::vector<EmbeddedProfile>& embedded_profiles();

}  // namespace kelvra::sim
