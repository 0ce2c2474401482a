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
// spaces removed) contains a known frame-time metric; nullopt when none does.
std::optional<size_t> frame_time_column(const std::vector<std::string>& header);

// The cell's value when it is a decimal number strictly between 0 and 1000 whose frame rate
// (1000 / value) a float can hold.
std::optional<double> accepted_frame_time(std::string_view cell);

// Reads a PresentMon capture piece by piece, as it grows or in one go: a byte-order mark before
// the header and CRLF line ends are read as PresentMon writes them. Only complete lines are
// handled; the bytes of a line still being written wait for the next piece, so each row is read
// once, whole. Each piece costs time in proportion to its own length. Pure: no file access.
// Given a process image name ("cs2.exe"), a capture whose header has a column naming each row's
// process ("Application") yields only that process's rows; other captures yield every row.
class CaptureCsvReader {
 public:
  explicit CaptureCsvReader(std::string process = {}) : process_(std::move(process)) {}

  // Hands over the bytes that follow the previous piece; appends the frame times of the rows
  // completed by them to `accepted`.
  void feed(std::string_view bytes, std::vector<double>& accepted);
  // The capture is complete: a last line without a line end counts too.
  void finish(std::vector<double>& accepted);

  bool has_header() const { return header_seen_; }
  const std::vector<std::string>& header() const { return header_; }
  std::optional<size_t> column() const { return column_; }
  // Whether rows were told apart by process, and how many were the process's own.
  bool filters_by_process() const { return !process_.empty() && process_column_.has_value(); }
  uint64_t process_rows() const { return process_rows_; }
  const std::string& process() const { return process_; }

 private:
  void handle_line(std::string_view line, std::vector<double>& accepted);

  std::string partial_;
  bool partial_overflowed_ = false;
  bool header_seen_ = false;
  std::vector<std::string> header_;
  std::optional<size_t> column_;
  std::string scratch_;
  std::string process_;
  std::optional<size_t> process_column_;
  uint64_t process_rows_ = 0;
};

// The frame statistics of a whole capture text, or "Empty PresentMon CSV", "Unknown PresentMon
// CSV columns (expected MsBetweenPresents / MsUntilDisplayed). Got: {headers}" or "Insufficient
// frametime samples"; a reader that tells rows apart by process and saw none of its process's
// gives "PresentMon capture holds no {process} frames".
Result<FrameStats> parse_presentmon_csv(std::string_view text);

// The same verdict over a reader that has seen the whole capture and the frames it accepted.
Result<FrameStats> capture_frame_stats(const CaptureCsvReader& reader,
                                       const std::vector<double>& accepted);

}  // namespace kelvra
