#include <gtest/gtest.h>

#include "core/record.h"

namespace kelvra {
namespace {

struct Sample {
  std::string name;
  uint32_t count = 0;
  float fps = 0.0f;
  std::optional<double> ratio;
};
KELVRA_RECORD(Sample, name, count, fps, ratio)

struct Holder {
  Sample first;
  std::vector<Sample> items;
  std::vector<std::string> tags;
  int32_t delta = 0;
  Json extra;
};
KELVRA_RECORD(Holder, first, items, tags, delta, extra)

struct Lenient {
  std::vector<Sample> items;
  uint32_t score = 7;
};
constexpr auto record_fields(const Lenient*) {
  return std::make_tuple(field("items", &Lenient::items, kObjectAsList),
                         field("score", &Lenient::score, kDefaulted));
}

const char* const kSample = R"({"name":"a","count":3,"fps":282.6,"ratio":null})";

TEST(RecordTest, WritesKeysInDeclaredOrderWithNullOptionalsAndShortestFloats) {
  Holder holder{{"a", 3, 282.6f, std::nullopt}, {{"b", 1, 0.1f, 2.5}}, {"x"}, -4, Json(true)};
  EXPECT_EQ(to_json(holder).dump(),
            std::string(R"({"first":)") + kSample +
                R"(,"items":[{"name":"b","count":1,"fps":0.1,"ratio":2.5}],"tags":["x"],)"
                R"("delta":-4,"extra":true})");
}

TEST(RecordTest, ReadsBackWhatItWrote) {
  Holder holder{{"a", 3, 282.6f, 0.5}, {{"b", 1, 0.1f, std::nullopt}}, {"x", "y"}, -4, Json(2)};
  Holder read = read_record<Holder>(to_json(holder));
  EXPECT_EQ(to_json(read), to_json(holder));
  EXPECT_EQ(read.first.fps, 282.6f);
  EXPECT_EQ(read.items.at(0).name, "b");
}

TEST(RecordTest, ReaderErrorsNameTheMemberByItsPath) {
  struct Case {
    std::string json;
    std::string message;
  };
  const std::string first = std::string(R"({"first":)") + kSample;
  const std::string rest = R"(,"tags":[],"delta":0,"extra":null})";
  const Case cases[] = {
      {R"({"first":{"count":3,"fps":1,"ratio":null},"items":[])" + rest,
       "missing field `first.name`"},
      {first + R"(,"items":[{"name":"b","count":-1,"fps":1}])" + rest,
       "invalid value: integer `-1`, expected u32 at `items[0].count`"},
      {first + R"(,"items":[{"name":"b","count":1.5,"fps":1}])" + rest,
       "invalid type: floating point `1.5`, expected u32 at `items[0].count`"},
      {first + R"(,"items":{"name":"b","count":1,"fps":1})" + rest,
       "invalid type: map, expected a sequence at `items`"},
      {first + R"(,"items":[],"tags":[null],"delta":0,"extra":null})",
       "invalid type: null, expected a string at `tags[0]`"},
      {first + R"(,"items":[],"tags":[],"delta":4294967296,"extra":null})",
       "invalid value: integer `4294967296`, expected i32 at `delta`"},
      {first + R"(,"items":[],"tags":[],"delta":0})", "missing field `extra`"},
      {"[]", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    try {
      read_record<Holder>(parse_json(c.json));
      ADD_FAILURE() << c.json;
    } catch (const nlohmann::json::exception& error) {
      EXPECT_EQ(json_error_text(error), c.message) << c.json;
    }
  }
}

TEST(RecordTest, FieldRulesDefaultMissingMembersAndTakeAnObjectAsAListOfOne) {
  Lenient one = read_record<Lenient>(parse_json(std::string(R"({"items":)") + kSample + "}"));
  ASSERT_EQ(one.items.size(), 1u);
  EXPECT_EQ(one.items[0].count, 3u);
  EXPECT_EQ(one.score, 7u);
  EXPECT_EQ(read_record<Lenient>(parse_json(R"({"items":[],"score":null})")).score, 7u);
  EXPECT_EQ(read_record<Lenient>(parse_json(R"({"items":[],"score":9})")).score, 9u);
}

}  // namespace
}  // namespace kelvra
