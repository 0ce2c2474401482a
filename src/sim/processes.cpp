#include "sim/processes.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "sim/host.h"

namespace kelvra::sim {
namespace {

constexpr int64_t kTimerRequestLifetimeMs = 5000;

std::string base_name(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
    name.resize(name.size() - 4);
  return name;
}

}  // namespace

int64_t sim_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

double sim_time_scale() {
  const char* text = std::getenv("KELVRA_SIM_TIME_SCALE");
  if (!text || !*text) return 1.0;
  char* end = nullptr;
  double value = std::strtod(text, &end);
  return (end && *end == '\0' && value > 0) ? value : 1.0;
}

uint32_t sim_start_process(Json& state, const std::string& name, const std::string& path) {
  uint32_t pid = state.value("nextPid", 4200u);
  state["nextPid"] = pid + 4;  // Windows process ids are multiples of four
  if (!state.contains("processes")) state["processes"] = Json::array();
  state["processes"].push_back(
      {{"pid", pid}, {"name", name}, {"path", path}, {"startedAtMs", sim_now_ms()}});
  return pid;
}

std::vector<uint32_t> sim_process_ids(const Json& state, const std::string& name) {
  std::vector<uint32_t> ids;
  std::string wanted = base_name(name);
  for (const auto& process : state.value("processes", Json::array())) {
    if (base_name(process.value("name", "")) == wanted) ids.push_back(process.value("pid", 0u));
  }
  return ids;
}

std::vector<uint32_t> sim_end_processes(Json& state, const std::string& name) {
  std::vector<uint32_t> ended = sim_process_ids(state, name);
  if (ended.empty()) return ended;
  std::string wanted = base_name(name);
  Json kept = Json::array();
  for (const auto& process : state["processes"]) {
    if (base_name(process.value("name", "")) != wanted) kept.push_back(process);
  }
  state["processes"] = kept;
  return ended;
}

bool sim_process_alive(const Json& state, uint32_t pid) {
  for (const auto& process : state.value("processes", Json::array())) {
    if (process.value("pid", 0u) == pid) return true;
  }
  // A request made through the seam carries the host id of the requesting process.
  return host_process_alive(pid);
}

bool sim_local_system() {
  const char* account = std::getenv("KELVRA_SIM_ACCOUNT");
  return account && std::string(account) == "SYSTEM";
}

bool sim_elevated(const Json& state) {
  const char* marker = std::getenv("KELVRA_SIM_ELEVATED");
  if ((marker && std::string(marker) == "1") || sim_local_system()) return true;
  return state.value("elevated", false);
}

uint32_t sim_timer_resolution(const Json& state, int64_t now_ms) {
  if (auto host = host_timer_resolution()) return *host;
  const Json timer = state.value("timer", Json::object());
  uint32_t fallback = timer.value("defaultResolution100ns", 156250u);
  uint32_t finest = timer.value("finestResolution100ns", 5000u);
  uint32_t current = fallback;
  for (const auto& request : timer.value("requests", Json::array())) {
    int64_t renewed = request.value("renewedAtMs", int64_t{0});
    if (now_ms - renewed > kTimerRequestLifetimeMs) continue;
    if (!sim_process_alive(state, request.value("pid", 0u))) continue;
    current = std::min(current, std::max(finest, request.value("resolution100ns", fallback)));
  }
  return current;
}

std::filesystem::path sim_user_temp_folder(const std::filesystem::path& home) {
  return sim_drive_folder(home, 'c') / "Users" / "Player" / "AppData" / "Local" / "Temp";
}

}  // namespace kelvra::sim
