// The timer query of ntdll.dll for a real PowerShell on another system (the library is named so
// that .NET finds it for [DllImport("ntdll.dll")]): NtQueryTimerResolution's coarsest, finest and
// current resolution in 100 ns units, as the suite's host worked them out from the simulated PC
// into the file KELVRA_STAND_IN_TIMER names ("coarsest finest current").
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int32_t NtQueryTimerResolution(
    uint32_t* coarsest, uint32_t* finest, uint32_t* current) {
  constexpr auto kNotImplemented = static_cast<int32_t>(0xC0000002);
  const char* file = std::getenv("KELVRA_STAND_IN_TIMER");
  if (!file) return kNotImplemented;
  std::FILE* timer = std::fopen(file, "r");
  if (!timer) return kNotImplemented;
  unsigned a = 0, b = 0, c = 0;
  int read = std::fscanf(timer, "%u %u %u", &a, &b, &c);
  std::fclose(timer);
  if (read != 3) return kNotImplemented;
  *coarsest = a;
  *finest = b;
  *current = c;
  return 0;
}
