// Steam's libraryfolders.vdf, current and older formats.
#include "fuzz/check.h"
#include "games/steam.h"

using namespace kelvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)library_paths_from_vdf(fuzz::input_text(data, size));
  return 0;
}
