#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "benchmark/presentmon_csv.h"

namespace kelvra {

// A capture file PresentMon is still writing: each look reads only the bytes appended since the
// previous one and hands them to the reader, so a poll costs what was appended, not the file.
class GrowingCaptureFile {
 public:
  explicit GrowingCaptureFile(std::filesystem::path path) : path_(std::move(path)) {}

  // Feeds the new bytes to `reader`; the frames of rows they complete go to `accepted`. A file
  // that cannot be opened yet gives nothing.
  void read_new(CaptureCsvReader& reader, std::vector<double>& accepted);

 private:
  std::filesystem::path path_;
  uint64_t offset_ = 0;
};

// Reads a finished capture through `reader` in pieces; whether "cs2" occurs in it in any letter
// case.
bool read_whole_capture(const std::filesystem::path& path, CaptureCsvReader& reader,
                        std::vector<double>& accepted);

}  // namespace kelvra
