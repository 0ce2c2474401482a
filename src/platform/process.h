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
