#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

bool start(const std::string& program, const std::vector<std::string>& args,
           posix_spawn_file_actions_t* actions, pid_t& pid, std::string& error) {
  std::string path;
  try {
    path = resolve_program(program);
  } catch (const std::exception& e) {
    error = e.what();  // the simulated PC's state could not be read
    return false;
  }
  if (::access(path.c_str(), X_OK) != 0) {
    error = std::strerror(errno);
    return false;
  }
  std::vector<std::string> storage;
  auto argv = make_argv(path, args, storage);
  int rc = ::posix_spawn(&pid, path.c_str(), actions, nullptr, argv.data(), environ);
  if (rc != 0) {
    error = std::strerror(rc);
    return false;
  }
  return true;
}

}  // namespace

bool spawn_and_capture(const std::string& program, const std::vector<std::string>& args,
                       ProcessOutput& output, std::string& error) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  pid_t pid = 0;
  bool started = start(program, args, &actions, pid, error);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!started) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return false;
  }

  // Both pipes are drained together so a child that fills one never blocks.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&output.stdout_bytes, &output.stderr_bytes};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  output.exit_code = exit_code_of(status);
  return true;
}

DetachedProcess start_detached(const std::string& program, const std::vector<std::string>& args,
                               std::string& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  bool started = start(program, args, &actions, pid, error);
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return {};
  return {static_cast<uint64_t>(pid), static_cast<uint32_t>(pid)};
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

}  // namespace kelvra::platform
