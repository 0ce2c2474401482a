#include <cmath>

#include <gtest/gtest.h>

#include "hardware/score.h"
#include "report_fixtures.h"

namespace kelvra {
namespace {

struct ScoreCase {
  const char* what;
  uint32_t threads;
  const char* gpu;
  double ram_gb;
  std::vector<const char*> disk_kinds;
  std::vector<std::optional<uint32_t>> refresh;
  std::vector<uint32_t> points;
  uint32_t score;
  std::vector<std::string> notes;
};

SystemReport report_for(const ScoreCase& c) {
  SystemReport report = testing::sample_report();
  report.cpu.logicalProcessors = c.threads;
  report.gpu.model = c.gpu;
  report.ram.totalGb = c.ram_gb;
  report.storage.clear();
  for (size_t i = 0; i < c.disk_kinds.size(); ++i) {
    report.storage.push_back({"Disk " + std::to_string(i), c.disk_kinds[i], 512.0, std::nullopt});
  }
  report.monitors.clear();
  for (const auto& hz : c.refresh) report.monitors.push_back({"Monitor", hz, std::nullopt});
  return report;
}

TEST(PerformanceScoreTest, FactorsPointsAndNotesFollowTheFixedTable) {
  const ScoreCase cases[] = {
      {"high-end desktop",
       16,
       "NVIDIA GeForce RTX 4070",
       32.0,
       {"SSD/NVMe"},
       {std::nullopt},
       {22, 22, 18, 15, 8},
       85,
       {"16 logical CPUs", "NVIDIA GeForce RTX 4070", "32 GB", "Disk 0", "60 Hz peak"}},
      {"mid-range",
       8,
       "AMD Radeon RX 6600",
       15.9,
       {"HDD"},
       {144, 60},
       {18, 18, 14, 10, 12},
       72,
       {"8 logical CPUs", "AMD Radeon RX 6600", "16 GB", "Disk 0", "144 Hz peak"}},
      {"nothing known",
       4,
       "Unknown",
       7.9,
       {},
       {},
       {12, 12, 8, 10, 8},
       50,
       {"4 logical CPUs", "Unknown", "8 GB", "Unknown", "60 Hz peak"}},
      {"240 Hz beside an unknown rate",
       15,
       "NVIDIA GeForce GTX 1080",
       31.99,
       {"HDD", "SSD/NVMe"},
       {std::nullopt, 240},
       {18, 12, 18, 15, 15},
       78,
       {"15 logical CPUs", "NVIDIA GeForce GTX 1080", "32 GB", "Disk 0", "240 Hz peak"}},
      {"placeholder SSD and integrated graphics",
       7,
       "Intel(R) UHD Graphics 770",
       16.0,
       {"SSD"},
       {165},
       {12, 12, 14, 10, 12},
       60,
       {"7 logical CPUs", "Intel(R) UHD Graphics 770", "16 GB", "Disk 0", "165 Hz peak"}},
      {"upper-case names",
       32,
       "GEFORCE RTX 4090",
       64.0,
       {"NVME"},
       {239},
       {22, 22, 18, 15, 12},
       89,
       {"32 logical CPUs", "GEFORCE RTX 4090", "64 GB", "Disk 0", "239 Hz peak"}},
      // A virtual disk and a USB stick are not the system's storage: the hard disk is.
      {"unknown and removable disks beside a hard disk",
       8,
       "NVIDIA GeForce RTX 3060",
       16.0,
       {"Unknown", "Removable", "HDD"},
       {60},
       {18, 22, 14, 10, 8},
       72,
       {"8 logical CPUs", "NVIDIA GeForce RTX 3060", "16 GB", "Disk 2", "60 Hz peak"}},
      {"an NVMe drive in a USB enclosure scores nothing",
       8,
       "NVIDIA GeForce RTX 3060",
       16.0,
       {"Removable", "SSD"},
       {60},
       {18, 22, 14, 10, 8},
       72,
       {"8 logical CPUs", "NVIDIA GeForce RTX 3060", "16 GB", "Disk 1", "60 Hz peak"}},
  };
  const std::vector<std::string> labels = {"CPU throughput", "GPU class", "System RAM", "Storage",
                                           "Display refresh"};
  const std::vector<uint32_t> maxima = {25, 25, 20, 15, 15};

  for (const ScoreCase& c : cases) {
    PerformanceScore score = score_report(report_for(c));
    ASSERT_EQ(score.breakdown.size(), 5u) << c.what;
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(score.breakdown[i].label, labels[i]) << c.what;
      EXPECT_EQ(score.breakdown[i].maxPoints, maxima[i]) << c.what;
      EXPECT_EQ(score.breakdown[i].points, c.points[i]) << c.what << " factor " << i;
      EXPECT_LE(score.breakdown[i].points, score.breakdown[i].maxPoints) << c.what;
      EXPECT_EQ(score.breakdown[i].note, c.notes[i]) << c.what << " factor " << i;
    }
    EXPECT_EQ(score.score, c.score) << c.what;
  }
}

// Without the modules' sizes the visible memory is rounded up to whole GiB: Windows never sees
// more than is installed. The last rows once expected 31.86 GiB to score as 16 GB (14 points) and
// visible amounts to be rounded to the nearest GiB.
TEST(PerformanceScoreTest, InstalledMemoryIsScoredAndVisibleMemoryCountsAsTheGiBAroundIt) {
  struct Case {
    double visible_gb;
    std::optional<double> installed_gb;
    uint32_t points;
    const char* note;
  };
  const Case cases[] = {
      {31.86, 32.0, 18, "32 GB"},
      {15.86, 16.0, 14, "16 GB"},
      {63.2, 64.0, 18, "64 GB"},
      {7.8, 8.0, 8, "8 GB"},
      {31.86, std::nullopt, 18, "32 GB"},
      {31.2, std::nullopt, 18, "32 GB"},
      {15.7, std::nullopt, 14, "16 GB"},
      {16.0, std::nullopt, 14, "16 GB"},
      {16.0000001, std::nullopt, 14, "16 GB"},
      {15.5, std::nullopt, 14, "16 GB"},
      {16.5, std::nullopt, 14, "17 GB"},
      {7.9, std::nullopt, 8, "8 GB"},
  };
  for (const Case& c : cases) {
    SystemReport report = testing::sample_report();
    report.ram.totalGb = c.visible_gb;
    report.ram.installedGb = c.installed_gb;
    ScoreFactor factor = score_report(report).breakdown[2];
    EXPECT_EQ(factor.points, c.points) << c.visible_gb;
    EXPECT_EQ(factor.note, c.note) << c.visible_gb;
  }
}

TEST(PerformanceScoreTest, MemoryThatIsNotANumberGetsTheLowestPoints) {
  SystemReport report = testing::sample_report();
  report.ram.totalGb = NAN;
  EXPECT_EQ(score_report(report).breakdown[2].points, 8u);
}

}  // namespace
}  // namespace kelvra
