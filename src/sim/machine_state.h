#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvra::sim {

using Json = nlohmann::ordered_json;

// The simulated PC's folder: KELVRA_SIM_HOME, else
// ${XDG_STATE_HOME:-$HOME/.local/state}/kelvra/sim-pc.
std::filesystem::path sim_home();

// The profile a fresh machine is made from: KELVRA_SIM_PROFILE, else "amd-nvidia".
std::string sim_profile_name();

// The display language a fresh machine gets: KELVRA_SIM_LANGUAGE, else "en-US".
std::string sim_language_name();

// The display languages the simulated PC speaks.
const std::vector<std::string>& sim_languages();

// Runs `change` on machine.json under an exclusive file lock, creating the machine from its
// profile on first use. When `change` returns true the state is written back atomically.
void with_machine_state(const std::function<bool(Json&)>& change);

// Calls `read` with the state under the lock, without copying it.
void view_machine_state(const std::function<void(const Json&)>& read);

// A copy of the state, read under the lock.
Json read_machine_state();

// Replaces the machine with a fresh one made from `profile` (machine.json and its folder tree),
// speaking `language` (sim_language_name() when empty).
void reset_machine(const std::string& profile, const std::string& language = "");

}  // namespace kelvra::sim
