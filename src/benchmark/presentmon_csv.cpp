#include "benchmark/presentmon_csv.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/process_runner.h"

namespace kelvra {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// A real row is a few hundred bytes; a longer "line" is binary noise and is cut here so that a
// file without line ends cannot grow the reader without bound.
constexpr size_t kMaxLineBytes = 64 * 1024;

// An unknown header is quoted back in the error; a binary one must not fill the step log.
constexpr size_t kMaxQuotedHeaderChars = 512;

constexpr std::string_view kFrameTimeNames[] = {"msbetweenpresents",  "msuntildisplayed",
                                                "frametime",          "frametime(ms)",
                                                "msbetweendisplayed", "msgpubusy"};

constexpr size_t kMinimumSamples = 30;

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

std::string_view trim(std::string_view text) {
  size_t begin = text.find_first_not_of(kWhiteSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kWhiteSpace);
  return text.substr(begin, end - begin + 1);
}

std::string normalise_header_cell(std::string_view cell) {
  while (!cell.empty() && cell.front() == '"') cell.remove_prefix(1);
  while (!cell.empty() && cell.back() == '"') cell.remove_suffix(1);
  std::string name;
  for (char c : cell) {
    if (c == ' ') continue;
    name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return name;
}

// The trimmed cell at `index`, or nullopt when the line has fewer cells. Only a line with quotes
// needs the scratch copy; the others are sliced in place.
std::optional<std::string_view> cell_at(std::string_view line, size_t index, std::string& scratch) {
  if (line.find('"') == std::string_view::npos) {
    for (size_t i = 0; i < index; ++i) {
      size_t comma = line.find(',');
      if (comma == std::string_view::npos) return std::nullopt;
      line.remove_prefix(comma + 1);
    }
    return trim(line.substr(0, line.find(',')));
  }
  scratch.clear();
  size_t cell = 0;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      if (cell == index) return trim(scratch);
      ++cell;
    } else if (cell == index) {
      scratch += c;
    }
  }
  if (cell != index) return std::nullopt;
  return trim(scratch);
}

AppError empty_csv_error() {
  return AppError::message("Empty PresentMon CSV");
}

AppError unknown_columns_error(const std::vector<std::string>& header) {
  std::string names = decode_lossy_utf8(fmt::format("{}", fmt::join(header, ", ")));
  if (names.size() > kMaxQuotedHeaderChars) {
    size_t cut = kMaxQuotedHeaderChars;
    while (cut > 0 && (static_cast<unsigned char>(names[cut]) & 0xC0) == 0x80) --cut;
    names = names.substr(0, cut) + "…";
  }
  return AppError::message(fmt::format(
      "Unknown PresentMon CSV columns (expected MsBetweenPresents / MsUntilDisplayed). Got: {}",
      names));
}

AppError no_process_rows_error(const std::string& process) {
  return AppError::message(fmt::format("PresentMon capture holds no {} frames", process));
}

// PresentMon names each row's process in its "Application" column (older builds and some tools
// write "ProcessName").
std::optional<size_t> process_name_column(const std::vector<std::string>& header) {
  for (size_t i = 0; i < header.size(); ++i) {
    std::string name = normalise_header_cell(header[i]);
    if (name == "application" || name == "processname") return i;
  }
  return std::nullopt;
}

bool same_ascii_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) ==
                  (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
         });
}

AppError insufficient_samples_error() {
  return AppError::message("Insufficient frametime samples");
}

}  // namespace

std::vector<std::string> split_csv_cells(std::string_view line) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  for (std::string& cell : cells) cell = std::string(trim(cell));
  return cells;
}

std::optional<size_t> frame_time_column(const std::vector<std::string>& header) {
  for (size_t i = 0; i < header.size(); ++i) {
    std::string name = normalise_header_cell(header[i]);
    for (std::string_view known : kFrameTimeNames) {
      if (name.find(known) != std::string::npos) return i;
    }
  }
  // No column is taken by its position: in a header of other names it holds another metric
  // (PresentMon 2.0's tenth column is CPU busy time).
  return std::nullopt;
}

std::optional<double> accepted_frame_time(std::string_view cell) {
  double value = 0;
  const char* end = cell.data() + cell.size();
  auto [stop, ec] = std::from_chars(cell.data(), end, value);
  if (ec != std::errc() || stop != end) return std::nullopt;
  if (!(value > 0.0 && value < 1000.0)) return std::nullopt;
  // A frame time so short that its frame rate overflows a float would turn the statistics into
  // infinities, which the history cannot store.
  if (1000.0 / value > std::numeric_limits<float>::max()) return std::nullopt;
  return value;
}

void CaptureCsvReader::feed(std::string_view bytes, std::vector<double>& accepted) {
  while (!bytes.empty()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    if (!found) {
      size_t room = kMaxLineBytes - std::min(kMaxLineBytes, partial_.size());
      partial_.append(bytes.substr(0, room));
      partial_overflowed_ = partial_overflowed_ || bytes.size() > room;
      return;
    }
    size_t end = static_cast<size_t>(static_cast<const char*>(found) - bytes.data());
    std::string_view piece = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    if (partial_.empty() && !partial_overflowed_) {
      // The same rule as for a line that arrives in pieces below.
      if (piece.size() <= kMaxLineBytes || !header_seen_) {
        handle_line(piece.substr(0, kMaxLineBytes), accepted);
      }
      continue;
    }
    size_t room = kMaxLineBytes - std::min(kMaxLineBytes, partial_.size());
    partial_.append(piece.substr(0, room));
    bool overflowed = partial_overflowed_ || piece.size() > room;
    // An overflowing row is noise; an overflowing header is still the header, cut short.
    if (!overflowed || !header_seen_) handle_line(partial_, accepted);
    partial_.clear();
    partial_overflowed_ = false;
  }
}

void CaptureCsvReader::finish(std::vector<double>& accepted) {
  if (!partial_.empty() && (!partial_overflowed_ || !header_seen_)) {
    handle_line(partial_, accepted);
  }
  partial_.clear();
  partial_overflowed_ = false;
}

void CaptureCsvReader::handle_line(std::string_view line, std::vector<double>& accepted) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (trim(line).empty()) return;
  if (!header_seen_) {
    // PresentMon writes its file as UTF-8 with a byte-order mark before the first column name.
    if (line.starts_with(kUtf8ByteOrderMark)) line.remove_prefix(kUtf8ByteOrderMark.size());
    if (trim(line).empty()) return;
    header_seen_ = true;
    header_ = split_csv_cells(line);
    column_ = frame_time_column(header_);
    if (!process_.empty()) process_column_ = process_name_column(header_);
    return;
  }
  if (!column_) return;
  if (process_column_) {
    auto process = cell_at(line, *process_column_, scratch_);
    if (!process || !same_ascii_text(*process, process_)) return;
    ++process_rows_;
  }
  auto cell = cell_at(line, *column_, scratch_);
  if (!cell) return;
  if (auto value = accepted_frame_time(*cell)) accepted.push_back(*value);
}

Result<FrameStats> capture_frame_stats(const CaptureCsvReader& reader,
                                       const std::vector<double>& accepted) {
  if (!reader.has_header()) return empty_csv_error();
  if (!reader.column()) return unknown_columns_error(reader.header());
  if (reader.filters_by_process() && reader.process_rows() == 0) {
    return no_process_rows_error(reader.process());
  }
  if (accepted.size() < kMinimumSamples) return insufficient_samples_error();
  return compute_frame_stats(accepted);
}

Result<FrameStats> parse_presentmon_csv(std::string_view text) {
  CaptureCsvReader reader;
  std::vector<double> accepted;
  reader.feed(text, accepted);
  reader.finish(accepted);
  return capture_frame_stats(reader, accepted);
}

}  // namespace kelvra
