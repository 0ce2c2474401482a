#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "benchmark/presentmon_csv.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

std::string rows(const std::string& header, const std::vector<std::string>& cells) {
  std::string text = header + "\n";
  for (const std::string& cell : cells) text += "cs2.exe,4242," + cell + "\n";
  return text;
}

std::vector<std::string> repeat(size_t count, const std::string& cell) {
  return std::vector<std::string>(count, cell);
}

std::string error_of(const Result<FrameStats>& result) {
  return result ? "" : result.error().display();
}

TEST(PresentMonCsvTest, RowsAreKeptOnlyWithANumberStrictlyBetweenZeroAndOneThousand) {
  const std::string header = "Application,ProcessID,MsBetweenPresents";
  struct Case {
    const char* name;
    std::string text;
    std::string error;
    uint32_t count;
  };
  std::vector<std::string> mixed = repeat(30, "4.0");
  for (const char* skipped :
       {"0", "-0", "-0.0", "-3.5", "1000", "1500.2", "", "NA", "abc", "4.0ms", "nan", "inf",
        "1e400",
        // So short that its frame rate is beyond any float: noise, not a frame.
        "1e-40", "4.9e-324"}) {
    mixed.push_back(skipped);
  }
  const Case cases[] = {
      {"29 valid rows", rows(header, repeat(29, "4.0")), "Insufficient frametime samples", 0},
      {"30 valid rows", rows(header, repeat(30, "4.0")), "", 30},
      {"out-of-range and unreadable cells", rows(header, mixed), "", 30},
      {"rows too short for the column", rows(header, repeat(30, "4.0")) + "cs2.exe,1\nx\n", "", 30},
      {"CRLF line ends and blank lines",
       testing::with_crlf(rows(header, repeat(30, "4.0"))) + "\r\n   \r\n", "", 30},
      {"only blank lines", "\n  \r\n\t\n", "Empty PresentMon CSV", 0},
      {"empty text", "", "Empty PresentMon CSV", 0},
      {"three unrecognised names", rows("Alpha, \"Beta\" ,Gamma", repeat(40, "4.0")),
       "Unknown PresentMon CSV columns (expected MsBetweenPresents / MsUntilDisplayed). Got: "
       "Alpha, Beta, Gamma",
       0},
  };
  for (const Case& c : cases) {
    auto result = parse_presentmon_csv(c.text);
    EXPECT_EQ(error_of(result), c.error) << c.name;
    if (result) {
      EXPECT_EQ(result->sampleCount, c.count) << c.name;
    }
  }
}

// A column is never taken by its position: this test once expected the tenth of twelve unknown
// names, which on PresentMon 2.0's header is CPU busy time.
TEST(PresentMonCsvTest, TheFrameTimeColumnIsTheFirstKnownNameAndNeverOneByPosition) {
  struct Case {
    const char* header;
    std::optional<size_t> column;
  };
  const Case cases[] = {
      {"Application,ProcessID,MsBetweenPresents", 2},
      {"Application,\"Ms Between Presents\"", 1},
      {"Application,MsUntilDisplayed,MsBetweenPresents", 1},
      {"A,B,FrameTime,CPUBusy", 2},
      {"A,B,frametime(ms)", 2},
      {"a,b,c,d,e,f,g,h,i,j,k,l", std::nullopt},
      {"a,b,c,d,e,f,g,h,i", std::nullopt},
      {"Application,ProcessID,TimeInSeconds", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_time_column(split_csv_cells(c.header)), c.column) << c.header;
  }
}

// Real captures of three PresentMon generations: 1.x (lower-case msBetweenPresents after
// msInPresentAPI), 2.x (MsBetweenPresents after MsBetweenSimulationStart) and 2.x with the
// v2 metrics (FrameTime). Expected values from the rows themselves.
TEST(PresentMonCsvTest, RealCapturesOfEachVersionGiveTheStatisticsOfTheirRows) {
  struct Case {
    const char* file;
    uint32_t count;
    float avg, p1;
    double jitter;
  };
  const Case cases[] = {
      {"presentmon-1x-capture.csv", 35, 110.11599f, 9.963067f, 5.5461822},
      {"presentmon-2x-capture.csv", 35, 61.407049f, 19.001039f, 3.7834282},
      {"presentmon-2x-v2-metrics-capture.csv", 35, 57.894195f, 19.004687f, 3.7444846},
  };
  for (const Case& c : cases) {
    for (const std::string& text :
         {testing::read_fixture(c.file), testing::with_crlf(testing::read_fixture(c.file))}) {
      auto stats = parse_presentmon_csv(text);
      ASSERT_TRUE(stats) << c.file << ": " << stats.error().display();
      EXPECT_EQ(stats->sampleCount, c.count) << c.file;
      EXPECT_NEAR(stats->avgFps, c.avg, 1e-3) << c.file;
      EXPECT_NEAR(stats->p1Fps, c.p1, 1e-4) << c.file;
      EXPECT_NEAR(stats->jitterMs, c.jitter, 1e-6) << c.file;
    }
  }
}

// PresentMon's file as it writes it: UTF-8 with a byte-order mark before "Application", CRLF
// line ends. The real heads of a 2.3.1 and a 2.0.0 file, their rows repeated to a usable length.
TEST(PresentMonCsvTest, RealFilesWithTheirByteOrderMarkAreReadAndPresentMon20IsRefused) {
  auto repeated = [](const std::string& file) {
    std::string text = testing::read_fixture(file);
    size_t header_end = text.find('\n') + 1;
    std::string body = text.substr(header_end);
    std::string whole = text.substr(0, header_end);
    for (int i = 0; i < 10; ++i) whole += body;
    return testing::with_crlf(whole);
  };
  const std::string v231 = repeated("presentmon-2.3.1-gold-head.csv");
  ASSERT_TRUE(
      v231.starts_with("\xEF\xBB\xBF"
                       "Application,"));
  struct Case {
    const char* what;
    std::string text;
    const char* process;
    size_t frames;
    const char* error;
  };
  const Case cases[] = {
      // 40 dwm.exe rows with MsBetweenPresents 16.4754, 33.4043, 100.3707 and 16.2955 ms.
      {"2.3.1: the rows are told apart by Application", v231, "dwm.exe", 40, ""},
      {"2.3.1: the game's frames are looked for and not found", v231, "cs2.exe", 0,
       "PresentMon capture holds no cs2.exe frames"},
      {"2.0.0 has no frame-time column, and none is taken by position",
       repeated("presentmon-2.0.0-gold-head.csv"), "dwm.exe", 0,
       "Unknown PresentMon CSV columns (expected MsBetweenPresents / MsUntilDisplayed). Got: "
       "Application, ProcessID, SwapChainAddress, Runtime, SyncInterval, PresentFlags, "
       "AllowsTearing, PresentMode, CPUStartQPC, CPUBusy, CPUWait, GPULatency, GPUBusy, GPUWait, "
       "VideoBusy, DisplayLatency, DisplayedTime, ClickToPhotonLatency"},
  };
  for (const Case& c : cases) {
    CaptureCsvReader reader(c.process);
    std::vector<double> frames;
    reader.feed(c.text, frames);
    reader.finish(frames);
    EXPECT_EQ(frames.size(), c.frames) << c.what;
    EXPECT_EQ(error_of(capture_frame_stats(reader, frames)), c.error) << c.what;
    if (c.frames > 0) {
      EXPECT_DOUBLE_EQ(frames[0], 16.4754) << c.what;
      EXPECT_DOUBLE_EQ(frames[2], 100.3707) << c.what;
    }
  }
}

// The header each PresentMon release writes for Kelvra's arguments: 2.1 to 2.3 carry a frame-time
// column Kelvra knows, 2.0 none.
TEST(PresentMonCsvTest, EachReleasesDefaultHeaderHasTheColumnKelvraKnowsOrNone) {
  const std::string text = testing::read_fixture("presentmon-default-headers-by-version.txt");
  auto header_of = [&](const std::string& tag) {
    size_t at = text.find("\n" + tag + " (");
    size_t line = text.find('\n', at + 1) + 1;
    return split_csv_cells(text.substr(line, text.find('\n', line) - line));
  };
  struct Case {
    const char* tag;
    std::optional<std::string> column;
  };
  const Case cases[] = {
      {"v2.0.0", std::nullopt},
      {"v2.1.1", "FrameTime"},
      {"v2.2.0", "FrameTime"},
      {"v2.3.1", "MsBetweenPresents"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> header = header_of(c.tag);
    ASSERT_GT(header.size(), 10u) << c.tag;
    auto column = frame_time_column(header);
    EXPECT_EQ(column ? std::optional(header[*column]) : std::nullopt, c.column) << c.tag;
  }
}

TEST(CaptureCsvReaderTest, AReaderForOneProcessKeepsOnlyThatProcesssRows) {
  struct Case {
    const char* what;
    std::string text;
    const char* process;
    size_t frames;
    const char* error;  // empty when the capture has statistics
  };
  const std::string two_processes = testing::read_fixture("presentmon-2x-capture.csv");
  const std::string header = "Application,ProcessID,MsBetweenPresents";
  const std::string mixed = rows(header, repeat(40, "8.0")) + "dwm.exe,1,16.6\nDWM.EXE,1,16.6\n";
  std::string without_process_column = "MsBetweenPresents\n";
  for (int i = 0; i < 40; ++i) without_process_column += "8.0\n";
  const Case cases[] = {
      {"another process's rows only (a real 2.x capture)", two_processes, "cs2.exe", 0,
       "PresentMon capture holds no cs2.exe frames"},
      {"the same capture for one of its processes", two_processes, "dwm.exe", 20,
       "Insufficient frametime samples"},
      {"the game beside the compositor, names in any case", mixed, "CS2.EXE", 40, ""},
      {"no process named: every row", mixed, "", 42, ""},
      {"no process column: every row", without_process_column, "cs2.exe", 40, ""},
  };
  for (const Case& c : cases) {
    for (const std::string& text : {c.text, testing::with_crlf(c.text)}) {
      CaptureCsvReader reader(c.process);
      std::vector<double> frames;
      reader.feed(text, frames);
      reader.finish(frames);
      EXPECT_EQ(frames.size(), c.frames) << c.what;
      EXPECT_EQ(error_of(capture_frame_stats(reader, frames)), c.error) << c.what;
    }
  }
}

TEST(CaptureCsvReaderTest, AGrowingFileGivesEachRowOnceWholeWhateverTheSlices) {
  const std::string text = testing::with_crlf(testing::read_fixture("presentmon-1x-capture.csv"));
  std::vector<double> whole;
  CaptureCsvReader reference;
  reference.feed(text, whole);
  reference.finish(whole);

  for (size_t slice : {1u, 7u, 64u, 333u}) {
    CaptureCsvReader reader;
    std::vector<double> seen;
    for (size_t at = 0; at < text.size(); at += slice) {
      reader.feed(std::string_view(text).substr(at, slice), seen);
    }
    EXPECT_EQ(seen, whole) << "slices of " << slice;
  }

  // A row still being written is not read until its line end arrives.
  CaptureCsvReader reader;
  std::vector<double> seen;
  reader.feed("Application,ProcessID,MsBetweenPresents\ncs2.exe,1,12", seen);
  EXPECT_TRUE(seen.empty());
  reader.feed(".5\ncs2.exe,1,4", seen);
  EXPECT_EQ(seen, std::vector<double>{12.5});
  reader.finish(seen);
  EXPECT_EQ(seen, (std::vector<double>{12.5, 4}));
}

TEST(PresentMonCsvTest, BinaryAndOversizedInputEndsInTheUsualErrorsWithABoundedMessage) {
  std::string binary;
  for (uint32_t i = 0; i < 300000; ++i) binary += static_cast<char>((i * 7919u) % 251 + 1);
  for (char& c : binary) {
    if (c == '\n' || c == '\r' || c == ',') c = 'x';
  }
  auto result = parse_presentmon_csv(binary);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display().rfind("Unknown PresentMon CSV columns", 0), 0u);
  EXPECT_LT(result.error().display().size(), 700u);
  EXPECT_NO_THROW(Json(result.error().display()).dump());

  // A huge row after a good header is noise, not a crash, even when its frame time reads well,
  // whether the capture is read whole or as it grows; the rows around it still count.
  std::string text = rows("Application,ProcessID,MsBetweenPresents", repeat(30, "4.0"));
  text += std::string(200000, '9') + "\n";
  text += "cs2.exe,4242,5.0," + std::string(70000, 'x') + "\n";
  auto stats = parse_presentmon_csv(text);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->sampleCount, 30u);
  CaptureCsvReader reader;
  std::vector<double> seen;
  for (size_t at = 0; at < text.size(); at += 4096) {
    reader.feed(std::string_view(text).substr(at, 4096), seen);
  }
  reader.finish(seen);
  EXPECT_EQ(seen, std::vector<double>(30, 4.0));
}

}  // namespace
}  // namespace kelvra
