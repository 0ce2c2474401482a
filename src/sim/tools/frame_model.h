#pragma once

#include <string>
#include <vector>

#include "sim/machine_state.h"

namespace kelvra::sim {

// CS2's frame times on the simulated PC: a base frame time with noise and a periodic hitch.
struct FrameModel {
  double base_ms = 3.0;
  double noise_ms = 0.3;
  int spike_every = 400;
  double spike_ms = 9.0;
  std::vector<std::string> effects;  // the tweaks that changed the profile's model
};

// The profile's model with the effects of the machine's current settings (README.md lists them).
FrameModel effective_frame_model(const Json& state);

}  // namespace kelvra::sim
