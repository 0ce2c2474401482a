#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system.h"
#include "sim/processes.h"

extern char** environ;

namespace kelvra::platform {
namespace {

// Set in the environment of the copy that an accepted "runas" starts on the simulated PC.
constexpr const char* kSimElevatedVariable = "KELVRA_SIM_ELEVATED";

// The environment of the elevated copy: this process's, with the elevated marker set.
std::vector<std::string> elevated_environment() {
  std::string prefix = std::string(kSimElevatedVariable) + "=";
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) entries.emplace_back(*entry);
  }
  entries.push_back(prefix + "1");
  return entries;
}

// Starts `program` without arguments in `folder`, detached from this process (a grandchild that
// init adopts, so nothing is left to reap). Returns the error text of a failed start.
std::string start_elevated_copy(const std::filesystem::path& program,
                                const std::filesystem::path& folder) {
  if (::access(program.c_str(), X_OK) != 0) return std::strerror(errno);
  std::string program_text = program.string();
  std::string folder_text = folder.string();
  std::vector<std::string> env_storage = elevated_environment();
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* argv[] = {program_text.data(), nullptr};

  // Only async-signal-safe calls between fork and exec.
  pid_t child = ::fork();
  if (child < 0) return std::strerror(errno);
  if (child == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    if (!folder_text.empty() && ::chdir(folder_text.c_str()) != 0) ::_exit(127);
    int null_input = ::open("/dev/null", O_RDONLY);
    if (null_input >= 0) ::dup2(null_input, 0);
    // Like a "runas" start on Windows, the copy inherits no handles beyond the standard ones.
    if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execve(program_text.c_str(), argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return {};
}

}  // namespace

void restrict_library_search() {}

bool is_elevated() {
  bool elevated = false;
  try {
    sim::with_machine_state([&](sim::Json& state) {
      elevated = sim::sim_elevated(state);
      return false;
    });
  } catch (const std::exception&) {
    return false;  // an unreadable machine counts as not elevated, like an unreadable token
  }
  return elevated;
}

bool runs_as_local_system() {
  return sim::sim_local_system();
}

// The simulated PC's Windows is on C:.
std::string expand_environment_text(const std::string& text) {
  static const std::pair<std::string_view, std::string_view> kVariables[] = {
      {"%SYSTEMDRIVE%", "C:"}, {"%SYSTEMROOT%", "C:\\Windows"}, {"%WINDIR%", "C:\\Windows"}};
  std::string expanded;
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (const auto& [name, value] : kVariables) {
      if (text.size() - i >= name.size() &&
          std::equal(name.begin(), name.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                     [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); })) {
        expanded += value;
        i += name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) expanded += text[i++];
  }
  return expanded;
}

std::optional<std::filesystem::path> executable_path(std::string* error) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    if (error) *error = ec.message();
    return std::nullopt;
  }
  return path;
}

RelaunchResult relaunch_elevated() {
  if (is_elevated()) return {};
  std::string error;
  auto program = executable_path(&error);
  if (!program) return {false, error};
  ::setenv("KELVRA_ELEVATED_RETRY", "1", 1);

  std::string consent;
  try {
    sim::with_machine_state([&](sim::Json& state) {
      consent = state.value("consent", "accept");
      return false;
    });
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
  // Declining the consent prompt is what ShellExecute reports as SE_ERR_ACCESSDENIED.
  if (consent != "accept") return {false, "ShellExecute runas failed (code 5)"};
  error = start_elevated_copy(*program, program->parent_path());
  if (!error.empty()) return {false, error};
  return {true, {}};
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

namespace {

bool same_image_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool set_process_affinity(uint32_t pid, std::string_view image_name, uint64_t mask) {
  if (mask == 0) return false;
  bool found = false;
  try {
    sim::with_machine_state([&](sim::Json& state) {
      auto processes = state.find("processes");
      if (processes == state.end() || !processes->is_array()) return false;
      bool changed = false;
      for (auto& process : *processes) {
        if (process.value("pid", 0u) == pid &&
            same_image_name(process.value("name", ""), image_name)) {
          found = true;
          // The watcher sets the same mask on every pass; only a change is written.
          if (process.value("affinityMask", uint64_t{0}) != mask) {
            process["affinityMask"] = mask;
            changed = true;
          }
        }
      }
      return changed;
    });
  } catch (const std::exception&) {
    return false;
  }
  return found;
}

uint64_t system_affinity_mask() {
  uint32_t count = 0;
  try {
    sim::view_machine_state([&](const sim::Json& state) {
      count = state.at("wmi").at("processor").value("NumberOfLogicalProcessors", 0u);
    });
  } catch (const std::exception&) {
    return 0;
  }
  return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

// The machine's "cpuTopology" lists its kinds of core in numbering order, each as a count of cores,
// their threads and their efficiency class; a machine without one cannot answer the query.
std::optional<std::vector<ProcessorCore>> processor_cores(std::string* error) {
  std::vector<ProcessorCore> cores;
  try {
    sim::Json kinds = sim::read_machine_state().value("cpuTopology", sim::Json());
    if (!kinds.is_array()) {
      if (error) *error = "The request is not supported.";
      return std::nullopt;
    }
    uint32_t next = 0;
    for (const auto& kind : kinds) {
      for (uint32_t core = 0; core < kind.value("cores", 0u); ++core) {
        ProcessorCore& added = cores.emplace_back();
        added.efficiency_class = kind.value("efficiencyClass", 0u);
        for (uint32_t thread = 0; thread < kind.value("threadsPerCore", 1u); ++thread) {
          added.logical_processors.push_back(next++);
        }
      }
    }
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  return cores;
}

std::vector<RunningProcess> running_processes() {
  std::vector<RunningProcess> processes;
  try {
    sim::view_machine_state([&](const sim::Json& state) {
      auto listed = state.find("processes");
      if (listed == state.end() || !listed->is_array()) return;
      for (const auto& process : *listed) {
        processes.push_back({process.value("pid", 0u), process.value("name", "")});
      }
    });
  } catch (const std::exception&) {
    processes.clear();
  }
  return processes;
}

std::optional<uint32_t> request_timer_resolution(uint32_t resolution_100ns, bool set) {
  uint32_t pid = static_cast<uint32_t>(::getpid());
  uint32_t resolution = 0;
  try {
    sim::with_machine_state([&](sim::Json& state) {
      sim::Json& timer = state["timer"];
      if (!timer.is_object()) timer = sim::Json::object();
      sim::Json& requests = timer["requests"];
      if (!requests.is_array()) requests = sim::Json::array();
      requests.erase(std::remove_if(requests.begin(), requests.end(),
                                    [&](const sim::Json& r) { return r.value("pid", 0u) == pid; }),
                     requests.end());
      int64_t now = sim::sim_now_ms();
      if (set) {
        requests.push_back(
            {{"pid", pid}, {"resolution100ns", resolution_100ns}, {"renewedAtMs", now}});
      }
      resolution = sim::sim_timer_resolution(state, now);
      return true;
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return resolution;
}

}  // namespace kelvra::platform
