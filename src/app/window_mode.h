#pragma once

namespace kelvra {

// Window mode: the bridge server on loopback and the window that shows its pages. Prints the
// launch URL, serves until the window is closed (or forever without a window of its own) and
// returns the process's exit code.
int run_window_mode();

}  // namespace kelvra
