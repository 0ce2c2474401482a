// powercfg's /getactivescheme and /query listings.
#include "fuzz/check.h"
#include "tweaks/power_plan.h"

using namespace kelvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view output = fuzz::input_text(data, size);
  if (auto scheme = parse_active_scheme(output)) {
    fuzz::check(!scheme->empty(), "an active scheme has a GUID");
    fuzz::check(scheme->find_first_of(" \t\r\n") == std::string::npos,
                "an active scheme's GUID is one word");
    fuzz::check(output.find(*scheme) != std::string_view::npos,
                "an active scheme's GUID is taken from the listing");
  }
  for (const PowerSetting& setting :
       {kMinProcessorState, kMaxProcessorState, kCoreParking, kProcessorBoost}) {
    (void)parse_setting_index(output, setting.label);
  }
  return 0;
}
