// powercfg: the active scheme, /query blocks of the processor subgroup, -duplicatescheme,
// /setacvalueindex, /setdcvalueindex, /setactive, /delete and /list, with the labels of the
// machine's display language. /query prints and the set commands change the stored indexes;
// /setactive puts a scheme's stored indexes into effect (power_state.h).
#include <cstdio>

#include <fmt/format.h>

#include "sim/power_state.h"
#include "sim/tools/language.h"
#include "sim/tools/tool.h"

namespace kelvra::sim {
namespace {

constexpr const char* kNoSuchSetting =
    "The power scheme, subgroup or setting specified does not exist.\n";
constexpr const char* kInvalidParameters = "Invalid Parameters -- try \"/?\" for help\n";
// What powercfg says for a scheme it cannot find.
constexpr const char* kFunctionFailed =
    "Unable to perform operation. An unexpected error (0x65b) has occurred: Function failed "
    "during execution.\n";

struct SettingInfo {
  const char* guid;
  const char* name;
  const char* alias;
  std::vector<const char*> choices;  // empty: a range 0..100 in percent
};

const std::vector<SettingInfo>& processor_settings() {
  static const std::vector<SettingInfo> settings = {
      {"893dee8e-2bef-41e0-89c6-b55d0929964c", "Minimum processor state", "PROCTHROTTLEMIN", {}},
      {"bc5038f7-23e0-4960-96da-33abaf5935ec", "Maximum processor state", "PROCTHROTTLEMAX", {}},
      {"0cc5b647-c1df-4637-891a-dec35c318583",
       "Processor performance core parking min cores",
       "CPMINCORES",
       {}},
      {"be337238-0d82-4146-a960-4f3749d470c7",
       "Processor performance boost mode",
       "PERFBOOSTMODE",
       {"Disabled", "Enabled", "Aggressive", "Efficient Enabled", "Efficient Aggressive",
        "Aggressive At Guaranteed", "Efficient Aggressive At Guaranteed"}},
  };
  return settings;
}

const SettingInfo* find_setting(const std::string& text) {
  for (const auto& setting : processor_settings()) {
    if (equals_ignore_case(text, setting.guid) || equals_ignore_case(text, setting.alias)) {
      return &setting;
    }
  }
  return nullptr;
}

bool is_processor_subgroup(const std::string& text) {
  return equals_ignore_case(text, kSimProcessorSubgroup) ||
         equals_ignore_case(text, "SUB_PROCESSOR");
}

std::string hex8(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08x", value);
  return buffer;
}

// The built-in schemes have aliases, which /query prints under the scheme line.
std::string scheme_alias(const std::string& guid) {
  if (guid == "381b4222-f694-41f0-9685-ff5bb260df2e") return "SCHEME_BALANCED";
  if (guid == "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c") return "SCHEME_MIN";
  if (guid == "a1841308-3541-4fab-bc81-f71556f20b4a") return "SCHEME_MAX";
  return "";
}

std::string scheme_line(const Json& state, const Json& scheme) {
  std::string language = machine_language(state);
  return localized(language, "Power Scheme GUID:") + " " + scheme["guid"].get<std::string>() +
         "  (" + localized(language, scheme["name"].get<std::string>()) + ")";
}

std::string setting_block(const std::string& language, const SettingInfo& info,
                          const Json& values) {
  auto label = [&](std::string_view english) { return localized(language, english); };
  std::string text = "    " + label("Power Setting GUID:") + " " + std::string(info.guid) + "  (" +
                     label(info.name) + ")\n";
  text += "      GUID Alias: " + std::string(info.alias) + "\n";
  if (info.choices.empty()) {
    text += "      Minimum Possible Setting: 0x00000000\n";
    text += "      Maximum Possible Setting: 0x00000064\n";
    text += "      Possible Settings increment: 0x00000001\n";
    text += "      Possible Settings units: %\n";
  } else {
    for (size_t i = 0; i < info.choices.size(); ++i) {
      text += fmt::format("      {} {:03}\n", label("Possible Setting Index:"), i);
      text +=
          "      " + label("Possible Setting Friendly Name:") + " " + label(info.choices[i]) + "\n";
    }
  }
  text += "    " + label("Current AC Power Setting Index:") + " " +
          hex8(values["ac"].get<uint32_t>()) + "\n";
  text += "    " + label("Current DC Power Setting Index:") + " " +
          hex8(values["dc"].get<uint32_t>()) + "\n\n";
  return text;
}

ToolResult query(const ToolArgs& args) {
  ToolResult result;
  Json state = read_machine_state();
  std::string guid = sim_resolve_scheme(state, args.size() > 1 ? args[1] : "SCHEME_CURRENT");
  if (guid.empty() || (args.size() > 2 && !is_processor_subgroup(args[2]))) {
    return {1, "", kNoSuchSetting};
  }
  const Json& scheme = *sim_find_scheme(state, guid);
  const SettingInfo* only = nullptr;
  if (args.size() > 3) {
    only = find_setting(args[3]);
    if (!only || !scheme["settings"].contains(only->guid)) return {1, "", kNoSuchSetting};
  }
  std::string language = machine_language(state);
  result.out = scheme_line(state, scheme) + "\n";
  if (std::string alias = scheme_alias(scheme["guid"]); !alias.empty()) {
    result.out += "  GUID Alias: " + alias + "\n";
  }
  result.out += "  " + localized(language, "Subgroup GUID:") + " " +
                std::string(kSimProcessorSubgroup) + "  (" +
                localized(language, "Processor power management") + ")\n";
  result.out += "    GUID Alias: SUB_PROCESSOR\n";
  for (const auto& info : processor_settings()) {
    if (only && only != &info) continue;
    if (scheme["settings"].contains(info.guid))
      result.out += setting_block(language, info, scheme["settings"][info.guid]);
  }
  return result;
}

std::optional<uint32_t> parse_index(const std::string& text) {
  if (text.empty()) return std::nullopt;
  try {
    size_t used = 0;
    unsigned long value = std::stoul(text, &used, text.rfind("0x", 0) == 0 ? 16 : 10);
    if (used != text.size() || value > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<uint32_t>(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ToolResult set_value_index(const ToolArgs& args, const char* side) {
  if (args.size() != 5) return {1, "", kInvalidParameters};
  auto value = parse_index(args[4]);
  if (!value) return {1, "", kInvalidParameters};
  ToolResult result;
  with_machine_state([&](Json& state) {
    std::string guid = sim_resolve_scheme(state, args[1]);
    const SettingInfo* info = find_setting(args[3]);
    Json* scheme = guid.empty() ? nullptr : sim_find_scheme(state, guid);
    if (!scheme || !is_processor_subgroup(args[2]) || !info ||
        !(*scheme)["settings"].contains(info->guid)) {
      result = {1, "", kNoSuchSetting};
      return false;
    }
    uint32_t limit = info->choices.empty() ? 100 : static_cast<uint32_t>(info->choices.size() - 1);
    if (*value > limit) {
      result = {1, "", kInvalidParameters};
      return false;
    }
    (*scheme)["settings"][info->guid][side] = *value;
    return true;
  });
  return result;
}

// "Unable to perform operation. An unexpected error (0x65b) has occurred: ..."
ToolResult failure(uint32_t code) {
  return {
      1, "",
      fmt::format("Unable to perform operation. An unexpected error (0x{:x}) has occurred: {}\n",
                  code, sim_error_text(code))};
}

ToolResult duplicate_scheme(const ToolArgs& args) {
  if (args.size() < 2 || args.size() > 3) return {1, "", kInvalidParameters};
  ToolResult result;
  with_machine_state([&](Json& state) {
    std::string created;
    uint32_t code = sim_duplicate_scheme(state, args[1], args.size() == 3 ? args[2] : "", created);
    if (code != 0) {
      result = failure(code);
      return false;
    }
    result.out = scheme_line(state, *sim_find_scheme(state, created)) + "\n";
    return true;
  });
  return result;
}

ToolResult set_active(const ToolArgs& args) {
  if (args.size() != 2) return {1, "", kInvalidParameters};
  ToolResult result;
  with_machine_state([&](Json& state) {
    uint32_t code = sim_set_active_scheme(state, args[1]);
    if (code != 0) result = failure(code);
    return code == 0;
  });
  return result;
}

// Windows refuses to delete the active scheme.
ToolResult delete_scheme(const ToolArgs& args) {
  if (args.size() != 2) return {1, "", kInvalidParameters};
  ToolResult result;
  with_machine_state([&](Json& state) {
    uint32_t code = sim_delete_scheme(state, args[1]);
    if (code != 0) result = failure(code);
    return code == 0;
  });
  return result;
}

}  // namespace

ToolResult powercfg_tool(const ToolArgs& args) {
  if (args.empty()) return {1, "", kInvalidParameters};
  std::string command = lower_text(args[0]);
  if (!command.empty() && (command[0] == '/' || command[0] == '-')) command.erase(0, 1);
  if (command == "getactivescheme") {
    Json state = read_machine_state();
    Json* scheme = sim_find_scheme(state, state["power"]["activeScheme"]);
    return {0, scheme_line(state, *scheme) + "\n", ""};
  }
  if (command == "list" || command == "l") {
    Json state = read_machine_state();
    std::string text = "\n" +
                       localized(machine_language(state), "Existing Power Schemes (* Active)") +
                       "\n-----------------------------------\n";
    for (const auto& scheme : state["power"]["schemes"]) {
      text += scheme_line(state, scheme) +
              (scheme["guid"] == state["power"]["activeScheme"] ? " *" : "") + "\n";
    }
    return {0, text, ""};
  }
  if (command == "query" || command == "q") return query(args);
  if (command == "setacvalueindex") return set_value_index(args, "ac");
  if (command == "setdcvalueindex") return set_value_index(args, "dc");
  if (command == "duplicatescheme") return duplicate_scheme(args);
  if (command == "setactive" || command == "s") return set_active(args);
  if (command == "delete" || command == "d") return delete_scheme(args);
  return {1, "", kInvalidParameters};
}

}  // namespace kelvra::sim
