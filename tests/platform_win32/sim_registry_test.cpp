// On Windows the simulated tools' registry is the registry itself: what Kelvra writes through its
// seam the simulated PowerShell reads, and the other way round.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/ids.h"
#include "platform/registry.h"
#include "sim/registry_store.h"

namespace kelvra {
namespace {

class SimRegistryOnWindowsTest : public ::testing::Test {
 protected:
  SimRegistryOnWindowsTest() : path_("Software\\KelvraTests\\" + new_uuid_v4()) {}
  ~SimRegistryOnWindowsTest() override {
    std::wstring wide(path_.begin(), path_.end());
    RegDeleteTreeW(HKEY_CURRENT_USER, wide.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, wide.c_str());
  }

  std::string path_;
  sim::Json unused_state_ = sim::Json::object();
};

TEST_F(SimRegistryOnWindowsTest, WhatKelvraWritesTheToolsReadAndTheOtherWayRound) {
  ASSERT_TRUE(write_registry_value({"HKCU", path_, "FromKelvra", "REG_DWORD", Json(7)}).ok());
  auto seen = sim::sim_get_value(unused_state_, "HKCU", path_, "fromkelvra");
  ASSERT_TRUE(seen);
  EXPECT_EQ(sim::sim_value_dword(*seen), 7u);

  sim::sim_set_value(unused_state_, "HKCU", path_ + "\\Child", "FromTool",
                     sim::sim_string("Grüße"));
  auto read = read_value_json("HKCU", path_ + "\\Child", "FromTool");
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(*read, Json("Grüße"));
  EXPECT_TRUE(unused_state_.empty()) << "the machine state holds no registry on Windows";
}

TEST_F(SimRegistryOnWindowsTest, ListsDeletesAndTellsMissingKeysApart) {
  sim::sim_set_value(unused_state_, "HKCU", path_ + "\\B", "Second", sim::sim_dword(2));
  sim::sim_set_value(unused_state_, "HKCU", path_ + "\\A", "First", sim::sim_dword(1));
  sim::sim_set_value(unused_state_, "HKCU", path_ + "\\A", "Other", sim::sim_dword(3));
  sim::sim_create_key(unused_state_, "HKCU", path_ + "\\C");

  EXPECT_EQ(sim::sim_subkey_names(unused_state_, "HKCU", path_),
            (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(sim::sim_value_names(unused_state_, "HKCU", path_ + "\\A"),
            (std::vector<std::string>{"First", "Other"}));
  EXPECT_TRUE(sim::sim_delete_value(unused_state_, "HKCU", path_ + "\\A", "first"));
  EXPECT_FALSE(sim::sim_delete_value(unused_state_, "HKCU", path_ + "\\A", "First"));
  EXPECT_FALSE(sim::sim_get_value(unused_state_, "HKCU", path_ + "\\A", "First"));
  EXPECT_TRUE(sim::sim_key_exists(unused_state_, "HKCU", path_ + "\\C"));
  EXPECT_FALSE(sim::sim_key_exists(unused_state_, "HKCU", path_ + "\\D"));
  EXPECT_TRUE(sim::sim_value_names(unused_state_, "HKCU", path_ + "\\D").empty());
}

}  // namespace
}  // namespace kelvra
