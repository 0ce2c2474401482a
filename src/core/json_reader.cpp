#include "core/json_reader.h"

#include "core/record.h"

#include <fmt/format.h>

#include <vector>

namespace kelvra {

JsonObjectReader::JsonObjectReader(const Json& value, std::string path)
    : object_(value), path_(std::move(path)) {
  if (!object_.is_object()) throw wrong_type(object_, path_, "a map");
}

const Json& JsonObjectReader::required(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end()) {
    throw nlohmann::json::out_of_range::create(403, fmt::format("missing field `{}`", where(key)),
                                               &object_);
  }
  return *it;
}

const Json& JsonObjectReader::optional(const char* key) const {
  static const Json kNull;
  auto it = object_.find(key);
  return it == object_.end() ? kNull : *it;
}

std::string JsonObjectReader::text(const char* key) const {
  return as_text(required(key), where(key));
}
uint32_t JsonObjectReader::u32(const char* key) const {
  return as_u32(required(key), where(key));
}
double JsonObjectReader::f64(const char* key) const {
  return as_f64(required(key), where(key));
}
bool JsonObjectReader::flag(const char* key) const {
  return as_flag(required(key), where(key));
}

std::optional<std::string> JsonObjectReader::optional_text(const char* key) const {
  const Json& value = optional(key);
  if (value.is_null()) return std::nullopt;
  return as_text(value, where(key));
}

std::optional<uint32_t> JsonObjectReader::optional_u32(const char* key) const {
  const Json& value = optional(key);
  if (value.is_null()) return std::nullopt;
  return as_u32(value, where(key));
}

std::optional<double> JsonObjectReader::optional_f64(const char* key) const {
  const Json& value = optional(key);
  if (value.is_null()) return std::nullopt;
  return as_f64(value, where(key));
}

std::string JsonObjectReader::where(const char* key) const {
  return path_.empty() ? std::string(key) : path_ + "." + key;
}

nlohmann::json::type_error JsonObjectReader::wrong_type(const Json& value, const std::string& path,
                                                        std::string_view expected) {
  std::string text =
      fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
  if (!path.empty()) text += fmt::format(" at `{}`", path);
  return nlohmann::json::type_error::create(302, text, &value);
}

std::string JsonObjectReader::as_text(const Json& value, const std::string& path) {
  if (!value.is_string()) throw wrong_type(value, path, "a string");
  return value.get<std::string>();
}

uint32_t JsonObjectReader::as_u32(const Json& value, const std::string& path) {
  if (value.is_number_unsigned() && value.get<uint64_t>() <= 0xFFFFFFFFull) {
    return static_cast<uint32_t>(value.get<uint64_t>());
  }
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    int64_t number = value.get<int64_t>();
    if (number >= 0 && number <= 0xFFFFFFFFll) return static_cast<uint32_t>(number);
  }
  if (value.is_number_integer()) {
    std::string text = fmt::format("invalid value: {}, expected u32", describe_json_value(value));
    if (!path.empty()) text += fmt::format(" at `{}`", path);
    throw nlohmann::json::type_error::create(302, text, &value);
  }
  throw wrong_type(value, path, "u32");
}

double JsonObjectReader::as_f64(const Json& value, const std::string& path) {
  if (!value.is_number()) throw wrong_type(value, path, "f64");
  return value.get<double>();
}

bool JsonObjectReader::as_flag(const Json& value, const std::string& path) {
  if (!value.is_boolean()) throw wrong_type(value, path, "a boolean");
  return value.get<bool>();
}

namespace {

// One open object or array on the way down to the value being scanned.
struct OpenValue {
  std::string path;
  bool array = false;
  size_t index = 0;
  std::string key;
};

}  // namespace

JsonValueLines json_value_lines(std::string_view text) {
  JsonValueLines found;
  std::vector<OpenValue> open;
  uint32_t line = 1;
  bool expecting_key = false;
  auto value_path = [&]() -> std::string {
    if (open.empty()) return "";
    const OpenValue& parent = open.back();
    if (parent.array) return record_detail::item_path(parent.path, parent.index);
    return parent.path.empty() ? parent.key : parent.path + "." + parent.key;
  };
  auto begin_value = [&] {
    std::string path = value_path();
    if (path.empty()) return path;
    // A repeated key's line is its last one, whose value the parser keeps.
    if (!found.lines.insert_or_assign(path, line).second && !found.repeatedKey) {
      found.repeatedKey = path;
    }
    return path;
  };
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == ':') {
      ++i;
    } else if (c == '{' || c == '[') {
      open.push_back({begin_value(), c == '[', 0, {}});
      expecting_key = c == '{';
      ++i;
    } else if (c == '}' || c == ']') {
      open.pop_back();
      expecting_key = false;
      ++i;
    } else if (c == ',') {
      if (!open.empty() && open.back().array) ++open.back().index;
      expecting_key = !open.empty() && !open.back().array;
      ++i;
    } else if (c == '"') {
      size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (expecting_key) {
        open.back().key = Json::parse(text.substr(i, end + 1 - i)).get<std::string>();
        expecting_key = false;
      } else {
        begin_value();
      }
      i = end + 1;
    } else {
      // A number, true, false or null runs up to the next delimiter.
      begin_value();
      while (i < text.size() &&
             std::string_view(",}] \t\r\n").find(text[i]) == std::string_view::npos)
        ++i;
    }
  }
  return found;
}

std::string record_detail::item_path(const std::string& path, size_t index) {
  return fmt::format("{}[{}]", path, index);
}

}  // namespace kelvra
