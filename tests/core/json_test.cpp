#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/json.h"
#include "core/json_reader.h"

namespace kelvra {
namespace {

TEST(AppErrorTest, DisplayTextsFollowTheVariant) {
  EXPECT_EQ(AppError::message("Profile not found").display(), "Profile not found");
  EXPECT_EQ(AppError::io("denied").display(), "IO error: denied");
  EXPECT_EQ(AppError::json("eof").display(), "JSON error: eof");
  EXPECT_EQ(AppError::windows("access").display(), "Windows error: access");
}

TEST(JsonTest, FloatsPrintTheShortestTextThatReadsBackAsTheSameFloat) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {282.6f, "282.6"},
      {0.1f, "0.1"},
      {144.0f, "144.0"},
      {-3.25f, "-3.25"},
      {1e-7f, "1e-07"},
      {16.666666f, "16.666666"},
      {3.4028235e38f, "3.4028235e+38"},
  };
  for (const auto& c : cases) {
    std::string text = json_f32(c.value).dump();
    EXPECT_EQ(text, c.text) << c.value;
    EXPECT_EQ(std::stof(text), c.value) << text;
  }
}

TEST(JsonTest, NonFiniteNumbersAreNull) {
  EXPECT_TRUE(json_f32(std::numeric_limits<float>::infinity()).is_null());
  EXPECT_TRUE(json_f32(std::nanf("")).is_null());
  EXPECT_TRUE(json_f64(-std::numeric_limits<double>::infinity()).is_null());
  EXPECT_EQ(json_f64(2.5).dump(), "2.5");
}

TEST(JsonTest, DocumentsKeepKeyOrderAndUseTwoSpacesWithoutTrailingLineBreak) {
  Json document = Json::object();
  document["zeta"] = 1;
  document["alpha"] = json_optional<int>(std::nullopt);
  document["list"] = Json::array({1});
  EXPECT_EQ(pretty_json(document),
            "{\n  \"zeta\": 1,\n  \"alpha\": null,\n  \"list\": [\n    1\n  ]\n}");
}

TEST(JsonTest, MemberReadersReportMissingAndMistypedMembers) {
  Json record = {{"name", "x"}, {"count", "three"}, {"note", nullptr}};
  EXPECT_EQ(json_required<std::string>(record, "name"), "x");
  EXPECT_THROW(json_required<int>(record, "count"), nlohmann::json::exception);
  try {
    json_required<int>(record, "missing");
    FAIL();
  } catch (const nlohmann::json::exception& e) {
    EXPECT_EQ(json_error_text(e), "missing field `missing`");
  }
  EXPECT_FALSE(json_optional_member<std::string>(record, "note").has_value());
  EXPECT_EQ(json_member_or<int>(record, "absent", 7), 7);
}

TEST(JsonValueLinesTest, EachValueIsFoundOnItsLineByTheReadersPath) {
  const char* text =
      "{\n"
      "  \"name\": \"a \\\" } [\",\n"
      "  \"ids\": [\n"
      "    1,\n"
      "    {\"deep\": null}\n"
      "  ],\n"
      "  \"on\": true\n"
      "}";
  JsonValueLines found = json_value_lines(text);
  std::map<std::string, uint32_t, std::less<>> expected = {
      {"name", 2}, {"ids", 3}, {"ids[0]", 4}, {"ids[1]", 5}, {"ids[1].deep", 5}, {"on", 7}};
  EXPECT_EQ(found.lines, expected);
  EXPECT_FALSE(found.repeatedKey);
}

TEST(JsonValueLinesTest, AKeyGivenTwiceInOneObjectIsNamed) {
  EXPECT_EQ(json_value_lines("[{\"a\": 1}, {\"a\": 2}]").repeatedKey, std::nullopt);
  JsonValueLines repeated = json_value_lines("{\"x\": {\"a\": 1,\n\"a\": 2}}");
  EXPECT_EQ(repeated.repeatedKey, "x.a");
  EXPECT_EQ(repeated.lines["x.a"], 2u) << "the line of the value the parser keeps";
}

}  // namespace
}  // namespace kelvra
