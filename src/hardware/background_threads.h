#pragma once

namespace kelvra {

// Stops the threads this subsystem runs between commands (the game watcher and the timer
// service's holder) and returns once each has been joined. The machine's settings and the
// documents stay as they are. Called before the process ends: a thread still running while static
// objects are destroyed would use them after they are gone.
void end_background_threads();

}  // namespace kelvra
