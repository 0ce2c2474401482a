#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "core/data_store.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

struct Counter {
  int count = 0;
};

Counter parse_counter(const Json& json) {
  return {json_required<int>(json, "count")};
}

class DataStoreTest : public ::testing::Test {
 protected:
  fs::path dir() const { return root_.path() / "Kelvra"; }
  void write_raw(const std::string& name, const std::string& text) {
    fs::create_directories(dir());
    std::ofstream(dir() / name, std::ios::binary) << text;
  }
  std::string read_raw(const std::string& name) {
    std::ifstream in(dir() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  Result<Counter> read_counter() {
    return read_document<Counter>("counter.json", Counter{-1}, parse_counter);
  }

  TempDir root_;
  ScopedEnv data_home_{"XDG_DATA_HOME", root_.path().string()};
};

TEST_F(DataStoreTest, AbsentDocumentRecreatesTheDirectoryAndReadsAsItsDefault) {
  auto counter = read_counter();
  ASSERT_TRUE(counter.ok());
  EXPECT_EQ(counter->count, -1);
  EXPECT_TRUE(fs::is_directory(dir()));
  EXPECT_FALSE(fs::exists(dir() / "counter.json"));
}

TEST_F(DataStoreTest, WrittenDocumentsReadBackAndEndWithoutLineBreak) {
  ASSERT_TRUE(write_document("counter.json", Json{{"count", 3}}).ok());
  EXPECT_EQ(read_raw("counter.json"), "{\n  \"count\": 3\n}");
  EXPECT_EQ(read_counter()->count, 3);
  // No temporary file is left beside the document.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

// Files this process writes may grow to `bytes` at most while it lives; a longer write fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

TEST_F(DataStoreTest, AWriteThatFailsPartWayLeavesTheOldDocumentAndNoTemporaryFile) {
  ASSERT_TRUE(write_document("counter.json", Json{{"count", 3}}).ok());
  {
    FileSizeLimit limit(4096);
    Status written =
        write_document("counter.json", Json{{"count", 4}, {"padding", std::string(100000, 'x')}});
    ASSERT_FALSE(written.ok());
  }
  EXPECT_EQ(read_counter()->count, 3);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(DataStoreTest, BrokenDocumentsFailWithTheJsonTextAndStayAsTheyAre) {
  const char* broken[] = {"{", "", "{\"count\": \"x\"}", "{\"other\": 1}", "[1, 2]"};
  for (const char* text : broken) {
    write_raw("counter.json", text);
    auto counter = read_counter();
    ASSERT_FALSE(counter.ok()) << text;
    EXPECT_EQ(counter.error().kind, AppError::Kind::Json) << text;
    EXPECT_EQ(counter.error().display().rfind("JSON error: ", 0), 0u);
    EXPECT_EQ(read_raw("counter.json"), text);
  }
  ASSERT_TRUE(write_document("counter.json", Json{{"count", 5}}).ok());
  EXPECT_EQ(read_counter()->count, 5);
}

TEST_F(DataStoreTest, InvalidUtf8IsAnIoError) {
  write_raw("counter.json", "{\"count\": 1, \"name\": \"\xff\"}");
  auto counter = read_counter();
  ASSERT_FALSE(counter.ok());
  EXPECT_EQ(counter.error().kind, AppError::Kind::Io);
}

TEST_F(DataStoreTest, UnreadableDocumentsSayWhy) {
  fs::create_directories(dir() / "folder.json");
  fs::create_symlink("loop.json", dir() / "loop.json");
  const std::pair<const char*, const char*> cases[] = {
      {"folder.json", "IO error: cannot read folder.json: Is a directory"},
      {"loop.json", "IO error: cannot open loop.json: Too many levels of symbolic links"},
  };
  for (const auto& [name, text] : cases) {
    auto document = read_document_json(name);
    ASSERT_FALSE(document.ok()) << name;
    EXPECT_EQ(document.error().display(), text);
  }
}

TEST_F(DataStoreTest, UnresolvableLocalAppDataIsTheFixedMessage) {
  ScopedEnv no_data("XDG_DATA_HOME", "");
  ScopedEnv no_home("HOME", "");
  auto path = data_dir();
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().display(), "Could not resolve local data directory");
}

TEST_F(DataStoreTest, DirectoryThatCannotBeCreatedIsAnIoError) {
  write_raw("placeholder", "");
  ScopedEnv blocked("XDG_DATA_HOME", (dir() / "placeholder").string());
  auto path = data_dir();
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().kind, AppError::Kind::Io);
}

}  // namespace
}  // namespace kelvra
