#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::platform {

// Makes every later load of a system library by name search the system folder only, never the
// executable's own folder, which may be one the user (or a download) can put files into. Called
// first in `main`: the libraries that are not loaded at start are loaded on first use. Nothing to
// do where the simulated PC answers for Windows.
void restrict_library_search();

// The per-user local application-data folder (Windows' LocalAppData known folder; elsewhere
// ${XDG_DATA_HOME:-$HOME/.local/share}). nullopt when it cannot be resolved.
std::optional<std::filesystem::path> local_app_data_folder();

// An environment variable of this process as UTF-8 (on Windows read as UTF-16 and converted, so
// a value outside the ANSI code page reads as written). nullopt when it is unset or its value is
// not valid Unicode.
std::optional<std::string> environment_variable(const std::string& name);

// True on hosts where the simulated Windows PC answers for Windows (reports are demo data).
bool is_simulated_pc();

// The user's temporary folder.
std::filesystem::path temp_folder();

// Whether the current process runs with administrator rights. Any failure counts as not elevated.
bool is_elevated();

// Whether the current process runs as LocalSystem (S-1-5-18), as Intune's and Configuration
// Manager's scripts do: its HKCU is then the system account's own hive, no user's. Any failure
// counts as not.
bool runs_as_local_system();

// The text with each %NAME% of the environment replaced by its value, as Windows expands a
// REG_EXPAND_SZ value ("%SystemDrive%\Users\Default"); a name that is not set stays as written.
std::string expand_environment_text(const std::string& text);

// Starts an elevated copy of this executable with the "runas" verb, no arguments, in the
// executable's folder, after setting KELVRA_ELEVATED_RETRY=1 in this process's environment.
// true: a copy was started; false: this process is already elevated. An error text otherwise.
struct RelaunchResult {
  bool started = false;
  std::string error;  // empty on success
};
RelaunchResult relaunch_elevated();

// Full path of the running executable, or nullopt with the system's error text in `error`.
std::optional<std::filesystem::path> executable_path(std::string* error = nullptr);

// The process's command-line arguments as UTF-8, the program path first. Windows reads them from
// the wide command line, since `argv` there is in the system code page.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Sets the affinity mask of the process `pid` when its image is still `image_name` (the file
// name, compared without ASCII letter case): a process id freed and given to another program is
// left alone. Returns false on any failure.
bool set_process_affinity(uint32_t pid, std::string_view image_name, uint64_t mask);

// The mask of every logical processor a process may run on; 0 when it cannot be read.
uint64_t system_affinity_mask();

// One physical core: its efficiency class (a higher class is faster and less efficient; every core
// has class 0 on a processor whose cores are all alike) and its logical processors, numbered
// group * 64 + bit.
struct ProcessorCore {
  uint32_t efficiency_class = 0;
  std::vector<uint32_t> logical_processors;
};

// The processor's cores as the system describes them; nullopt with the system's error text in
// `error` when the query fails.
std::optional<std::vector<ProcessorCore>> processor_cores(std::string* error = nullptr);

// A process running now and the file name of its image ("cs2.exe").
struct RunningProcess {
  uint32_t pid = 0;
  std::string image_name;
};

// The processes running now, read in this process without starting any other; empty when the
// list cannot be read.
std::vector<RunningProcess> running_processes();

// Requests a system timer resolution in 100 ns units from this process (NtSetTimerResolution);
// `set` false releases the request. Returns the resolution now in effect, or nullopt on failure.
std::optional<uint32_t> request_timer_resolution(uint32_t resolution_100ns, bool set);

}  // namespace kelvra::platform
