// netsh interface tcp show global / set global, with the labels of recent builds in the machine's
// display language (the values are not translated).
#include <algorithm>
#include <cctype>

#include "sim/processes.h"
#include "sim/tools/language.h"
#include "sim/tools/tool.h"

namespace kelvra::sim {
namespace {

struct GlobalSetting {
  const char* keyword;
  const char* label;
  std::vector<const char*> values;  // empty: a decimal number
};

const std::vector<GlobalSetting>& global_settings() {
  static const std::vector<GlobalSetting> settings = {
      {"rss", "Receive-Side Scaling State", {"enabled", "disabled", "default"}},
      {"autotuninglevel",
       "Receive Window Auto-Tuning Level",
       {"disabled", "highlyrestricted", "restricted", "normal", "experimental"}},
      {"congestionprovider", "Add-On Congestion Control Provider", {"default", "ctcp", "none"}},
      {"ecncapability", "ECN Capability", {"enabled", "disabled", "default"}},
      {"timestamps", "RFC 1323 Timestamps", {"enabled", "disabled", "allowed", "default"}},
      {"initialrto", "Initial RTO", {}},
      {"rsc", "Receive Segment Coalescing State", {"enabled", "disabled", "default"}},
      {"nonsackrttresiliency", "Non Sack Rtt Resiliency", {"enabled", "disabled", "default"}},
      {"maxsynretransmissions", "Max SYN Retransmissions", {}},
      {"fastopen", "Fast Open", {"enabled", "disabled", "default"}},
      {"fastopenfallback", "Fast Open Fallback", {"enabled", "disabled", "default"}},
      {"hystart", "HyStart", {"enabled", "disabled", "default"}},
      {"prr", "Proportional Rate Reduction", {"enabled", "disabled", "default"}},
      {"pacingprofile",
       "Pacing Profile",
       {"off", "initialwindow", "slowstart", "always", "default"}},
  };
  return settings;
}

// What "default" reads as afterwards.
std::string default_value(const std::string& keyword) {
  if (keyword == "ecncapability" || keyword == "nonsackrttresiliency") return "disabled";
  if (keyword == "timestamps") return "allowed";
  if (keyword == "pacingprofile") return "off";
  return "enabled";
}

std::string show_global(const Json& state) {
  std::string language = machine_language(state);
  std::string text = localized(language, "Querying active state...") + "\n\n" +
                     localized(language, "TCP Global Parameters") + "\n";
  text += "----------------------------------------------\n";
  for (auto it = state["tcpGlobal"].begin(); it != state["tcpGlobal"].end(); ++it) {
    std::string label = localized(language, it.key());
    label.resize(std::max<size_t>(label.size(), 36), ' ');
    text += label + ": " + it.value().get<std::string>() + "\n";
  }
  return text + "\n";
}

bool all_digits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

ToolResult set_global(const ToolArgs& args) {
  const std::string invalid_syntax =
      "The syntax supplied for this command is not valid. Check help for the correct syntax.\n\n";
  if (args.size() < 5) return {1, invalid_syntax, ""};
  Json state = read_machine_state();
  std::vector<std::pair<const GlobalSetting*, std::string>> changes;
  for (size_t i = 4; i < args.size(); ++i) {
    auto equals = args[i].find('=');
    if (equals == std::string::npos) return {1, invalid_syntax, ""};
    std::string keyword = lower_text(args[i].substr(0, equals));
    std::string value = lower_text(args[i].substr(equals + 1));
    const GlobalSetting* setting = nullptr;
    for (const auto& candidate : global_settings()) {
      if (keyword == candidate.keyword) setting = &candidate;
    }
    if (!setting) return {1, invalid_syntax, ""};
    bool valid = setting->values.empty() ? all_digits(value)
                                         : std::find(setting->values.begin(), setting->values.end(),
                                                     value) != setting->values.end();
    if (!valid) return {1, "The parameter is incorrect.\n\n", ""};
    changes.emplace_back(setting, value == "default" ? default_value(keyword) : value);
  }
  if (!sim_elevated(state)) {
    return {1, "The requested operation requires elevation (Run as administrator).\n\n", ""};
  }
  with_machine_state([&](Json& current) {
    for (const auto& [setting, value] : changes) current["tcpGlobal"][setting->label] = value;
    return true;
  });
  return {0, "Ok.\n\n", ""};
}

}  // namespace

ToolResult netsh_tool(const ToolArgs& args) {
  auto word = [&](size_t i) { return i < args.size() ? lower_text(args[i]) : std::string(); };
  bool tcp =
      (word(0) == "interface" || word(0) == "int") && word(1) == "tcp" && word(3) == "global";
  if (tcp && word(2) == "show" && args.size() == 4)
    return {0, show_global(read_machine_state()), ""};
  if (tcp && word(2) == "set") return set_global(args);
  std::string joined;
  for (const auto& arg : args) joined += (joined.empty() ? "" : " ") + arg;
  return {1, "The following command was not found: " + joined + ".\n", ""};
}

}  // namespace kelvra::sim
