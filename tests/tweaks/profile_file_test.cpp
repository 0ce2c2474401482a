#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tweaks/profile_file.h"

namespace kelvra {
namespace {

// A profile file in the document format, with `tweak_ids` as its JSON text.
std::string profile_text(const std::string& tweak_ids) {
  return "{\n"
         "  \"id\": \"5f0c3c52-8d2f-4a43-9d8e-2f7a1c0b9e11\",\n"
         "  \"name\": \"LAN night\",\n"
         "  \"tweakIds\": " +
         tweak_ids +
         ",\n"
         "  \"createdAt\": \"2026-01-02T10:00:00+00:00\",\n"
         "  \"updatedAt\": \"2026-01-02T10:00:00+00:00\"\n"
         "}";
}

TEST(ProfileFileTest, AnExportedProfileReadsBackAsTheSameRecord) {
  testing::TempDir folder;
  CustomProfile profile{"5f0c3c52-8d2f-4a43-9d8e-2f7a1c0b9e11",
                        "LAN night",
                        {"game_bar_off", "mouse_accel_off"},
                        "2026-01-02T10:00:00+00:00",
                        "2026-01-03T10:00:00+00:00"};
  auto path = folder.path() / "lan.json";
  ASSERT_TRUE(write_profile_file(path, profile));
  auto read = read_profile_file(path);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(to_json(*read), to_json(profile));
}

TEST(ProfileFileTest, AFileThatBreaksARuleIsRefusedWithItsLineAndField) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {profile_text("[\"game_bar_off\", \"no_such_tweak\"]"),
       "line 4: unknown tweak id \"no_such_tweak\" at `tweakIds[1]`"},
      {profile_text("[\n    \"game_bar_off\",\n    \"game_bar_off\"\n  ]"),
       "line 6: tweak id \"game_bar_off\" listed twice at `tweakIds[1]`"},
      {profile_text("[\"game_bar_off\", 5]"),
       "line 4: invalid type: integer `5`, expected a string at `tweakIds[1]`"},
      {profile_text("\"game_bar_off\""),
       "line 4: invalid type: string \"game_bar_off\", expected a "
       "sequence at `tweakIds`"},
      {"{\n  \"name\": \"x\",\n  \"tweakIds\": [],\n  \"extra\": true\n}",
       "line 4: unknown field `extra`"},
      {"{\n  \"name\": \"a\",\n  \"name\": \"b\"\n}", "line 3: field `name` given twice"},
      {"{\n  \"name\": \"x\",\n  \"tweakIds\": []\n}", "missing field `id`"},
      {"[1, 2]", "line 1: invalid type: sequence, expected a map"},
      {"{\n  \"name\": \n}", "line 3"},
      {std::string(kProfileFileMaxBytes + 1, ' '), "larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    auto read = read_profile_file_text(c.text);
    ASSERT_FALSE(read) << c.expected;
    EXPECT_NE(read.error().display().find("Profile file refused: "), std::string::npos);
    EXPECT_NE(read.error().display().find(c.expected), std::string::npos) << read.error().display();
  }
}

TEST(ProfileFileTest, AnEmptyNameIsRefused) {
  std::string text = profile_text("[]");
  text.replace(text.find("LAN night"), 9, "");
  auto read = read_profile_file_text(text);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().display().find("line 3: an empty name"), std::string::npos);
}

}  // namespace
}  // namespace kelvra
