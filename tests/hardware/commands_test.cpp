#include <gtest/gtest.h>

#include "app/commands.h"
#include "hardware/bios.h"
#include "sim/machine_state.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

class HardwareCommandsTest : public ::testing::Test {
 protected:
  HardwareCommandsTest() {
    bind_record_readers(router_);
    bind_hardware_commands(router_);
    bind_games_commands(router_);
  }

  Json call(const char* command, const Json& args = Json::object()) {
    Reply reply = router_.invoke(command, args);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.error;
    return reply.value;
  }

  EventBus events_;
  CommandRouter router_{events_};
};

struct ProfileCase {
  const char* profile;
  const char* cpu_vendor;
  size_t bios_items;
  const char* memory_title;
  bool has_cs2;
  const char* rebar_status;
  const char* restart_error;  // empty when shutdown restarts into the firmware
  bool memory_verified_after_restart;
  // What the profile's hardware is, as its owner knows it.
  const char* generation;
  uint32_t refresh_hz;
  const char* resolution;
  double installed_gb;
  std::vector<std::string> disk_kinds;
  const char* memory_status;  // nullptr: no memory profile item
  uint32_t score;
  const char* gpu_model;
  std::optional<uint32_t> vram_mb;
};

const std::vector<std::string> kNvmeAndHdd = {"NVMe", "HDD"};

const ProfileCase kProfiles[] = {
    {"amd-nvidia", "AuthenticAMD", 6, "Enable EXPO memory profile", true, "unknown", "", true,
     "Zen 4", 240, "2560x1440", 32.0, kNvmeAndHdd, "suboptimal", 92,
     "NVIDIA GeForce RTX 4070 Ti SUPER", 16384},
    {"intel-nvidia",
     "GenuineIntel",
     6,
     "Enable XMP memory profile",
     true,
     "unknown",
     "",
     true,
     "13th Gen",
     144,
     "2560x1440",
     32.0,
     {"NVMe"},
     "suboptimal",
     89,
     "NVIDIA GeForce RTX 4090",
     24564},
    {"amd-radeon", "AuthenticAMD", 6, "Enable EXPO memory profile", true, "unknown", "", true,
     "Zen 4", 170, "2560x1440", 32.0, kNvmeAndHdd, "suboptimal", 85, "AMD Radeon RX 7900 XTX",
     24576},
    {"no-steam", "AuthenticAMD", 6, "Enable EXPO memory profile", false, "unknown", "", true,
     "Zen 4", 240, "2560x1440", 32.0, kNvmeAndHdd, "suboptimal", 92,
     "NVIDIA GeForce RTX 4070 Ti SUPER", 16384},
    {"server-hyperv",
     "GenuineIntel",
     6,
     "Enable XMP memory profile",
     true,
     "firmwareonly",
     "",
     false,
     "Unknown",
     60,
     "1024x768",
     16.0,
     {"Unknown"},
     "unknown",
     56,
     "Microsoft Hyper-V Video",
     std::nullopt},
    {"standard-user", "AuthenticAMD", 6, "Enable EXPO memory profile", true, "unknown",
     "shutdown failed (exit code: 5): Access is denied.(5) ", false, "Zen 4", 240, "2560x1440",
     32.0, kNvmeAndHdd, "suboptimal", 92, "NVIDIA GeForce RTX 4070 Ti SUPER", 16384},
    // The integrated adapter is listed first and drives the panel; the memory is soldered.
    {"intel-nvidia-laptop",
     "GenuineIntel",
     5,
     nullptr,
     true,
     "unknown",
     "",
     false,
     "13th Gen",
     165,
     "2560x1600",
     16.0,
     {"NVMe"},
     nullptr,
     85,
     "NVIDIA GeForce RTX 4060 Laptop GPU",
     8188},
};

const Json* item_with_id(const Json& items, const std::string& id) {
  for (const Json& item : items) {
    if (item["id"] == id) return &item;
  }
  return nullptr;
}

TEST_F(HardwareCommandsTest, EveryCommandAnswersOnEveryShippedMachine) {
  for (const ProfileCase& c : kProfiles) {
    SCOPED_TRACE(c.profile);
    testing::SandboxedMachine machine(c.profile);

    Json report = call("scan_hardware");
    ASSERT_TRUE(report.is_object());
    // The simulated PC's WMI answers describe no real machine, so its scan is demo data.
    EXPECT_TRUE(report["isDemoData"].get<bool>());
    EXPECT_EQ(report["scanMethod"], "WMI");
    EXPECT_EQ(report["cpu"]["vendor"], c.cpu_vendor);
    EXPECT_EQ(report["cpu"]["generationHint"], c.generation);
    EXPECT_EQ(report["gpu"]["model"], c.gpu_model);
    EXPECT_EQ(report["gpu"]["vramMb"], c.vram_mb ? Json(*c.vram_mb) : Json());
    EXPECT_EQ(report["scoreBreakdown"][1]["note"], c.gpu_model);
    EXPECT_EQ(report["monitors"][0]["refreshHz"], c.refresh_hz);
    EXPECT_EQ(report["monitors"][0]["resolution"], c.resolution);
    EXPECT_EQ(report["ram"]["installedGb"], c.installed_gb);
    std::vector<std::string> kinds;
    for (const Json& disk : report["storage"]) kinds.push_back(disk["kind"]);
    EXPECT_EQ(kinds, c.disk_kinds);
    EXPECT_EQ(report["performanceScore"], c.score);
    for (const Json& factor : report["scoreBreakdown"]) {
      EXPECT_LE(factor["points"].get<uint32_t>(), factor["maxPoints"].get<uint32_t>());
    }
    EXPECT_EQ(report["scoreBreakdown"][4]["note"], std::to_string(c.refresh_hz) + " Hz peak");
    EXPECT_TRUE(report["scannedAt"].get<std::string>().ends_with("+00:00"));
    ASSERT_EQ(report["scoreBreakdown"].size(), 5u);
    uint32_t points = 0;
    for (const Json& factor : report["scoreBreakdown"]) points += factor["points"].get<uint32_t>();
    EXPECT_EQ(report["performanceScore"], std::min(points, 100u));
    EXPECT_FALSE(report["monitors"].empty());
    EXPECT_FALSE(report["storage"].empty());

    Json games = call("list_games");
    ASSERT_TRUE(games.is_array());
    bool cs2_listed = false;
    for (const Json& game : games) {
      cs2_listed |= game["name"] == "Counter-Strike 2";
      // Every Steam install holds the redistributables, which are no game.
      EXPECT_NE(game["name"], "Steamworks Shared");
    }
    EXPECT_EQ(cs2_listed, c.has_cs2);
    if (!c.has_cs2) {
      EXPECT_EQ(games.size(), 2u);
    }

    Json plan = call("get_cs2_plan", {{"report", report}});
    EXPECT_EQ(plan["videoSettings"]["fpsMax"], c.refresh_hz);
    EXPECT_EQ(plan["videoSettings"]["resolution"], c.resolution);

    Json checklist = call("get_bios_checklist", {{"report", report}});
    EXPECT_EQ(checklist["items"].size(), c.bios_items);
    const Json* memory_item = item_with_id(checklist["items"], "xmp_expo");
    ASSERT_EQ(memory_item != nullptr, c.memory_title != nullptr);
    if (memory_item) {
      EXPECT_EQ((*memory_item)["title"], c.memory_title);
    }
    EXPECT_EQ(checklist["cpuVendor"], c.cpu_vendor);

    Json guide = call("get_interactive_bios", {{"report", report}});
    EXPECT_FALSE(guide["postRebootVerificationPending"].get<bool>());
    EXPECT_EQ((*item_with_id(guide["settings"], "resizable_bar"))["detectedStatus"],
              c.rebar_status);
    if (c.memory_status) {
      EXPECT_EQ((*item_with_id(guide["settings"], "xmp_expo"))["detectedStatus"], c.memory_status);
    }

    bool restarts = std::string_view(c.restart_error).empty();
    Reply reboot = router_.invoke("reboot_to_bios", {{"report", report}});
    EXPECT_EQ(reboot.ok, restarts);
    EXPECT_EQ(reboot.error, c.restart_error);
    EXPECT_EQ(std::filesystem::exists(machine.data_dir() / "bios_reboot_pending.json"), restarts);
    Json restarts_made = sim::read_machine_state()["firmware"].value("restarts", Json::array());
    ASSERT_EQ(restarts_made.size(), restarts ? 1u : 0u);
    if (restarts) {
      EXPECT_TRUE(restarts_made[0]["intoFirmware"].get<bool>());
    }

    // After the restart the guide checks whether the memory profile took effect.
    Json rescanned = call("scan_hardware");
    Json after = call("get_interactive_bios", {{"report", rescanned}});
    if (const Json* memory = item_with_id(after["settings"], "xmp_expo")) {
      EXPECT_EQ((*memory)["verifiedAfterReboot"], c.memory_verified_after_restart);
    }
    // Soldered memory has no profile whose change could be awaited.
    bool awaits = restarts && !c.memory_verified_after_restart && c.memory_title != nullptr;
    EXPECT_EQ(after["postRebootVerificationPending"], awaits);
    EXPECT_EQ(std::filesystem::exists(machine.data_dir() / "bios_reboot_pending.json"), awaits);
  }
}

TEST_F(HardwareCommandsTest, MalformedReportsAreRefusedWithTheArgumentMessage) {
  testing::SandboxedMachine machine;
  Json report = call("scan_hardware");
  const std::pair<std::function<void(Json&)>, std::string> cases[] = {
      {[](Json& r) { r.erase("windows"); },
       "invalid args `report` for command `get_cs2_plan`: missing field `windows`"},
      {[](Json& r) { r["ram"]["speedMhz"] = "fast"; },
       "invalid args `report` for command `get_cs2_plan`: invalid type: string \"fast\", "
       "expected u32 at `ram.speedMhz`"},
      {[](Json& r) { r = "report"; },
       "invalid args `report` for command `get_cs2_plan`: invalid type: string \"report\", "
       "expected a map"},
  };
  for (const auto& [change, error] : cases) {
    Json broken = report;
    change(broken);
    Reply reply = router_.invoke("get_cs2_plan", {{"report", broken}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, error);
  }
}

}  // namespace
}  // namespace kelvra
