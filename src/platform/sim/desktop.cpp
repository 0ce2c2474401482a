#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/desktop.h"
#include "platform/system.h"

extern char** environ;

namespace kelvra::platform {
namespace {

// The host's own program of that name on PATH (the browser is the host's, not the simulated
// PC's).
std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

bool spawn_quietly(const std::filesystem::path& program, const std::vector<std::string>& args,
                   std::string& error) {
  std::vector<char*> argv;
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  std::vector<std::string> owned = args;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = std::strerror(rc);
    return false;
  }
  return true;
}

}  // namespace

bool set_exclusive_address_use(uintptr_t) {
  return true;
}

bool open_app_window(const std::string& url, const std::filesystem::path&, std::string& error) {
  for (const char* browser : {"chromium", "google-chrome", "chromium-browser"}) {
    auto program = find_on_path(browser);
    if (!program) continue;
    std::string profile = (temp_folder() / "kelvra-window-XXXXXX").string();
    if (!::mkdtemp(profile.data())) {
      error = std::strerror(errno);
      return false;
    }
    std::vector<std::string> args = {"--app=" + url, "--window-size=1280,860",
                                     "--user-data-dir=" + profile, "--no-first-run",
                                     "--no-default-browser-check"};
    // Chromium refuses to run as root with its sandbox (development containers).
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    return spawn_quietly(*program, args, error);
  }
  if (auto opener = find_on_path("xdg-open")) return spawn_quietly(*opener, {url}, error);
  error = "no browser found (chromium, google-chrome, chromium-browser or xdg-open)";
  return false;
}

}  // namespace kelvra::platform
