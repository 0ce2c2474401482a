// A PresentMon capture, read whole and read as it grows in pieces.
#include <cmath>

#include "benchmark/presentmon_csv.h"
#include "fuzz/check.h"

using namespace kelvra;

namespace {

// The verdict as one comparable text: the statistics or the error.
std::string verdict_text(const Result<FrameStats>& stats) {
  return stats ? to_json(*stats).dump() : stats.error().display();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view capture = fuzz::input_text(data, size);
  auto whole = parse_presentmon_csv(capture);
  if (whole) {
    fuzz::check(std::isfinite(whole->avgFps) && whole->avgFps > 0, "the average FPS is finite");
    fuzz::check(std::isfinite(whole->p1Fps) && std::isfinite(whole->p01Fps),
                "the low FPS figures are finite");
    fuzz::check(whole->p01Fps <= whole->p1Fps, "the 0.1% low is at most the 1% low");
  }

  // A capture still being written arrives in pieces of any length; the last byte sets it.
  size_t piece = size == 0 ? 1 : 1 + data[size - 1];
  CaptureCsvReader reader;
  std::vector<double> accepted;
  for (size_t at = 0; at < size; at += piece) {
    reader.feed(capture.substr(at, piece), accepted);
  }
  reader.finish(accepted);
  for (double frame_time : accepted) {
    fuzz::check(frame_time > 0 && frame_time < 1000, "a frame time lies in (0, 1000)");
  }
  fuzz::check(verdict_text(capture_frame_stats(reader, accepted)) == verdict_text(whole),
              "a capture read in pieces gives the verdict of the whole");
  return 0;
}
