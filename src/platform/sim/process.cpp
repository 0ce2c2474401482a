#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "sim/tool_folder.h"

extern char** environ;

namespace kelvra::platform {
namespace {

// A bare name resolves only in the simulated PC's tool folder, never on the host PATH, so a host
// program such as `shutdown` can never be reached. A name with a folder is used as given.
std::string resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  return (sim::sim_tool_folder() / program).string();
}

std::vector<char*> make_argv(const std::string& path, const std::vector<std::string>& args,
                             std::vector<std::string>& storage) {
  storage.clear();
  storage.push_back(path);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  // A crash reads like Windows' access-violation status.
  return 0xC0000005u;
}

// Starts the file at `path` with `argv0` as its first argument (the simulated tools act by the
// file name they are started under).
bool start_file(const std::string& path, const std::string& argv0,
                const std::vector<std::string>& args, posix_spawn_file_actions_t* actions,
                posix_spawnattr_t* attributes, pid_t& pid, std::string& error) {
  if (::access(path.c_str(), X_OK) != 0) {
    error = std::strerror(errno);
    return false;
  }
  std::vector<std::string> storage;
  auto argv = make_argv(argv0, args, storage);
  // The child gets its standard handles and nothing else Kelvra holds: a descriptor opened
  // without close-on-exec (the bridge's sockets) would otherwise live on in a long-lived child
  // and keep a connection the browser waits on from ever ending.
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  int rc = ::posix_spawn(&pid, path.c_str(), actions, attributes, argv.data(), environ);
  if (rc != 0) {
    error = std::strerror(rc);
    return false;
  }
  return true;
}

// The tool file that stands for `program`; empty with `error` set when the simulated PC's state
// could not be read.
std::string resolve_for_start(const std::string& program, std::string& error) {
  try {
    return resolve_program(program);
  } catch (const std::exception& e) {
    error = e.what();
    return {};
  }
}

bool start(const std::string& program, const std::vector<std::string>& args,
           posix_spawn_file_actions_t* actions, posix_spawnattr_t* attributes, pid_t& pid,
           std::string& error) {
  std::string path = resolve_for_start(program, error);
  if (path.empty()) return false;
  return start_file(path, path, args, actions, attributes, pid, error);
}

// A child's standard handle: one of our descriptors, or the null device.
constexpr int kNullDevice = -1;

// Starts `program` with these standard input, output and error; with `own_group` in a process
// group of its own, which can then be ended with everything the child started.
bool start_with_standard(const std::string& program, const std::vector<std::string>& args,
                         std::array<int, 3> standard, bool own_group, pid_t& pid,
                         std::string& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int target = 0; target < 3; ++target) {
    if (standard[target] == kNullDevice) {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                       target == 0 ? O_RDONLY : O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, standard[target], target);
    }
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  bool started = start(program, args, &actions, &attributes, pid, error);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

DetachedProcess start_detached_file(const std::string& path, const std::string& argv0,
                                    const std::vector<std::string>& args, std::string& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  bool started = start_file(path, argv0, args, &actions, nullptr, pid, error);
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return {};
  return {static_cast<uint64_t>(pid), static_cast<uint32_t>(pid)};
}

int held_fd(const HeldProgram& program) {
  return static_cast<int>(program.handle) - 1;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll: -1 without one, 0 once it has passed.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
}

// Reads both pipes to their end (together, so a child that fills one never blocks). False when
// the deadline passed first.
bool drain_pipes(int out_fd, int err_fd, ProcessOutput& output,
                 const std::optional<Clock::time_point>& deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&output.stdout_bytes, &output.stderr_bytes};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    int ready = ::poll(fds, 2, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0 && deadline && Clock::now() >= *deadline) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return true;
}

// Waits for the child; false when the deadline passed first. A child may close its pipes and
// still run, so with a deadline its end is polled.
bool wait_child(pid_t pid, int& status, const std::optional<Clock::time_point>& deadline) {
  for (;;) {
    pid_t rc = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (rc == pid) return true;
    if (rc < 0 && errno != EINTR) return true;
    if (rc == 0) {
      if (Clock::now() >= *deadline) return false;
      ::poll(nullptr, 0, 10);
    }
  }
}

}  // namespace

SpawnResult spawn_and_capture(const std::string& program, const std::vector<std::string>& args,
                              ProcessOutput& output, std::string& error, TimeLimit limit) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return SpawnResult::StartFailed;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return SpawnResult::StartFailed;
  }
  // A limited run gets a process group of its own, so the group can be killed with everything
  // the child started.
  pid_t pid = 0;
  bool started = start_with_standard(program, args, {kNullDevice, out_pipe[1], err_pipe[1]},
                                     limit.has_value(), pid, error);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!started) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return SpawnResult::StartFailed;
  }

  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  int status = 0;
  bool finished =
      drain_pipes(out_pipe[0], err_pipe[0], output, deadline) && wait_child(pid, status, deadline);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  if (!finished) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return SpawnResult::TimedOut;
  }
  output.exit_code = exit_code_of(status);
  return SpawnResult::Finished;
}

std::string program_identity(const std::string& program) {
  std::string error;
  std::string identity = resolve_for_start(program, error);
  for (char** entry = environ; *entry; ++entry) {
    if (std::string_view(*entry).starts_with("KELVRA_")) identity.append("\n").append(*entry);
  }
  return identity;
}

PipedProcess start_piped(const std::string& program, const std::vector<std::string>& args,
                         std::string& error) {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return {};
  }
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return {};
  }
  // A group of its own, so that ending it ends everything its scripts started.
  pid_t pid = 0;
  bool started =
      start_with_standard(program, args, {in_pipe[0], out_pipe[1], kNullDevice}, true, pid, error);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (!started) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return {};
  }
  auto pid_value = static_cast<uint64_t>(pid);
  return {pid_value, static_cast<uint64_t>(in_pipe[1]), static_cast<uint64_t>(out_pipe[0]),
          pid_value, static_cast<uint32_t>(pid)};
}

bool write_piped(const PipedProcess& process, std::string_view bytes) {
  // A host that has ended must fail the write, not raise SIGPIPE in Kelvra: the signal is blocked
  // on this thread for the write and a pending one is taken back before it is unblocked.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  bool written = true;
  auto fd = static_cast<int>(process.input);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (!written && errno == EPIPE) {
    timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

PipedRead read_piped(const PipedProcess& process, std::string& sink,
                     const std::optional<Clock::time_point>& deadline) {
  pollfd fd{static_cast<int>(process.output), POLLIN, 0};
  for (;;) {
    int ready = ::poll(&fd, 1, poll_timeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return PipedRead::Ended;
    if (ready == 0) {
      if (deadline && Clock::now() >= *deadline) return PipedRead::TimedOut;
      continue;
    }
    char buffer[65536];
    ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return PipedRead::Ended;
    sink.append(buffer, static_cast<size_t>(n));
    return PipedRead::Data;
  }
}

void end_piped(PipedProcess& process, std::chrono::milliseconds grace) {
  if (process.process == 0) return;
  ::close(static_cast<int>(process.input));
  auto pid = static_cast<pid_t>(process.process);
  int status = 0;
  if (!wait_child(pid, status, Clock::now() + grace)) {
    ::kill(-static_cast<pid_t>(process.group), SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    // What its scripts started ends with it.
    ::kill(-static_cast<pid_t>(process.group), SIGKILL);
  }
  ::close(static_cast<int>(process.output));
  process = {};
}

DetachedProcess start_detached(const std::string& program, const std::vector<std::string>& args,
                               std::string& error) {
  std::string path = resolve_for_start(program, error);
  if (path.empty()) return {};
  return start_detached_file(path, path, args, error);
}

bool has_exited(const DetachedProcess& process, uint32_t* exit_code) {
  if (process.handle == 0) return true;
  int status = 0;
  pid_t rc = ::waitpid(static_cast<pid_t>(process.handle), &status, WNOHANG);
  if (rc == 0) return false;
  if (rc < 0) return true;  // already reaped
  if (exit_code) *exit_code = exit_code_of(status);
  return true;
}

void terminate_detached(const DetachedProcess& process) {
  if (process.handle == 0) return;
  auto pid = static_cast<pid_t>(process.handle);
  if (::kill(pid, SIGKILL) != 0) return;  // already reaped
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void release_detached(DetachedProcess& process) {
  // A child that has not ended yet is reaped by a later has_exited call or stays a zombie until
  // Kelvra exits; releasing only forgets it here.
  process = {};
}

HeldProgram hold_program(const std::filesystem::path& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return {};
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "not a program file";
    ::close(fd);
    return {};
  }
  return {static_cast<uint64_t>(fd) + 1, path};
}

std::filesystem::path held_program_path(const HeldProgram& program) {
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(held_fd(program));
}

bool read_held_program(const HeldProgram& program,
                       const std::function<void(std::string_view)>& piece, std::string& error) {
  if (program.handle == 0) {
    error = "the program file is not held";
    return false;
  }
  char buffer[65536];
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(held_fd(program), buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    piece(std::string_view(buffer, static_cast<size_t>(n)));
    offset += n;
  }
}

DetachedProcess start_held_detached(const HeldProgram& program,
                                    const std::vector<std::string>& args, std::string& error) {
  if (program.handle == 0) {
    error = "the program file is not held";
    return {};
  }
  // The child's exec opens the file through this process's descriptor, which stays open until
  // the start has returned, so the child runs the very file held here.
  return start_detached_file(held_program_path(program).string(), program.path.string(), args,
                             error);
}

void release_program(HeldProgram& program) {
  if (program.handle != 0) ::close(held_fd(program));
  program = {};
}

}  // namespace kelvra::platform
