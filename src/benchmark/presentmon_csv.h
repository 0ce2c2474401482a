#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "benchmark/frame_stats.h"
#include "core/result.h"

namespace kelvra {

// The cells of one CSV line: a double quote toggles the quoted state and is dropped, a comma
// outside quotes ends a cell; every cell is trimmed. A line yields at least one cell.
std::vector<std::string> split_csv_cells(std::string_view line);

// The frame-time column of a header: the first cell whose name (quotes stripped, lower case,
// spaces removed) contains a known frame-time metric, else the tenth cell of a header of ten or
// more cells; nullopt otherwise.
std::optional<size_t> frame_time_column(const std::vector<std::string>& header);

// The cell's value when it is a decimal number strictly between 0 and 1000 whose frame rate
// (1000 / value) a float can hold.
std::optional<double> accepted_frame_time(std::string_view cell);

// Reads a PresentMon capture piece by piece, as it grows or in one go. Only complete lines are
// handled; the bytes of a line still being written wait for the next piece, so each row is read
// once, whole. Each piece costs time in proportion to its own length. Pure: no file access.
class CaptureCsvReader {
 public:
  // Hands over the bytes that follow the previous piece; appends the frame times of the rows
  // completed by them to `accepted`.
  void feed(std::string_view bytes, std::vector<double>& accepted);
  // The capture is complete: a last line without a line end counts too.
  void finish(std::vector<double>& accepted);

  bool has_header() const { return header_seen_; }
  const std::vector<std::string>& header() const { return header_; }
  std::optional<size_t> column() const { return column_; }

 private:
  void handle_line(std::string_view line, std::vector<double>& accepted);

  std::string partial_;
  bool partial_overflowed_ = false;
  bool header_seen_ = false;
  std::vector<std::string> header_;
  std::optional<size_t> column_;
  std::string scratch_;
};

// The frame statistics of a whole capture text, or "Empty PresentMon CSV", "Unknown PresentMon
// CSV columns (expected MsBetweenPresents / MsUntilDisplayed). Got: {headers}" or "Insufficient
// frametime samples".
Result<FrameStats> parse_presentmon_csv(std::string_view text);

// The same verdict over a reader that has seen the whole capture and the frames it accepted.
Result<FrameStats> capture_frame_stats(const CaptureCsvReader& reader,
                                       const std::vector<double>& accepted);

}  // namespace kelvra
