#include "sim/machine_state.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "platform/read_file.h"
#include "sim/host.h"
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
  explicit MachineLock(const fs::path& home) : lock_(lock_file(home)) {}

 private:
  static fs::path lock_file(const fs::path& home) {
    fs::create_directories(home);
    return home / "machine.lock";
  }

  HostFileLock lock_;
};

// The last machine.json this process read or wrote, parsed. A look whose bytes equal the cached
// text reuses the parse: the watcher and the tools read the whole machine many times a second,
// and comparing the bytes cannot go stale the way a file time or size could.
struct ParsedMachine {
  fs::path file;
  std::string text;
  Json state;
};

class MachineCache {
 public:
  // Calls `use` with the state whose text is `text`, parsing it only when it changed.
  template <typename Use>
  void with_state(const fs::path& file, std::string text, Use use) {
    std::lock_guard guard(mutex_);
    if (!parsed_ || parsed_->file != file || parsed_->text != text) {
      Json state = Json::parse(text);
      parsed_ = ParsedMachine{file, std::move(text), std::move(state)};
    }
    use(parsed_->state);
  }

  void remember(const fs::path& file, std::string text, Json state) {
    std::lock_guard guard(mutex_);
    parsed_ = ParsedMachine{file, std::move(text), std::move(state)};
  }

 private:
  std::mutex mutex_;
  std::optional<ParsedMachine> parsed_;
};

MachineCache& machine_cache() {
  static MachineCache cache;
  return cache;
}

void save_state(const fs::path& home, Json state) {
  fs::path file = home / "machine.json";
  std::string text = state.dump(2);
  std::string error = platform::write_file_atomic(file, text);
  if (!error.empty()) throw std::runtime_error("kelvra-sim: cannot write machine.json: " + error);
  machine_cache().remember(file, std::move(text), std::move(state));
}

// Calls `use` with the machine's state, made from its profile when there is none yet. Call with
// the machine lock held.
template <typename Use>
void with_loaded_state(const fs::path& home, Use use) {
  fs::path file = home / "machine.json";
  platform::FileContents contents = platform::read_file(file);
  if (!contents.opened) {
    Json state = build_machine_from_profile(sim_profile_name(), sim_language_name(), home);
    save_state(home, state);
    use(state);
    return;
  }
  if (!contents.error.empty()) {
    throw std::runtime_error("kelvra-sim: cannot read machine.json: " + contents.error);
  }
  machine_cache().with_state(file, std::move(contents.bytes), use);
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

std::string sim_language_name() {
  std::string language = env_or_empty("KELVRA_SIM_LANGUAGE");
  return language.empty() ? "en-US" : language;
}

const std::vector<std::string>& sim_languages() {
  static const std::vector<std::string> languages = {"en-US", "de-DE", "fr-FR",
                                                     "ru-RU", "zh-CN", "ja-JP"};
  return languages;
}

void with_machine_state(const std::function<bool(Json&)>& change) {
  fs::path home = sim_home();
  MachineLock lock(home);
  Json state;
  with_loaded_state(home, [&](const Json& loaded) { state = loaded; });
  if (change(state)) save_state(home, std::move(state));
}

void view_machine_state(const std::function<void(const Json&)>& read) {
  fs::path home = sim_home();
  MachineLock lock(home);
  with_loaded_state(home, read);
}

Json read_machine_state() {
  Json copy;
  view_machine_state([&](const Json& state) { copy = state; });
  return copy;
}

void reset_machine(const std::string& profile, const std::string& language) {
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
  save_state(home, build_machine_from_profile(
                       profile, language.empty() ? sim_language_name() : language, home));
}

}  // namespace kelvra::sim
