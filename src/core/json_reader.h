#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kelvra {

// Reads the members of one JSON object strictly (a u32 must be a whole number in range, a text a
// string). Errors are nlohmann::json::exception whose message names the member by its path, such
// as "missing field `cpu.vendor`" or "invalid type: null, expected a string at `cpu.vendor`".
class JsonObjectReader {
 public:
  // `path` names the object in messages; empty for the outermost one.
  JsonObjectReader(const Json& value, std::string path);

  const Json& required(const char* key) const;
  // Null when the member is missing or null.
  const Json& optional(const char* key) const;

  std::string text(const char* key) const;
  uint32_t u32(const char* key) const;
  double f64(const char* key) const;
  bool flag(const char* key) const;
  std::optional<std::string> optional_text(const char* key) const;
  std::optional<uint32_t> optional_u32(const char* key) const;
  std::optional<double> optional_f64(const char* key) const;

  // The member's path for messages.
  std::string where(const char* key) const;

  static nlohmann::json::type_error wrong_type(const Json& value, const std::string& path,
                                               std::string_view expected);
  static std::string as_text(const Json& value, const std::string& path);
  static uint32_t as_u32(const Json& value, const std::string& path);
  static double as_f64(const Json& value, const std::string& path);
  static bool as_flag(const Json& value, const std::string& path);

 private:
  const Json& object_;
  std::string path_;
};

// Where each value of a JSON text begins, by its path as the reader names it ("name",
// "tweakIds[2]", "cpu.vendor"), so that an error about a value can name its line. Expects text
// that parsed; `repeatedKey` is the path of the first key that an object holds twice (the parser
// keeps only the last of them, so the text says something the value does not), and its line is
// that of the last.
struct JsonValueLines {
  std::map<std::string, uint32_t, std::less<>> lines;
  std::optional<std::string> repeatedKey;
};
JsonValueLines json_value_lines(std::string_view text);

}  // namespace kelvra
