#pragma once

namespace kelvra::testing {

// Names the FIFO through which an elevated copy of the test program reports how it was started.
inline constexpr const char* kRelaunchReport = "KELVRA_TEST_RELAUNCH_REPORT";

}  // namespace kelvra::testing
