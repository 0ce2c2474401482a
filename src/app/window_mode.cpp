#include "app/window_mode.h"

#include <iostream>
#include <optional>

#include "app/assets.h"
#include "app/bridge_server.h"
#include "app/commands.h"
#include "app/executor.h"
#include "app/router.h"
#include "app/window_options.h"
#include "core/activity.h"
#include "core/data_store.h"
#include "platform/desktop.h"
#include "platform/file_lock.h"
#include "platform/system.h"

namespace kelvra {
namespace {

constexpr auto kLaunchCodeLifetime = std::chrono::seconds(60);
constexpr auto kExitAfterWindowClosed = std::chrono::seconds(10);

bool window_disabled() {
  auto value = platform::environment_variable("KELVRA_NO_WINDOW");
  return value && !value->empty() && *value != "0";
}

// Windows keeps the app window's browser profile beside Kelvra's documents.
std::filesystem::path window_profile_folder() {
  auto folder = data_dir();
  return folder ? *folder / "window-profile" : platform::temp_folder() / "kelvra-window-profile";
}

// Held by the window-mode Kelvra of this data directory for as long as it serves. A second start
// does not open a second bridge beside it: it says so and ends. Bringing the first window back
// would need a fresh launch code from the first Kelvra, and a request for one that any local
// process could make would hand its bridge to that process.
constexpr const char* kWindowInstanceFile = "window.lock";

struct WindowInstance {
  platform::LockedFile file;
  WindowInstance() = default;
  WindowInstance(const WindowInstance&) = delete;
  WindowInstance& operator=(const WindowInstance&) = delete;
  ~WindowInstance() { platform::unlock_file(file); }
};

// Takes the instance marker; an error text when another Kelvra holds it or it cannot be taken.
std::optional<std::string> take_window_instance(WindowInstance& instance) {
  auto path = document_path(kWindowInstanceFile);
  if (!path) return path.error().display();
  std::string error;
  switch (platform::try_lock_file(*path, instance.file, error)) {
    case platform::FileLockAttempt::taken:
      return std::nullopt;
    case platform::FileLockAttempt::busy:
      return std::string(
          "Kelvra is already running: switch to its window, or close it and start Kelvra again");
    case platform::FileLockAttempt::failed:
      break;
  }
  return error;
}

}  // namespace

int run_window_mode() {
  WindowInstance instance;
  if (auto refused = take_window_instance(instance)) {
    std::cerr << "Kelvra: " << *refused << std::endl;
    return 1;
  }

  std::string port_error;
  auto port = bridge_port_from(platform::environment_variable("KELVRA_PORT"), port_error);
  if (!port_error.empty()) {
    std::cerr << "Kelvra: " << port_error << std::endl;
    return 1;
  }

  // Declared in this order so that the server goes first, then the executor finishes its
  // queue, then the router, the optimizer (its run has ended by then) and the bus go.
  EventBus events;
  AutoOptimizer optimizer;
  CommandRouter router(events);
  bind_all_commands(router, optimizer);
  CommandExecutor executor;
  auto server = BridgeServer::listen(router, executor, embedded_ui_assets(), port.value_or(0));
  if (!server) {
    std::cerr << "Kelvra: " << server.error().display() << std::endl;
    return 1;
  }
  std::string url = (*server)->launch_url();
  std::cout << "Kelvra: " << url << std::endl;

  if (!window_disabled()) {
    std::string error;
    if (platform::open_app_window(url, window_profile_folder(), error)) {
      (*server)->own_window(kLaunchCodeLifetime, kExitAfterWindowClosed);
    } else {
      std::cerr << "Kelvra: no window opened (" << error << "); open the address above"
                << std::endl;
    }
  }
  (*server)->run();
  // The window is gone, but a command or an optimizer run may still be working: a benchmark's
  // game is closed and its documents written before Kelvra ends. An optimizer run nobody can see
  // any more stops at its next step and takes back what it applied.
  optimizer.cancel();
  wait_for_activities();
  return 0;
}

}  // namespace kelvra
