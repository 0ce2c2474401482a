#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvra {

// Keys stay in the order they were declared in; records are written that way.
using Json = nlohmann::ordered_json;

// A 32-bit float as the JSON number whose text is the shortest that reads back as the same
// float (282.6, never 282.6000061035156). Non-finite values become null.
Json json_f32(float value);

// A 64-bit number; non-finite values become null.
Json json_f64(double value);

// An optional value, null when absent.
template <typename T>
Json json_optional(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}
inline Json json_optional_f32(const std::optional<float>& value) {
  return value ? json_f32(*value) : Json(nullptr);
}

// A JSON array of records, each written by `write` (the record's own serialiser).
template <typename T, typename Write>
Json json_array(const std::vector<T>& items, Write write) {
  Json list = Json::array();
  for (const T& item : items) list.push_back(write(item));
  return list;
}

// A document's text: two-space indent, no trailing line break.
std::string pretty_json(const Json& document);

// Parses one JSON text; throws nlohmann::json::exception on a syntax error.
Json parse_json(std::string_view text);

// Reading members of a record, with the JSON reader's messages on a missing member or a member of
// the wrong type (nlohmann::json::exception). Optional members read null or absent as nullopt.
template <typename T>
T json_required(const Json& object, const char* key) {
  if (!object.is_object()) {
    throw nlohmann::json::type_error::create(
        302, std::string("type must be object, but is ") + object.type_name(), &object);
  }
  auto it = object.find(key);
  if (it == object.end()) {
    throw nlohmann::json::out_of_range::create(403, std::string("missing field `") + key + "`",
                                               &object);
  }
  return it->template get<T>();
}

template <typename T>
std::optional<T> json_optional_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->template get<T>();
}

template <typename T>
T json_member_or(const Json& object, const char* key, T fallback) {
  auto value = json_optional_member<T>(object, key);
  return value ? std::move(*value) : std::move(fallback);
}

// A JSON value as a reader's message names it: null, boolean `true`, integer `5`,
// floating point `2.5`, string "x", sequence, map.
std::string describe_json_value(const Json& value);

// The message of a JSON reader error without the library's "[json.exception...]" prefix.
std::string json_error_text(const std::exception& error);

}  // namespace kelvra
