#include "tweaks/detection.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/record.h"
#include "games/path_text.h"
#include "games/steam.h"
#include "hardware/timer_service.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "tweaks/network_actions.h"
#include "tweaks/per_user.h"
#include "tweaks/power_plan.h"
#include "tweaks/scripts.h"

namespace kelvra {
namespace {

using State = DetectedState;

constexpr double kTimerOnAtMostUs = 1000.0;

bool is_one_of(std::string_view id, std::initializer_list<std::string_view> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool is_tcp_global_tweak(std::string_view id) {
  return is_one_of(id, {"net_tcp_autotun_normal", "net_tcp_timestamps_off", "net_tcp_rss_on",
                        "net_tcp_ecn_off"});
}

bool is_eee_tweak(std::string_view id) {
  return is_one_of(id, {"nic_power_saving_off", "net_nic_advanced_competitive"});
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Registry values against a rule's value: numbers with numbers, texts with texts ignoring ASCII
// case; a text never equals a number.
bool registry_json_equals(const Json& value, const Json& expected) {
  if (value.is_number() && expected.is_number()) {
    if (value.is_number_integer() && expected.is_number_integer()) {
      if (value.is_number_unsigned() || expected.is_number_unsigned()) {
        bool negative = (value.is_number_integer() && !value.is_number_unsigned() &&
                         value.get<int64_t>() < 0) ||
                        (expected.is_number_integer() && !expected.is_number_unsigned() &&
                         expected.get<int64_t>() < 0);
        return !negative && value.get<uint64_t>() == expected.get<uint64_t>();
      }
      return value.get<int64_t>() == expected.get<int64_t>();
    }
    return value.get<double>() == expected.get<double>();
  }
  if (value.is_string() && expected.is_string()) {
    return equals_ignoring_ascii_case(value.get_ref<const std::string&>(),
                                      expected.get_ref<const std::string&>());
  }
  if (value.is_number() || expected.is_number() || value.is_string() || expected.is_string()) {
    return false;
  }
  return value == expected;
}

State registry_state(const std::string& hive, const std::string& path, const std::string& name,
                     const Json& on_value) {
  auto value = read_value_json(hive, path, name);
  if (!value) return State::Unknown;
  if (!value->has_value()) return State::Off;
  return registry_json_equals(**value, on_value) ? State::On : State::Off;
}

// The rules every entry without its own falls back on.
State general_detection(const TweakDefinition& d) {
  if (d.detect)
    return registry_state(d.detect->hive, d.detect->path, d.detect->valueName, d.detect->onValue);
  if (!d.registryWrites.empty()) {
    const RegistryWrite& first = d.registryWrites.front();
    return registry_state(first.hive, first.path, first.valueName,
                          first.data ? *first.data : Json(nullptr));
  }
  return d.guidanceOnly ? State::NotApplicable : State::Unknown;
}

State detect_game_bar(const TweakDefinition& d) {
  bool all_zero = true;
  for (const RegistryWrite& write : d.registryWrites) {
    auto value = read_value_json(write.hive, write.path, write.valueName);
    if (!value) return State::Unknown;
    if (!value->has_value() || !registry_json_equals(**value, Json(0))) all_zero = false;
  }
  return all_zero ? State::On : State::Off;
}

State detect_nvidia_low_latency(const TweakDefinition& d) {
  const RegistryWrite& first = d.registryWrites.front();
  auto value = read_value_json(first.hive, first.path, first.valueName);
  if (!value) return general_detection(d);
  if (!value->has_value()) return State::Off;
  return registry_json_equals(**value, Json(8738)) ? State::On : State::Off;
}

// What the rules read besides the registry, each at most once. Single-entry detection reads a
// part when its rule first asks for it; a pass reads every part its entries need up front, all at
// the same time, and its rules then find them here.
struct ToolReadings {
  std::optional<Result<std::string>> active_scheme;
  std::map<std::string, Result<std::optional<uint32_t>>> power_indexes;  // by setting GUID
  std::optional<Result<std::string>> tcp_global;
  std::optional<Result<bool>> boot_platform_tick;
  std::optional<Result<std::optional<uint32_t>>> initial_rto;
  std::optional<Result<std::string>> nagle_check;
  std::optional<Result<std::string>> eee_check;
  std::optional<Result<bool>> defender_exclusion;
  std::optional<Result<double>> timer_us;
  std::optional<Result<std::filesystem::path>> cs2_exe;
};

template <typename T, typename Read>
const Result<T>& read_once(std::optional<Result<T>>& slot, Read read) {
  if (!slot) slot.emplace(read());
  return *slot;
}

const Result<std::string>& active_scheme(ToolReadings& r) {
  return read_once(r.active_scheme, [] { return get_active_scheme(); });
}

const Result<std::optional<uint32_t>>& power_index(ToolReadings& r, const PowerSetting& setting) {
  auto found = r.power_indexes.find(setting.guid);
  if (found != r.power_indexes.end()) return found->second;
  const auto& scheme = active_scheme(r);
  Result<std::optional<uint32_t>> index =
      scheme ? query_scheme_setting(*scheme, setting) : scheme.error();
  return r.power_indexes.emplace(setting.guid, std::move(index)).first->second;
}

const Result<std::filesystem::path>& cs2_exe(ToolReadings& r) {
  return read_once(r.cs2_exe, [] { return find_cs2_exe(); });
}

// A check script's trimmed output: "1" is in effect. Without PowerShell the entry falls back on
// the general rule.
State check_state(const TweakDefinition& d, const Result<std::string>& output) {
  if (!output) return general_detection(d);
  return *output == "1" ? State::On : State::Off;
}

State detect_cs2_layer(ToolReadings& r) {
  const auto& exe = cs2_exe(r);
  if (!exe) return State::NotApplicable;
  auto value = read_value_json("HKCU", kAppCompatLayersKey, path_text(*exe));
  if (!value) return State::Unknown;
  if (!value->has_value() || !(*value)->is_string()) return State::Off;
  return (*value)->get_ref<const std::string&>().find("DISABLEDXMAXIMIZEDWINDOWEDMODE") !=
                 std::string::npos
             ? State::On
             : State::Off;
}

State detect_hpet(const TweakDefinition& d, ToolReadings& r) {
  const auto& tick = read_once(r.boot_platform_tick, [] { return read_boot_platform_tick(); });
  if (!tick) return general_detection(d);
  return *tick ? State::On : State::Off;
}

// The rule of each entry, on readings that are either already there or read when first asked.
State detect_with(const TweakDefinition& d, ToolReadings& r) {
  const std::string& id = d.id;
  if (!bundle_members(id).empty() ||
      is_one_of(id, {"temp_cleanup", "standby_list_clean", "pagefile_system_managed"})) {
    return State::NotApplicable;
  }
  if (id == "game_bar_off") return detect_game_bar(d);
  if (id == "fullscreen_optimizations_off") {
    return registry_state("HKCU", "System\\GameConfigStore", "GameDVR_FSEBehaviorMode", Json(2));
  }
  if (id == "nvidia_low_latency") return detect_nvidia_low_latency(d);
  if (id == "power_ultimate") {
    const auto& scheme = active_scheme(r);
    if (!scheme) return State::Unknown;
    return equals_ignoring_ascii_case(*scheme, kUltimateSchemeGuid) ? State::On : State::Off;
  }
  if (const PowerTweak* power = find_power_tweak(id)) {
    const auto& index = power_index(r, *power->setting);
    if (!index || !index->has_value()) return State::Unknown;
    return **index >= power->value ? State::On : State::Off;
  }
  if (is_tcp_global_tweak(id)) {
    const auto& output = read_once(r.tcp_global, [] { return read_tcp_global(); });
    if (!output) return State::Unknown;
    return tcp_global_in_effect(id, *output) ? State::On : State::Off;
  }
  if (id == "net_initial_rto") {
    const auto& rto = read_once(r.initial_rto, [] { return read_initial_rto(); });
    if (!rto) return State::Unknown;
    return rto->has_value() && **rto <= kInitialRtoMs ? State::On : State::Off;
  }
  if (id == "network_nagle_nic") {
    return check_state(
        d, read_once(r.nagle_check, [] { return run_check_script(nagle_check_script()); }));
  }
  if (is_eee_tweak(id)) {
    return check_state(d,
                       read_once(r.eee_check, [] { return run_check_script(eee_check_script()); }));
  }
  if (id == "defender_cs2_exclusion") {
    const auto& found = read_once(r.defender_exclusion, [] { return check_defender_exclusion(); });
    if (!found) return State::NotApplicable;
    return *found ? State::On : State::Off;
  }
  if (id == "cs2_disable_fullscreen_opt") return detect_cs2_layer(r);
  if (id == "timer_resolution") {
    const auto& microseconds = read_once(r.timer_us, [] { return query_timer_resolution_us(); });
    if (!microseconds) return State::Unknown;
    return *microseconds <= kTimerOnAtMostUs ? State::On : State::Off;
  }
  if (id == "hpet_bcdedit") return detect_hpet(d, r);
  return general_detection(d);
}

// The tool readings that a pass's entries ask for.
struct PassNeeds {
  bool active_scheme = false;
  std::set<const PowerSetting*> power_settings;
  bool tcp_global = false;
  bool boot_entry = false;
  bool cs2_exe = false;
  bool initial_rto = false;
  bool nagle = false;
  bool eee = false;
  bool defender = false;
  bool timer = false;
};

PassNeeds pass_needs(const std::vector<TweakDefinition>& definitions) {
  PassNeeds needs;
  for (const auto& d : definitions) {
    const std::string& id = d.id;
    if (const PowerTweak* power = find_power_tweak(id)) needs.power_settings.insert(power->setting);
    needs.active_scheme |= id == "power_ultimate" || find_power_tweak(id);
    needs.tcp_global |= is_tcp_global_tweak(id);
    needs.boot_entry |= id == "hpet_bcdedit";
    needs.cs2_exe |= id == "defender_cs2_exclusion" || id == "cs2_disable_fullscreen_opt";
    needs.initial_rto |= id == "net_initial_rto";
    needs.nagle |= id == "network_nagle_nic";
    needs.eee |= is_eee_tweak(id);
    needs.defender |= id == "defender_cs2_exclusion";
    needs.timer |= id == "timer_resolution";
  }
  return needs;
}

// The PowerShell checks the needs ask for, in the run's order.
std::vector<DetectionCheck> pass_checks(const PassNeeds& needs,
                                        const std::vector<std::string>& cs2_folders) {
  std::vector<DetectionCheck> checks;
  if (needs.tcp_global) checks.push_back({"tcpGlobal", tcp_global_read_script()});
  if (needs.initial_rto) checks.push_back({"initialRto", initial_rto_read_script()});
  if (needs.nagle) checks.push_back({"nagle", nagle_check_script()});
  if (needs.eee) checks.push_back({"eee", eee_check_script()});
  if (needs.timer) checks.push_back({"timer", timer_query_script()});
  if (needs.defender) {
    for (size_t i = 0; i < cs2_folders.size(); ++i) {
      checks.push_back({fmt::format("defender{}", i), defender_check_script(cs2_folders[i])});
    }
  }
  return checks;
}

// What a combined run left for each check, by name; a run that could not start fails them all.
using CheckRuns = Result<std::map<std::string, CheckAnswer>>;

// Past their own limit the checks are reported as unfinished by the run itself; the run as a whole
// gets this much longer to start PowerShell and print, and what it printed until then still counts.
constexpr std::chrono::milliseconds kCombinedRunMargin{5000};

// Every check in one PowerShell run, each with `limit` of its own.
CheckRuns run_checks(const std::vector<DetectionCheck>& checks, TimeLimit limit) {
  if (checks.empty()) return std::map<std::string, CheckAnswer>{};
  const auto check_limit = limit.value_or(kDetectionToolLimit);
  auto run = run_powershell_partial(combined_check_script(checks, check_limit.count()),
                                    check_limit + kCombinedRunMargin);
  if (!run) return run.error();
  return marked_check_answers(decode_lossy_utf8(run->output.stdout_bytes));
}

Result<ProcessOutput> check_run(const CheckRuns& runs, const std::string& name, TimeLimit limit) {
  if (!runs) return runs.error();
  auto found = runs->find(name);
  if (found == runs->end()) {
    return AppError::message(fmt::format("PowerShell gave no answer for the {} check", name));
  }
  const CheckAnswer& answer = found->second;
  if (!answer.finished) {
    return AppError::message(fmt::format("The {} check did not finish within {} ms", name,
                                         limit.value_or(kDetectionToolLimit).count()));
  }
  return ProcessOutput{answer.exitCode, answer.output, answer.error};
}

// One tool run on a thread of its own, or nothing when the pass does not need it.
template <typename Read>
auto start_if(bool needed, Read read) -> std::optional<std::future<decltype(read())>> {
  if (!needed) return std::nullopt;
  return std::async(std::launch::async, std::move(read));
}

ToolReadings read_all_at_once(const std::vector<TweakDefinition>& definitions, TimeLimit limit) {
  PassNeeds needs = pass_needs(definitions);
  ToolReadings r;
  if (needs.cs2_exe) r.cs2_exe = find_cs2_exe();

  std::optional<Result<std::vector<std::string>>> folders;
  if (needs.defender) {
    folders = *r.cs2_exe ? cs2_folders(**r.cs2_exe)
                         : Result<std::vector<std::string>>(r.cs2_exe->error());
  }
  std::vector<DetectionCheck> checks =
      pass_checks(needs, folders && *folders ? **folders : std::vector<std::string>{});

  // The one tool run of the pass goes on while the rest is read in this process.
  auto powershell = start_if(!checks.empty(), [&] { return run_checks(checks, limit); });
  if (needs.active_scheme) {
    active_scheme(r);
    for (const PowerSetting* setting : needs.power_settings) power_index(r, *setting);
  }
  if (needs.boot_entry) r.boot_platform_tick = read_boot_platform_tick();
  CheckRuns runs = powershell ? powershell->get() : CheckRuns(std::map<std::string, CheckAnswer>{});
  auto answer_of = [&](const std::string& name) { return check_run(runs, name, limit); };
  if (needs.tcp_global) r.tcp_global = check_answer(answer_of("tcpGlobal"));
  if (needs.initial_rto) r.initial_rto = initial_rto_answer(answer_of("initialRto"));
  if (needs.nagle) r.nagle_check = check_answer(answer_of("nagle"));
  if (needs.eee) r.eee_check = check_answer(answer_of("eee"));
  if (needs.timer) r.timer_us = timer_resolution_answer(answer_of("timer"));
  if (needs.defender) {
    if (!*folders) {
      r.defender_exclusion = folders->error();
    } else {
      const auto& names = **folders;
      r.defender_exclusion = defender_exclusion_found(names, [&](const std::string& folder) {
        size_t index = std::find(names.begin(), names.end(), folder) - names.begin();
        return answer_of(fmt::format("defender{}", index));
      });
    }
  }
  return r;
}

// Each of the entries that act per user in each user profile, when this process runs as
// LocalSystem.
std::vector<UserDetection> read_per_user(const std::vector<TweakDefinition>& definitions,
                                         ToolReadings& r) {
  std::vector<UserDetection> found;
  if (!platform::runs_as_local_system()) return found;
  std::vector<const TweakDefinition*> per_user;
  for (const auto& d : definitions) {
    if (acts_per_user(d)) per_user.push_back(&d);
  }
  if (per_user.empty()) return found;
  auto visited = visit_user_profiles(
      [&](const UserProfile& profile, const std::optional<std::string>& unreachable) {
        for (const TweakDefinition* d : per_user) {
          State state = unreachable ? State::Unknown : detect_with(*d, r);
          found.push_back({d->id, profile.user, profile.id,
                           std::string(detected_state_text(state)), unreachable});
        }
      });
  if (!visited) {
    for (const TweakDefinition* d : per_user) {
      found.push_back({d->id, "", "", "unknown", visited.error().display()});
    }
  }
  return found;
}

// An entry that acts per user across the profiles: on only where every profile has it on.
State combined_state(std::string_view id, const std::vector<UserDetection>& per_user) {
  bool any = false, all_on = true, all_not_applicable = true;
  for (const auto& reading : per_user) {
    if (reading.tweakId != id) continue;
    any = true;
    if (reading.detected == "off") return State::Off;
    all_on = all_on && reading.detected == "on";
    all_not_applicable = all_not_applicable && reading.detected == "notApplicable";
  }
  if (!any) return State::Unknown;
  if (all_on) return State::On;
  return all_not_applicable ? State::NotApplicable : State::Unknown;
}

std::vector<DetectedState> states_with(const std::vector<TweakDefinition>& definitions,
                                       ToolReadings& readings) {
  std::vector<UserDetection> per_user = read_per_user(definitions, readings);
  std::vector<DetectedState> states;
  states.reserve(definitions.size());
  for (const auto& d : definitions) {
    bool read_per_profile = !per_user.empty() && acts_per_user(d);
    states.push_back(read_per_profile ? combined_state(d.id, per_user) : detect_with(d, readings));
  }
  return states;
}

}  // namespace

std::vector<UserDetection> detect_per_user(const std::vector<TweakDefinition>& definitions) {
  ToolReadings readings;
  return read_per_user(definitions, readings);
}

std::string_view detected_state_text(DetectedState state) {
  static constexpr std::string_view kTexts[] = {"on", "off", "unknown", "notApplicable"};
  return kTexts[static_cast<size_t>(state)];
}

DetectedState detect_tweak(const TweakDefinition& definition) {
  ToolReadings readings;
  return states_with({definition}, readings).front();
}

std::vector<DetectionCheck> detection_pass_checks(const std::vector<TweakDefinition>& definitions,
                                                  const std::vector<std::string>& cs2_folders) {
  return pass_checks(pass_needs(definitions), cs2_folders);
}

std::vector<DetectedState> detect_tweaks(const std::vector<TweakDefinition>& definitions,
                                         TimeLimit limit) {
  ToolReadings readings = read_all_at_once(definitions, limit);
  return states_with(definitions, readings);
}

}  // namespace kelvra
