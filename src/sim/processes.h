#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/host.h"
#include "sim/machine_state.h"

namespace kelvra::sim {

// Wall-clock milliseconds since the Unix epoch.
int64_t sim_now_ms();

// KELVRA_SIM_TIME_SCALE: wall seconds per simulated second (default 1; 0.01 makes a 45-second
// capture take 0.45 s).
double sim_time_scale();

// Simulated processes live only in the state's "processes" list; their ids are handed out from
// "nextPid" so they never collide with each other.
uint32_t sim_start_process(Json& state, const std::string& name, const std::string& path);
std::vector<uint32_t> sim_process_ids(const Json& state, const std::string& name);
// Ends every process named `name` (case-insensitive, with or without ".exe"); their ids.
std::vector<uint32_t> sim_end_processes(Json& state, const std::string& name);
bool sim_process_alive(const Json& state, uint32_t pid);

// Whether a process started here runs with administrator rights: the machine runs everything
// elevated, or it descends from a copy that an accepted "runas" started (KELVRA_SIM_ELEVATED=1).
bool sim_elevated(const Json& state);

// A process started with KELVRA_SIM_ACCOUNT=SYSTEM runs as LocalSystem, as a fleet tool's script
// does: elevated, and with the system account's own hive as its HKCU.
bool sim_local_system();

// The system account's own hive in the simulated registry.
inline constexpr const char* kSimSystemHive = "HKU\\S-1-5-18";

// The timer resolution in effect: the host's where it has one of its own (Windows), else the
// finest request that still counts (its process lives and renewed it within the last 5 seconds),
// never finer than the machine's finest, else the default.
uint32_t sim_timer_resolution(const Json& state, int64_t now_ms);

// The simulated user's temporary folder (what $env:TEMP names on the simulated PC).
std::filesystem::path sim_user_temp_folder(const std::filesystem::path& home);

}  // namespace kelvra::sim
