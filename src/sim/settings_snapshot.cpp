#include "sim/settings_snapshot.h"

#include "sim/text.h"

namespace kelvra::sim {

Json machine_settings(const Json& state) {
  Json registry = Json::object();
  const Json stored = state.value("registry", Json::object());
  for (const auto& [hive, keys] : stored.items()) {
    for (const auto& [key, values] : keys.items()) {
      for (const auto& [name, value] : values.items()) {
        // Names compare without case, as on Windows.
        registry[lower_text(hive + "\\" + key + "\\" + name)] = value;
      }
    }
  }
  Json other_limits = Json::array();
  for (const auto& card : state.value(Json::json_pointer("/gpu/otherCards"), Json::array())) {
    other_limits.push_back(card.value("limits", Json()));
  }
  // The stored indexes are the settings; the ones in effect follow them once the scheme is set
  // active.
  Json power = state.value("power", Json());
  if (power.is_object()) power.erase("effective");
  return Json{{"registry", registry},
              {"power", power},
              {"tcpGlobal", state.value("tcpGlobal", Json())},
              {"boot", state.value("boot", Json())},
              {"defender", state.value("defender", Json())},
              {"adapters", state.value("adapters", Json())},
              {"gpuLimits", state.value(Json::json_pointer("/gpu/limits"), Json())},
              {"otherGpuLimits", other_limits}};
}

namespace {

void add_differences(const std::string& path, const Json& before, const Json& now,
                     std::string& lines) {
  if (before.is_object() && now.is_object()) {
    for (const auto& [key, value] : before.items()) {
      add_differences(path + "/" + key, value, now.contains(key) ? now[key] : Json(), lines);
    }
    for (const auto& [key, value] : now.items()) {
      if (!before.contains(key)) add_differences(path + "/" + key, Json(), value, lines);
    }
    return;
  }
  if (before == now) return;
  auto shown = [](const Json& value) {
    return value.is_null() ? std::string("(absent)") : value.dump();
  };
  lines += path + ": " + shown(before) + " -> " + shown(now) + "\n";
}

}  // namespace

std::string settings_differences(const Json& before, const Json& now) {
  std::string lines;
  add_differences("", before, now, lines);
  return lines;
}

}  // namespace kelvra::sim
