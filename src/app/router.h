#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.h"
#include "core/event_bus.h"
#include "core/json.h"
#include "core/result.h"

namespace kelvra {

// A call's arguments after they were read and checked against the command table.
class CommandArgs {
 public:
  const std::string& text(std::string_view key) const;
  bool flag(std::string_view key) const;
  uint32_t u32(std::string_view key) const;
  float f32(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  // The argument's JSON as sent; null for an absent "or null" argument.
  const Json& json(std::string_view key) const;
  // A record argument as its type's reader produced it.
  template <typename T>
  const T& record(std::string_view key) const {
    return std::any_cast<const T&>(records_.at(std::string(key)));
  }

 private:
  friend class CommandRouter;
  std::map<std::string, Json, std::less<>> values_;
  std::map<std::string, std::any> records_;
};

// What a call answers: a value, or the display text of an AppError.
struct Reply {
  bool ok = true;
  Json value;
  std::string error;

  static Reply success(Json value) { return {true, std::move(value), {}}; }
  static Reply failure(std::string text) { return {false, nullptr, std::move(text)}; }
  // {"ok": value} or {"error": text}
  Json to_json() const;
};

using CommandHandler = std::function<Result<Json>(const CommandArgs&, const AppHandle&)>;

// Turns a record argument's JSON into its typed value; throws (nlohmann::json::exception or any
// std::exception) with the reader's message when the JSON is not that record.
using RecordReader = std::function<std::any(const Json&)>;

// The one boundary between page calls and handlers: selects the handler by exact name, reads the
// arguments in the table's order, runs the handler and turns its result, its AppError or anything
// it throws into a reply. Registered once at start-up; keeps no state between calls.
class CommandRouter {
 public:
  explicit CommandRouter(EventBus& events) : events_(events) {}

  // Binds a handler to a command of the table. Throws std::logic_error for a name outside the
  // table or a second binding of the same name.
  void bind(std::string_view name, CommandHandler handler);

  // Registers the reader of a record argument type (SystemReport, TimerPolicy, ...).
  void set_record_reader(ArgType type, RecordReader reader);

  // Never throws.
  Reply invoke(std::string_view name, const Json& args) const;

  EventBus& events() const { return events_; }

 private:
  EventBus& events_;
  std::map<std::string, CommandHandler, std::less<>> handlers_;
  std::map<ArgType, RecordReader> record_readers_;
};

// The error texts of argument reading.
AppError command_not_found_error(std::string_view name);
AppError missing_key_error(std::string_view command, std::string_view key);
AppError invalid_args_error(std::string_view command, std::string_view key,
                            std::string_view reason);

}  // namespace kelvra
