#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::platform {

struct ProcessOutput {
  uint32_t exit_code = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// How long a run may take; nullopt waits for the program however long it takes.
using TimeLimit = std::optional<std::chrono::milliseconds>;

enum class SpawnResult { Finished, StartFailed, TimedOut };

// Starts `program` hidden with `args` as separate arguments (never through a shell), empty
// standard input, both output pipes drained while it runs, and waits for it to end.
// On Windows the system tools are resolved in the system folder; on other hosts bare names are
// resolved in the simulated PC's tool folder only. On a start failure puts the operating
// system's error text into `error`. Past `limit` the program and every process it started are
// killed and the run is TimedOut; `output` then holds what they wrote until then.
SpawnResult spawn_and_capture(const std::string& program, const std::vector<std::string>& args,
                              ProcessOutput& output, std::string& error, TimeLimit limit = {});

// A program kept running with a pipe to its standard input and one from its standard output
// (the PowerShell host). Both pipes are anonymous and inherited by that program alone; its
// standard error goes to the null device. Like every run it belongs to Kelvra's job and is ended
// with everything it started.
struct PipedProcess {
  uint64_t process = 0;  // platform-specific; 0 when not started
  uint64_t input = 0;
  uint64_t output = 0;
  uint64_t group = 0;  // the job (Windows) or process group it was started in
  uint32_t pid = 0;
};

// What starting `program` now would start: its resolved file and, on other hosts, the simulated PC
// it would act on (the environment's KELVRA_ variables). A kept-running program is used again
// only while this stays the same.
std::string program_identity(const std::string& program);

// Starts `program` as start_detached resolves it; on failure a process with process 0 and the
// error text in `error`.
PipedProcess start_piped(const std::string& program, const std::vector<std::string>& args,
                         std::string& error);

// Writes all of `bytes` to its standard input; false when it no longer reads them.
bool write_piped(const PipedProcess& process, std::string_view bytes);

enum class PipedRead { Data, Ended, TimedOut };

// Appends what its standard output has ready to `sink`, waiting for some until `deadline`
// (without one, however long it takes). Ended once the output is closed.
PipedRead read_piped(const PipedProcess& process, std::string& sink,
                     const std::optional<std::chrono::steady_clock::time_point>& deadline);

// Closes its standard input and lets it end by itself, killing it with everything it started when
// it has not within `grace`; waits until it has gone and releases it.
void end_piped(PipedProcess& process, std::chrono::milliseconds grace);

// A program started without waiting (the benchmark's direct starts, the firmware restart).
struct DetachedProcess {
  uint64_t handle = 0;  // platform-specific; 0 when not started
  uint32_t pid = 0;
};

// Starts `program` with `args` without capturing its output and without waiting.
// On failure returns a process with handle 0 and the error text in `error`.
DetachedProcess start_detached(const std::string& program, const std::vector<std::string>& args,
                               std::string& error);

// Whether a detached process has ended; its exit code in `exit_code` when it has.
bool has_exited(const DetachedProcess& process, uint32_t* exit_code = nullptr);

// Ends a detached process that has not exited by itself and waits until it has gone.
void terminate_detached(const DetachedProcess& process);

// Releases what start_detached holds (the process keeps running).
void release_detached(DetachedProcess& process);

// A program file opened so that the file checked is the file started: on Windows no one may
// write, rename or delete it while it is held (a link or reparse point is refused); elsewhere the
// held file itself is checked and started, whatever its name later points to.
struct HeldProgram {
  uint64_t handle = 0;  // platform-specific; 0 when not held
  std::filesystem::path path;
};

// Opens `path` for holding; on failure a program with handle 0 and the error text in `error`.
HeldProgram hold_program(const std::filesystem::path& path, std::string& error);

// The name under which the held file itself can be read by another program (a signature check).
std::filesystem::path held_program_path(const HeldProgram& program);

// Reads the held file from its first byte to its end, handing each piece to `piece` in order: the
// very bytes start_held_detached starts. False with the error text in `error` on a failure.
bool read_held_program(const HeldProgram& program,
                       const std::function<void(std::string_view)>& piece, std::string& error);

// start_detached for the held file.
DetachedProcess start_held_detached(const HeldProgram& program,
                                    const std::vector<std::string>& args, std::string& error);

// Lets go of the file.
void release_program(HeldProgram& program);

}  // namespace kelvra::platform
