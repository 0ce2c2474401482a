#pragma once

namespace kelvra::testing {

// Names the pipe through which an elevated copy of the test program reports how it was started.
inline constexpr const char* kRelaunchReportFd = "KELVRA_TEST_RELAUNCH_REPORT_FD";

}  // namespace kelvra::testing
