#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "core/json_reader.h"

// A record's JSON keys are declared once, in order, beside the struct; the one generic writer and
// reader below walk that declaration. Keys are the member names (camelCase), so
//
//   struct WindowsInfo { std::string version; std::string build; std::string edition; };
//   KELVRA_RECORD(WindowsInfo, version, build, edition)
//
// gives `to_json(info)` and `read_record<WindowsInfo>(json)`. A record whose fields need a rule
// (see FieldRule) declares `record_fields` itself with `field(...)`.
//
// Writing: keys in declared order, absent optionals as null, float as the shortest text that
// reads back as the same float, double as itself, non-finite numbers as null.
// Reading: every member must be there with the right type unless it is optional (missing or null
// reads as nullopt) or marked kDefaulted; errors are nlohmann::json::exception whose message names
// the member by its path ("missing field `cpu.vendor`", "invalid type: null, expected a string at
// `cpu.vendor`"), as JsonObjectReader writes them.
//
// Types other than records, numbers, texts, flags, Json, optionals and lists (enums, say) take
// part through two overloads found by argument-dependent lookup:
//   Json json_value(const T&);
//   void read_json_value(const Json&, const std::string& path, T&);

namespace kelvra {

enum FieldRule : unsigned {
  kRequired = 0,
  // Missing or null reads as the member's default value.
  kDefaulted = 1,
  // A single object where a list is expected is a list of one (how ConvertTo-Json writes a
  // one-element array).
  kObjectAsList = 2,
};

template <typename Record, typename Member>
struct Field {
  const char* key;
  Member Record::*member;
  unsigned rules;
};

template <typename Record, typename Member>
constexpr Field<Record, Member> field(const char* key, Member Record::*member,
                                      unsigned rules = kRequired) {
  return {key, member, rules};
}

template <typename T>
concept DeclaredRecord = requires {
  record_fields(static_cast<const T*>(nullptr));
};

// Every overload is declared before any is defined, so nested members (an optional list of
// texts, say) find each other whatever their order.
template <typename T>
Json json_value(const T& value);
template <typename T>
Json json_value(const std::optional<T>& value);
template <typename T>
Json json_value(const std::vector<T>& items);
template <typename T>
void read_json_value(const Json& value, const std::string& path, T& out);
template <typename T>
void read_json_value(const Json& value, const std::string& path, std::optional<T>& out);
template <typename T>
void read_json_value(const Json& value, const std::string& path, std::vector<T>& out);

// ---- writing

template <typename T>
Json json_value(const std::optional<T>& value) {
  return value ? json_value(*value) : Json(nullptr);
}

template <typename T>
Json json_value(const std::vector<T>& items) {
  Json list = Json::array();
  for (const T& item : items) list.push_back(json_value(item));
  return list;
}

template <DeclaredRecord T>
Json to_json(const T& record) {
  Json json = Json::object();
  std::apply(
      [&](const auto&... fields) {
        ((json[fields.key] = json_value(record.*(fields.member))), ...);
      },
      record_fields(static_cast<const T*>(nullptr)));
  return json;
}

template <typename T>
Json json_value(const T& value) {
  if constexpr (DeclaredRecord<T>) {
    return to_json(value);
  } else if constexpr (std::is_same_v<T, float>) {
    return json_f32(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return json_f64(value);
  } else {
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                      std::is_integral_v<T> || std::is_same_v<T, Json>,
                  "no JSON form for this member type: declare json_value for it");
    return Json(value);
  }
}

// ---- reading

namespace record_detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<std::vector<T>> : std::true_type {};

std::string item_path(const std::string& path, size_t index);

template <typename T>
T read_integer(const Json& value, const std::string& path, const char* type_name) {
  auto out_of_range = [&] {
    std::string text =
        fmt::format("invalid value: {}, expected {}", describe_json_value(value), type_name);
    if (!path.empty()) text += fmt::format(" at `{}`", path);
    return nlohmann::json::type_error::create(302, text, &value);
  };
  if (value.is_number_unsigned()) {
    uint64_t number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<T>::max())) throw out_of_range();
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    int64_t number = value.get<int64_t>();
    if (number < 0 && !std::is_signed_v<T>) throw out_of_range();
    if (std::is_signed_v<T> && (number < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                                number > static_cast<int64_t>(std::numeric_limits<T>::max()))) {
      throw out_of_range();
    }
    return static_cast<T>(number);
  }
  throw JsonObjectReader::wrong_type(value, path, type_name);
}

template <typename T>
constexpr const char* integer_name() {
  if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, int32_t>) return "i32";
  if constexpr (std::is_same_v<T, int64_t>) return "i64";
  if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, uint8_t>) return "u8";
}

}  // namespace record_detail

template <typename T>
void read_json_value(const Json& value, const std::string& path, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return;
  }
  T inner{};
  read_json_value(value, path, inner);
  out = std::move(inner);
}

template <typename T>
void read_json_value(const Json& value, const std::string& path, std::vector<T>& out) {
  if (!value.is_array()) throw JsonObjectReader::wrong_type(value, path, "a sequence");
  out.clear();
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    T item{};
    read_json_value(value[i], record_detail::item_path(path, i), item);
    out.push_back(std::move(item));
  }
}

template <DeclaredRecord T>
T read_record(const Json& json, const std::string& path = "") {
  JsonObjectReader in(json, path);
  T record{};
  std::apply(
      [&](const auto&... fields) {
        auto read_field = [&](const auto& field) {
          auto& member = record.*(field.member);
          using Member = std::remove_reference_t<decltype(member)>;
          const std::string where = in.where(field.key);
          const Json& value =
              (record_detail::IsOptional<Member>::value || (field.rules & kDefaulted) != 0)
                  ? in.optional(field.key)
                  : in.required(field.key);
          if ((field.rules & kDefaulted) != 0 && value.is_null()) return;
          if constexpr (record_detail::IsList<Member>::value) {
            if ((field.rules & kObjectAsList) != 0 && value.is_object()) {
              member.clear();
              member.emplace_back();
              read_json_value(value, where, member.back());
              return;
            }
          }
          read_json_value(value, where, member);
        };
        (read_field(fields), ...);
      },
      record_fields(static_cast<const T*>(nullptr)));
  return record;
}

template <typename T>
void read_json_value(const Json& value, const std::string& path, T& out) {
  if constexpr (DeclaredRecord<T>) {
    out = read_record<T>(value, path);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = JsonObjectReader::as_text(value, path);
  } else if constexpr (std::is_same_v<T, bool>) {
    out = JsonObjectReader::as_flag(value, path);
  } else if constexpr (std::is_same_v<T, double>) {
    out = JsonObjectReader::as_f64(value, path);
  } else if constexpr (std::is_same_v<T, float>) {
    if (!value.is_number()) throw JsonObjectReader::wrong_type(value, path, "f32");
    out = value.get<float>();
  } else if constexpr (std::is_same_v<T, Json>) {
    out = value;
  } else {
    static_assert(std::is_integral_v<T>, "no JSON reader for this member type");
    out = record_detail::read_integer<T>(value, path, record_detail::integer_name<T>());
  }
}

}  // namespace kelvra

// KELVRA_RECORD(Type, member...): the record's keys are its member names, in this order.
#define KELVRA_RECORD(Type, ...)                                                            \
  [[maybe_unused]] constexpr auto record_fields(const Type*) {                              \
    return std::make_tuple(KELVRA_RECORD_FOR_EACH(KELVRA_RECORD_FIELD, Type, __VA_ARGS__)); \
  }

#define KELVRA_RECORD_FIELD(Type, member) ::kelvra::field(#member, &Type::member)

#define KELVRA_RECORD_PARENS ()
#define KELVRA_RECORD_EXPAND(...) \
  KELVRA_RECORD_EXPAND4(KELVRA_RECORD_EXPAND4(KELVRA_RECORD_EXPAND4(__VA_ARGS__)))
#define KELVRA_RECORD_EXPAND4(...) \
  KELVRA_RECORD_EXPAND3(KELVRA_RECORD_EXPAND3(KELVRA_RECORD_EXPAND3(__VA_ARGS__)))
#define KELVRA_RECORD_EXPAND3(...) \
  KELVRA_RECORD_EXPAND2(KELVRA_RECORD_EXPAND2(KELVRA_RECORD_EXPAND2(__VA_ARGS__)))
#define KELVRA_RECORD_EXPAND2(...) \
  KELVRA_RECORD_EXPAND1(KELVRA_RECORD_EXPAND1(KELVRA_RECORD_EXPAND1(__VA_ARGS__)))
#define KELVRA_RECORD_EXPAND1(...) __VA_ARGS__
#define KELVRA_RECORD_FOR_EACH(macro, Type, ...) \
  __VA_OPT__(KELVRA_RECORD_EXPAND(KELVRA_RECORD_FOR_EACH_STEP(macro, Type, __VA_ARGS__)))
#define KELVRA_RECORD_FOR_EACH_STEP(macro, Type, first, ...) \
  macro(Type, first)                                         \
      __VA_OPT__(, KELVRA_RECORD_FOR_EACH_AGAIN KELVRA_RECORD_PARENS(macro, Type, __VA_ARGS__))
#define KELVRA_RECORD_FOR_EACH_AGAIN() KELVRA_RECORD_FOR_EACH_STEP
