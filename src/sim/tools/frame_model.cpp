#include "sim/tools/frame_model.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "sim/power_state.h"
#include "sim/processes.h"
#include "sim/registry_store.h"
#include "sim/tools/tool.h"

namespace kelvra::sim {
namespace {

constexpr const char* kMinProcessorState = "893dee8e-2bef-41e0-89c6-b55d0929964c";

// The index in effect counts, not the stored one: a written index makes no difference to the game
// until its scheme is set active again.
bool min_processor_state_full(const Json& state) {
  return sim_effective_power_index(state, kMinProcessorState, "ac").value_or(0) >= 100;
}

bool game_bar_off(const Json& state) {
  auto value = sim_get_value(state, "HKCU", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR",
                             "GameBarEnabled");
  return value && sim_value_dword(*value) == 0u;
}

bool defender_excludes_cs2(const Json& state) {
  std::string cs2 = lower_text(state["steam"].value("cs2Exe", ""));
  if (cs2.empty()) return false;
  for (const auto& path : state["defender"]["exclusionPaths"]) {
    std::string excluded = lower_text(path.get<std::string>());
    if (!excluded.empty() && cs2.rfind(excluded, 0) == 0) return true;
  }
  return false;
}

bool cs2_layer_set(const Json& state) {
  std::string cs2 = state["steam"].value("cs2Exe", "");
  if (cs2.empty()) return false;
  auto value =
      sim_get_value(state, "HKCU",
                    "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", cs2);
  auto text = value ? sim_value_string(*value) : std::nullopt;
  return text && text->find("DISABLEDXMAXIMIZEDWINDOWEDMODE") != std::string::npos;
}

// A standard normal deviate from two uniform ones (Box-Muller), the same on every platform.
double standard_normal(uint64_t seed, uint64_t capture) {
  std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + capture);
  auto uniform = [&] { return (static_cast<double>(random() >> 11) + 0.5) / 9007199254740992.0; };
  const double u1 = uniform(), u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

}  // namespace

CaptureVariation capture_variation(const Json& state) {
  const Json& profile = state["cs2"]["frameModel"];
  return {profile.value("captureSpread", 0.0), profile.value("driftPerHour", 0.0),
          profile.value("seed", uint64_t{0})};
}

double capture_fps_factor(const CaptureVariation& variation, uint64_t capture,
                          double hours_played) {
  const double factor = (1.0 + variation.driftPerHour * hours_played) *
                        (1.0 + variation.captureSpread * standard_normal(variation.seed, capture));
  return std::max(factor, 0.05);
}

FrameModel effective_frame_model(const Json& state) {
  const Json& profile = state["cs2"]["frameModel"];
  FrameModel model{profile.value("baseFrameMs", 3.0),
                   profile.value("noiseMs", 0.3),
                   profile.value("spikeEvery", 400),
                   profile.value("spikeMs", 9.0),
                   {}};
  if (state["memory"].value("profileEnabled", false)) {
    model.base_ms *= 0.95;
    model.effects.push_back("memory profile");
  }
  const bool processor_full = min_processor_state_full(state);
  const bool timer_fine = sim_timer_resolution(state, sim_now_ms()) <= 10000;
  if (processor_full) {
    model.base_ms *= 0.98;
    model.effects.push_back("minimum processor state 100%");
  }
  if (cs2_layer_set(state)) {
    model.base_ms *= 0.99;
    model.effects.push_back("fullscreen optimizations off for cs2.exe");
  }
  if (timer_fine) {
    model.noise_ms *= 0.8;
    model.effects.push_back("timer resolution 1 ms or finer");
  }
  // The two act together: a fine timer shortens frames only while the processor never idles down.
  if (timer_fine && processor_full) {
    model.base_ms *= 0.985;
    model.effects.push_back("timer resolution with minimum processor state 100%");
  }
  if (game_bar_off(state)) {
    model.base_ms *= 0.97;
    model.spike_every = model.spike_every * 5 / 4;
    model.effects.push_back("Game Bar off");
  }
  if (defender_excludes_cs2(state)) {
    model.spike_ms *= 0.7;
    model.effects.push_back("Defender exclusion for CS2");
  }
  return model;
}

}  // namespace kelvra::sim
