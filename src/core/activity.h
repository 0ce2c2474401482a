#pragma once

namespace kelvra {

// Work that Kelvra must not be ended in the middle of: a running command (the game launched by a
// benchmark, documents being written) or an optimizer run. Held for as long as the work lasts.
class ActivityGuard {
 public:
  ActivityGuard();
  ~ActivityGuard();
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;
};

// Returns once no ActivityGuard is alive in the process.
void wait_for_activities();

// How many ActivityGuards are alive now.
int active_activities();

}  // namespace kelvra
