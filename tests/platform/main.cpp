#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "relaunch_report.h"

// The elevated copy that an accepted "runas" starts is this test program again, without
// arguments: it reports how it was started to the test that started it, instead of running tests.
int main(int argc, char** argv) {
  const char* report_path = std::getenv(kelvra::testing::kRelaunchReport);
  if (report_path && argc == 1) {
    const char* retry = std::getenv("KELVRA_ELEVATED_RETRY");
    std::string report = std::filesystem::current_path().string() + "\n" + std::to_string(argc) +
                         "\n" + (kelvra::platform::is_elevated() ? "elevated" : "not elevated") +
                         "\n" + (retry ? retry : "") + "\n";
    int fd = ::open(report_path, O_WRONLY);
    if (fd < 0) return 1;
    bool written = ::write(fd, report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::close(fd);
    return written ? 0 : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
