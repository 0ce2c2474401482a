#include "core/activity.h"

#include <condition_variable>
#include <mutex>

namespace kelvra {
namespace {

struct Activities {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};

Activities& activities() {
  static Activities instance;
  return instance;
}

}  // namespace

ActivityGuard::ActivityGuard() {
  std::lock_guard lock(activities().mutex);
  ++activities().running;
}

ActivityGuard::~ActivityGuard() {
  Activities& state = activities();
  std::lock_guard lock(state.mutex);
  if (--state.running == 0) state.idle.notify_all();
}

void wait_for_activities() {
  Activities& state = activities();
  std::unique_lock lock(state.mutex);
  state.idle.wait(lock, [&] { return state.running == 0; });
}

int active_activities() {
  Activities& state = activities();
  std::lock_guard lock(state.mutex);
  return state.running;
}

}  // namespace kelvra
