#include "sim/machine_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "sim/profiles.h"

namespace kelvra::sim {
namespace fs = std::filesystem;

namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Holds the exclusive lock on the machine's lock file for its lifetime.
class MachineLock {
 public:
  explicit MachineLock(const fs::path& home) {
    fs::create_directories(home);
    fd_ = ::open((home / "machine.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
      throw std::runtime_error("kelvra-sim: cannot lock " + (home / "machine.lock").string());
    }
  }
  ~MachineLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  int fd_ = -1;
};

void save_state(const fs::path& home, const Json& state) {
  std::string error = platform::write_file_atomic(home / "machine.json", state.dump(2));
  if (!error.empty()) throw std::runtime_error("kelvra-sim: cannot write machine.json: " + error);
}

Json load_or_create(const fs::path& home) {
  fs::path file = home / "machine.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    Json state = build_machine_from_profile(sim_profile_name(), home);
    save_state(home, state);
    return state;
  }
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

}  // namespace

fs::path sim_home() {
  std::string home = env_or_empty("KELVRA_SIM_HOME");
  if (!home.empty()) return home;
  std::string state = env_or_empty("XDG_STATE_HOME");
  if (state.empty()) state = env_or_empty("HOME") + "/.local/state";
  return fs::path(state) / "kelvra" / "sim-pc";
}

std::string sim_profile_name() {
  std::string profile = env_or_empty("KELVRA_SIM_PROFILE");
  return profile.empty() ? "amd-nvidia" : profile;
}

void with_machine_state(const std::function<bool(Json&)>& change) {
  fs::path home = sim_home();
  MachineLock lock(home);
  Json state = load_or_create(home);
  if (change(state)) save_state(home, state);
}

Json read_machine_state() {
  Json copy;
  with_machine_state([&](Json& state) {
    copy = state;
    return false;
  });
  return copy;
}

void reset_machine(const std::string& profile) {
  fs::path home = sim_home();
  MachineLock lock(home);
  // Only what a machine consists of is removed: a KELVRA_SIM_HOME pointed at a folder with other
  // files in it must never lose them.
  for (const auto& entry : fs::directory_iterator(home)) {
    std::string name = entry.path().filename().string();
    bool machine_part = name == "machine.json" || name == "bin" || name == "PresentMon" ||
                        name.rfind("drive_", 0) == 0 || name.rfind("machine.json.", 0) == 0;
    if (machine_part) fs::remove_all(entry.path());
  }
  save_state(home, build_machine_from_profile(profile, home));
}

}  // namespace kelvra::sim
