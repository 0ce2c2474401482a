#include "sim/power_state.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <utility>

#include "sim/text.h"

namespace kelvra::sim {
namespace {

std::string new_guid() {
  std::random_device device;
  std::mt19937_64 random(device());
  const char* digits = "0123456789abcdef";
  std::string guid;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) guid.push_back('-');
    int digit = static_cast<int>(random() & 0xF);
    if (i == 12) digit = 4;
    if (i == 16) digit = 8 | (digit & 3);
    guid.push_back(digits[digit]);
  }
  return guid;
}

// The hidden template's settings: every processor setting at its fastest.
Json ultimate_template() {
  return {{"guid", kSimUltimateTemplate},
          {"name", "Ultimate Performance"},
          {"settings",
           {{"893dee8e-2bef-41e0-89c6-b55d0929964c", {{"ac", 100}, {"dc", 100}}},
            {"bc5038f7-23e0-4960-96da-33abaf5935ec", {{"ac", 100}, {"dc", 100}}},
            {"0cc5b647-c1df-4637-891a-dec35c318583", {{"ac", 100}, {"dc", 100}}},
            {"be337238-0d82-4146-a960-4f3749d470c7", {{"ac", 2}, {"dc", 2}}}}}};
}

// The setting's {"ac", "dc"} object, or nullptr.
template <typename State>
auto find_setting(State& state, const std::string& scheme, const std::string& subgroup,
                  const std::string& setting) -> decltype(&state["power"]) {
  std::string guid = sim_resolve_scheme(state, scheme);
  if (guid.empty() || !equals_ignore_case(subgroup, kSimProcessorSubgroup)) return nullptr;
  for (auto& candidate : state["power"]["schemes"]) {
    if (candidate["guid"] != guid) continue;
    for (auto it = candidate["settings"].begin(); it != candidate["settings"].end(); ++it) {
      if (equals_ignore_case(it.key(), setting)) return &it.value();
    }
  }
  return nullptr;
}

}  // namespace

std::string sim_resolve_scheme(const Json& state, const std::string& text) {
  std::string wanted = text;
  if (equals_ignore_case(text, "SCHEME_CURRENT")) wanted = state["power"]["activeScheme"];
  if (equals_ignore_case(text, "SCHEME_BALANCED")) wanted = "381b4222-f694-41f0-9685-ff5bb260df2e";
  if (equals_ignore_case(text, "SCHEME_MIN")) wanted = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
  if (equals_ignore_case(text, "SCHEME_MAX")) wanted = "a1841308-3541-4fab-bc81-f71556f20b4a";
  for (const auto& scheme : state["power"]["schemes"]) {
    if (equals_ignore_case(scheme["guid"], wanted)) return scheme["guid"];
  }
  return "";
}

Json* sim_find_scheme(Json& state, const std::string& guid) {
  for (auto& scheme : state["power"]["schemes"]) {
    if (scheme["guid"] == guid) return &scheme;
  }
  return nullptr;
}

uint32_t sim_duplicate_scheme(Json& state, const std::string& source, const std::string& copy,
                              std::string& created) {
  Json scheme;
  if (equals_ignore_case(source, kSimUltimateTemplate) &&
      state["power"].value("ultimateTemplate", false)) {
    scheme = ultimate_template();
  } else if (std::string guid = sim_resolve_scheme(state, source); !guid.empty()) {
    scheme = *sim_find_scheme(state, guid);
  } else {
    return kSimFunctionFailed;
  }
  std::string copy_guid = copy.empty() ? new_guid() : lower_text(copy);
  if (!sim_resolve_scheme(state, copy_guid).empty()) return kSimAlreadyExists;
  scheme["guid"] = copy_guid;
  state["power"]["schemes"].push_back(scheme);
  created = copy_guid;
  return 0;
}

uint32_t sim_set_active_scheme(Json& state, const std::string& scheme) {
  std::string guid = sim_resolve_scheme(state, scheme);
  if (guid.empty()) return kSimFunctionFailed;
  Json settings = sim_find_scheme(state, guid)->at("settings");
  state["power"]["activeScheme"] = guid;
  state["power"]["effective"] = std::move(settings);
  return 0;
}

uint32_t sim_delete_scheme(Json& state, const std::string& scheme) {
  std::string guid = sim_resolve_scheme(state, scheme);
  if (guid.empty()) return kSimFileNotFound;
  if (guid == state["power"]["activeScheme"]) return kSimAccessDenied;
  Json& schemes = state["power"]["schemes"];
  for (auto it = schemes.begin(); it != schemes.end(); ++it) {
    if ((*it)["guid"] == guid) {
      schemes.erase(it);
      break;
    }
  }
  return 0;
}

uint32_t sim_read_power_index(const Json& state, const std::string& scheme,
                              const std::string& subgroup, const std::string& setting,
                              const char* side, uint32_t& value) {
  const Json* values = find_setting(state, scheme, subgroup, setting);
  if (!values) return kSimFileNotFound;
  value = (*values)[side].get<uint32_t>();
  return 0;
}

uint32_t sim_write_power_index(Json& state, const std::string& scheme, const std::string& subgroup,
                               const std::string& setting, const char* side, uint32_t value) {
  Json* values = find_setting(state, scheme, subgroup, setting);
  if (!values) return kSimFileNotFound;
  (*values)[side] = value;
  return 0;
}

std::optional<uint32_t> sim_effective_power_index(const Json& state, const std::string& setting,
                                                  const char* side) {
  const Json effective = state["power"].value("effective", Json::object());
  for (const auto& [guid, values] : effective.items()) {
    if (equals_ignore_case(guid, setting)) return values[side].get<uint32_t>();
  }
  return std::nullopt;
}

std::string sim_error_text(uint32_t code) {
  switch (code) {
    case kSimFileNotFound:
      return "The system cannot find the file specified.";
    case kSimAccessDenied:
      return "Access is denied.";
    case kSimInvalidParameter:
      return "The parameter is incorrect.";
    case kSimAlreadyExists:
      return "Cannot create a file when that file already exists.";
    case kSimFunctionFailed:
      return "Function failed during execution.";
    default:
      return "Error " + std::to_string(code) + ".";
  }
}

}  // namespace kelvra::sim
