// bcdedit /enum {current}.
#include "fuzz/check.h"
#include "tweaks/network_actions.h"

using namespace kelvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)boot_entry_uses_platform_tick(fuzz::input_text(data, size));
  return 0;
}
