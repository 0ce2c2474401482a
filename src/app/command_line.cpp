#include "app/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/selftest.h"
#include "benchmark/safe_mode.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/time.h"
#include "games/path_text.h"
#include "hardware/hardware_scan.h"
#include "hardware/timer_service.h"
#include "platform/system.h"
#include "tweaks/detection.h"
#include "tweaks/engine.h"
#include "tweaks/per_user.h"
#include "tweaks/profile_file.h"
#include "tweaks/profiles.h"
#include "tweaks/undo.h"

namespace kelvra {
namespace {

constexpr const char* kUsageLine =
    "Usage: kelvra [--apply-profile NAME|FILE | --check-profile NAME|FILE | --status | "
    "--export-profile NAME FILE | --revert-all [--restore-changed]] [--json] | --selftest [--report FILE] | --help";

AppError unknown_switch_error(std::string_view argument) {
  return AppError::message(fmt::format("unknown argument \"{}\"", argument));
}

AppError missing_value_error(std::string_view name, std::string_view value) {
  return AppError::message(fmt::format("{} needs {}", name, value));
}

AppError second_action_error(std::string_view argument) {
  return AppError::message(fmt::format("\"{}\" is a second action; give one at a time", argument));
}

AppError json_without_report_error() {
  return AppError::message(
      "--json goes with --apply-profile, --check-profile, --status, "
      "--export-profile or --revert-all");
}

AppError restore_changed_alone_error() {
  return AppError::message("--restore-changed goes with --revert-all");
}

AppError elevation_needed_error() {
  return AppError::message(
      "Administrator rights are needed to change this PC: run kelvra from an elevated prompt");
}

AppError profile_not_found_error(std::string_view name) {
  return AppError::message(fmt::format(
      "No profile named \"{}\": give competitive, balanced, restoreDefaults, a custom profile's "
      "name or a profile file",
      name));
}

// One action switch and the values it takes.
struct ActionSwitch {
  const char* name;
  CommandLineAction action;
  const char* values;  // what the missing values are called in the error; null for none
  int count;
};

constexpr ActionSwitch kActionSwitches[] = {
    {"--apply-profile", CommandLineAction::ApplyProfile, "a profile name or file", 1},
    {"--check-profile", CommandLineAction::CheckProfile, "a profile name or file", 1},
    {"--status", CommandLineAction::Status, nullptr, 0},
    {"--export-profile", CommandLineAction::ExportProfile, "a profile name and a file", 2},
    {"--revert-all", CommandLineAction::RevertAll, nullptr, 0},
    {"--help", CommandLineAction::Help, nullptr, 0},
};

// The profile a command line names: a built-in one, a custom one kept on this PC, or a file.
struct ChosenProfile {
  std::string name;
  std::optional<ProfileTag> builtin;
  CustomProfile custom;
  std::vector<std::string> tweakIds;
};

Result<ChosenProfile> choose_profile(const std::string& text) {
  if (auto tag = profile_tag_from_text(text)) {
    ChosenProfile chosen{text, tag, {}, {}};
    for (const auto& d : profile_entries(*tag)) chosen.tweakIds.push_back(d.id);
    return chosen;
  }
  std::error_code error;
  if (std::filesystem::is_regular_file(path_from_text(text), error)) {
    auto profile = read_profile_file(path_from_text(text));
    if (!profile) return profile.error();
    return ChosenProfile{profile->name, std::nullopt, *profile, profile->tweakIds};
  }
  auto store = read_custom_profiles();
  if (!store) return store.error();
  for (const auto& profile : store->profiles) {
    if (profile.name == text) return ChosenProfile{text, std::nullopt, profile, profile.tweakIds};
  }
  return profile_not_found_error(text);
}

// Why a tweak of the profile is not one a command-line run takes on this PC, or nothing when it
// is. The timer request lasts as long as the process that makes it, so a run that ends at once
// cannot keep it in effect.
std::optional<std::string> skip_reason(const TweakDefinition& definition,
                                       const SystemReport& report) {
  if (definition.guidanceOnly) return "guidance only, changed by hand";
  if (!is_applicable(definition, report)) return "does not apply to this PC's hardware";
  if (definition.id == "timer_resolution") return "in effect only while Kelvra's window is open";
  return std::nullopt;
}

// The profile's tweaks on this PC: the page's catalog rows of those it takes, and the others with
// the reason they are left out.
struct ProfileOnThisPc {
  std::vector<std::string> targets;
  std::map<std::string, Json> rows;
  std::vector<SkippedTweak> leftOut;
};

ProfileOnThisPc profile_on_this_pc(const ChosenProfile& profile, const SystemReport& report) {
  ProfileOnThisPc found;
  for (const auto& id : profile.tweakIds) {
    auto definition = find_tweak(id);
    auto reason = definition ? skip_reason(*definition, report) : "not in this Kelvra's catalog";
    if (reason) {
      found.leftOut.push_back({id, *reason});
    } else {
      found.targets.push_back(id);
    }
  }
  for (auto& row : tweak_catalog_rows(report)) {
    std::string id = row["definition"]["id"].get<std::string>();
    if (std::find(found.targets.begin(), found.targets.end(), id) != found.targets.end()) {
      found.rows.emplace(id, std::move(row));
    }
  }
  // What a tweak acts on can be missing from this PC (no CS2 for its CS2 tweaks).
  std::erase_if(found.targets, [&](const std::string& id) {
    auto row = found.rows.find(id);
    if (row == found.rows.end() || row->second["detected"] != "notApplicable") return false;
    found.leftOut.push_back({id, "what it changes is not on this PC"});
    found.rows.erase(row);
    return true;
  });
  return found;
}

std::string detected_of(const ProfileOnThisPc& profile, const std::string& id) {
  auto row = profile.rows.find(id);
  return row == profile.rows.end() ? "unknown" : row->second["detected"].get<std::string>();
}

// A tweak drifted when it reads "off". One that cannot be read ("unknown": a one-time action, or a
// read that failed) is listed as such but is no drift: nothing a remediation could settle.
std::vector<std::string> drifted_ids(const ProfileOnThisPc& profile) {
  std::vector<std::string> drifted;
  for (const auto& id : profile.targets) {
    if (detected_of(profile, id) == "off") drifted.push_back(id);
  }
  return drifted;
}

Json rows_json(const ProfileOnThisPc& profile) {
  Json rows = Json::array();
  for (const auto& id : profile.targets) {
    auto row = profile.rows.find(id);
    if (row != profile.rows.end()) rows.push_back(row->second);
  }
  return rows;
}

// A tool's error as one line: its first line, cut short.
std::string summarised(std::string_view error) {
  constexpr size_t kLimit = 200;
  std::string line(error.substr(0, error.find_first_of("\r\n")));
  if (line.size() > kLimit) line = line.substr(0, kLimit) + "...";
  return line;
}

const SkippedTweak* find_skipped(const std::vector<SkippedTweak>& list, const std::string& id) {
  auto found =
      std::find_if(list.begin(), list.end(), [&](const SkippedTweak& s) { return s.id == id; });
  return found == list.end() ? nullptr : &*found;
}

// One tweak's line of an apply: "applied", "alreadyOn", "unchanged" (its state cannot be read and
// nothing else of the profile was off), "skipped" or "failed".
struct TweakOutcome {
  std::string id;
  std::string outcome;
  std::optional<std::string> detail;
};
KELVRA_RECORD(TweakOutcome, id, outcome, detail)

std::string outcome_line(const TweakOutcome& outcome) {
  static const std::map<std::string, std::string, std::less<>> kWords = {
      {"applied", "applied"},
      {"alreadyOn", "already on"},
      {"unchanged", "left as it was"},
      {"skipped", "skipped"},
      {"failed", "failed"}};
  std::string line = fmt::format("{}: {}", outcome.id, kWords.at(outcome.outcome));
  if (outcome.detail) line += ", " + *outcome.detail;
  return line;
}

void write_json(std::ostream& out, const Json& document) {
  out << pretty_json(document) << '\n' << std::flush;
}

int fail(const AppError& error, bool json, std::ostream& out, std::ostream& err) {
  err << "kelvra: " << error.display() << '\n' << std::flush;
  if (json) write_json(out, Json{{"error", error.display()}});
  return kExitError;
}

Result<MachineLock> lock_for_change(std::chrono::milliseconds wait) {
  if (!platform::is_elevated()) return elevation_needed_error();
  return lock_machine(wait);
}

// In a run as LocalSystem, the profile's tweaks that act per user read in each user profile.
std::vector<UserDetection> per_user_readings(const ProfileOnThisPc& on_pc) {
  std::vector<TweakDefinition> per_user;
  for (const auto& id : on_pc.targets) {
    auto definition = find_tweak(id);
    if (definition && acts_per_user(*definition)) per_user.push_back(*definition);
  }
  return detect_per_user(per_user);
}

std::string_view check_word(std::string_view detected) {
  return detected == "on" ? "in effect" : detected == "off" ? "drifted" : "state unknown";
}

int check_profile(const CommandLine& line, std::ostream& out, std::ostream& err) {
  auto profile = choose_profile(line.profile);
  if (!profile) return fail(profile.error(), line.json, out, err);
  auto report = scan_hardware();
  if (!report) return fail(report.error(), line.json, out, err);
  ProfileOnThisPc on_pc = profile_on_this_pc(*profile, *report);
  std::vector<std::string> drifted = drifted_ids(on_pc);
  std::vector<UserDetection> per_user = per_user_readings(on_pc);
  if (line.json) {
    write_json(out, Json{{"profile", profile->name},
                         {"inEffect", drifted.empty()},
                         {"drifted", drifted},
                         {"skipped", json_value(on_pc.leftOut)},
                         {"tweaks", rows_json(on_pc)},
                         {"users", json_value(per_user)}});
  } else {
    for (const auto& id : on_pc.targets) {
      bool listed_per_user = false;
      for (const auto& reading : per_user) {
        if (reading.tweakId != id) continue;
        listed_per_user = true;
        out << id << " (" << reading.user << "): " << check_word(reading.detected);
        if (reading.reason) out << ", " << *reading.reason;
        out << '\n';
      }
      if (!listed_per_user) out << id << ": " << check_word(detected_of(on_pc, id)) << '\n';
    }
    for (const auto& skipped : on_pc.leftOut) {
      out << skipped.id << ": skipped, " << skipped.reason << '\n';
    }
    size_t in_effect =
        std::count_if(on_pc.targets.begin(), on_pc.targets.end(),
                      [&](const auto& id) { return detected_of(on_pc, id) == "on"; });
    out << fmt::format("{}: {} of {} tweaks in effect, {} drifted, {} state unknown\n",
                       profile->name, in_effect, on_pc.targets.size(), drifted.size(),
                       on_pc.targets.size() - in_effect - drifted.size());
    out << std::flush;
  }
  return drifted.empty() ? kExitDone : kExitFailedOrDrifted;
}

// The page's apply of the profile: a backup session and the tweaks the profile takes on this PC.
Result<ProfileApplyResult> apply_chosen(const ChosenProfile& profile, const ProfileOnThisPc& on_pc,
                                        const SystemReport& report) {
  if (profile.builtin) return apply_optimization_profile(*profile.builtin, report);
  CustomProfile taken = profile.custom;
  taken.tweakIds = on_pc.targets;
  return apply_custom_profile(taken, report);
}

int apply_profile(const CommandLine& line, std::ostream& out, std::ostream& err,
                  std::chrono::milliseconds lock_wait) {
  auto profile = choose_profile(line.profile);
  if (!profile) return fail(profile.error(), line.json, out, err);
  auto lock = lock_for_change(lock_wait);
  if (!lock) return fail(lock.error(), line.json, out, err);
  auto report = scan_hardware();
  if (!report) return fail(report.error(), line.json, out, err);

  ProfileOnThisPc before = profile_on_this_pc(*profile, *report);
  std::optional<ProfileApplyResult> applied;
  ProfileOnThisPc after = before;
  if (!drifted_ids(before).empty()) {
    auto result = apply_chosen(*profile, before, *report);
    if (!result) return fail(result.error(), line.json, out, err);
    // The page's apply starts safe mode's watch over what it applied; so does this one.
    (void)open_safe_mode(report->performanceScore, result->applied);
    // The timer request ends with this process anyway; its holder thread is ended here, where it
    // was started.
    stop_timer_service();
    applied = *result;
    after = profile_on_this_pc(*profile, *report);
  }

  std::vector<TweakOutcome> outcomes;
  bool restart_needed = false;
  size_t changed = 0, failed = 0;
  for (const auto& id : profile->tweakIds) {
    const SkippedTweak* left_out = find_skipped(before.leftOut, id);
    const SkippedTweak* failure = applied ? find_skipped(applied->skippedReasons, id) : nullptr;
    if (left_out) {
      outcomes.push_back({id, "skipped", left_out->reason});
    } else if (failure) {
      outcomes.push_back({id, "failed", summarised(failure->reason)});
      ++failed;
    } else if (detected_of(before, id) == "on") {
      outcomes.push_back({id, "alreadyOn", std::nullopt});
    } else if (detected_of(after, id) == "off") {
      outcomes.push_back({id, "failed", "applied, but detected off afterwards"});
      ++failed;
    } else if (!applied) {
      outcomes.push_back({id, "unchanged", "state unknown"});
    } else {
      bool restart = find_tweak(id)->requiresReboot;
      restart_needed = restart_needed || restart;
      outcomes.push_back(
          {id, "applied",
           restart ? std::optional<std::string>("takes effect after a restart") : std::nullopt});
      ++changed;
    }
  }

  int code = failed > 0 ? kExitFailedOrDrifted : restart_needed ? kExitRestartNeeded : kExitDone;
  if (line.json) {
    write_json(out, Json{{"profile", profile->name},
                         {"changed", applied.has_value()},
                         {"restartNeeded", restart_needed},
                         {"outcomes", json_value(outcomes)},
                         {"result", applied ? to_json(*applied) : Json(nullptr)},
                         {"tweaks", rows_json(after)}});
    return code;
  }
  for (const auto& outcome : outcomes) out << outcome_line(outcome) << '\n';
  if (!applied) {
    out << fmt::format("{}: nothing changed, no tweak was off\n", profile->name);
  } else {
    out << fmt::format("{}: {} applied, {} failed, {} tweaks in all{}\n", profile->name, changed,
                       failed, outcomes.size(), restart_needed ? "; restart to finish" : "");
  }
  out << std::flush;
  return code;
}

int show_status(const CommandLine& line, std::ostream& out, std::ostream& err) {
  auto report = scan_hardware();
  if (!report) return fail(report.error(), line.json, out, err);
  Json rows = tweak_catalog_rows(*report);
  if (line.json) {
    write_json(out, Json{{"report", to_json(*report)}, {"tweaks", rows}});
    return kExitDone;
  }
  out << fmt::format("CPU: {}\nGPU: {}\nScore: {}\n", report->cpu.model, report->gpu.model,
                     report->performanceScore);
  for (const auto& row : rows) {
    out << row["definition"]["id"].get<std::string>() << ": " << row["detected"].get<std::string>()
        << '\n';
  }
  out << std::flush;
  return kExitDone;
}

int export_profile(const CommandLine& line, std::ostream& out, std::ostream& err) {
  auto profile = choose_profile(line.profile);
  if (!profile) return fail(profile.error(), line.json, out, err);
  CustomProfile exported = profile->custom;
  if (profile->builtin) {
    std::string now = now_rfc3339();
    exported = CustomProfile{new_uuid_v4(), profile->name, {}, now, now};
    for (const auto& d : profile_entries(*profile->builtin)) {
      if (!d.guidanceOnly) exported.tweakIds.push_back(d.id);
    }
  }
  auto written = write_profile_file(path_from_text(line.exportPath), exported);
  if (!written) return fail(written.error(), line.json, out, err);
  if (line.json) {
    write_json(out, to_json(exported));
  } else {
    out << fmt::format("{}: {} tweaks written to {}\n", exported.name, exported.tweakIds.size(),
                       line.exportPath)
        << std::flush;
  }
  return kExitDone;
}

int revert_all(const CommandLine& line, std::ostream& out, std::ostream& err,
               std::chrono::milliseconds lock_wait) {
  // A standard user's Revert all still puts back what the user may change; what Windows refuses
  // is listed and stays recorded, so no elevation is asked for here.
  auto lock = lock_machine(lock_wait);
  if (!lock) return fail(lock.error(), line.json, out, err);
  auto changed = line.restoreChanged ? ChangedSettings::restore : ChangedSettings::keep;
  auto reverted = revert_all_tweaks(kRestoreTimeLimit, changed);
  if (!reverted) {
    err << "revert-all error: " << reverted.error().display() << '\n' << std::flush;
    if (line.json) write_json(out, Json{{"error", reverted.error().display()}});
    return kExitError;
  }
  auto summary = last_revert_summary();
  if (!summary) return fail(summary.error(), line.json, out, err);
  std::vector<UndoFailure> failed;
  std::vector<std::string> changed_since;
  if (summary->has_value()) {
    failed = (*summary)->failed;
    changed_since = (*summary)->changedSince.value_or(std::vector<std::string>{});
  }
  if (line.json) {
    write_json(out, Json{{"revertedSessions", *reverted},
                         {"summary", summary->has_value() ? to_json(**summary) : Json()}});
  } else {
    out << "Reverted " << *reverted << " backup sessions\n" << std::flush;
  }
  if (!failed.empty()) {
    err << "revert-all could not restore " << failed.size()
        << " setting(s); they stay recorded to be tried again:\n";
    for (const auto& failure : failed) err << "  " << failure.what << ": " << failure.error << '\n';
  }
  if (!changed_since.empty()) {
    err << "revert-all left " << changed_since.size()
        << " setting(s) changed since Kelvra set them; --restore-changed restores them:\n";
    for (const auto& what : changed_since) err << "  " << what << '\n';
  }
  err << std::flush;
  return failed.empty() && changed_since.empty() ? kExitDone : kExitFailedOrDrifted;
}

}  // namespace

Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  SelftestSwitches selftest = parse_selftest_switches(args);
  if (selftest.selftest) {
    line.action = CommandLineAction::Selftest;
    line.reportPath = selftest.reportPath;
    return line;
  }
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& argument = args[i];
    if (argument == "--json") {
      line.json = true;
      continue;
    }
    if (argument == "--restore-changed") {
      line.restoreChanged = true;
      continue;
    }
    auto known = std::find_if(std::begin(kActionSwitches), std::end(kActionSwitches),
                              [&](const ActionSwitch& s) { return argument == s.name; });
    if (known == std::end(kActionSwitches)) return unknown_switch_error(argument);
    if (line.action != CommandLineAction::Window) return second_action_error(argument);
    line.action = known->action;
    if (known->count == 0) continue;
    if (args.size() - i - 1 < static_cast<size_t>(known->count)) {
      return missing_value_error(known->name, known->values);
    }
    line.profile = args[++i];
    if (known->count == 2) line.exportPath = args[++i];
  }
  if (line.json &&
      (line.action == CommandLineAction::Window || line.action == CommandLineAction::Help)) {
    return json_without_report_error();
  }
  if (line.restoreChanged && line.action != CommandLineAction::RevertAll) {
    return restore_changed_alone_error();
  }
  return line;
}

std::string command_line_help() {
  return fmt::format(
      "{}\n"
      "\n"
      "Without arguments Kelvra opens its window.\n"
      "\n"
      "  --apply-profile NAME|FILE   apply a profile as the page's profile button does, then\n"
      "                              detect again; tweaks already in effect are left alone\n"
      "  --check-profile NAME|FILE   detect only: is every tweak of the profile in effect?\n"
      "  --status                    the hardware scan, score and every tweak's detected state\n"
      "  --export-profile NAME FILE  write a profile as a profile file\n"
      "  --revert-all                take back every change Kelvra made, newest first\n"
      "  --restore-changed           with --revert-all: restore too the settings changed since\n"
      "                              Kelvra set them (otherwise left and listed)\n"
      "  --json                      one JSON document on standard output instead of lines\n"
      "  --selftest [--report FILE]  apply, detect and revert every tweak, and report\n"
      "  --help                      this text\n"
      "\n"
      "NAME is competitive, balanced, restoreDefaults or a custom profile's name; FILE is a\n"
      "profile file as --export-profile writes it.\n"
      "\n"
      "Exit codes:\n"
      "  0     done (--check-profile: every tweak in effect)\n"
      "  1     a tweak failed (--check-profile: a tweak drifted; --revert-all: a setting\n"
      "        could not be restored or was changed since Kelvra set it)\n"
      "  2     error; nothing was changed\n"
      "  3010  done; restart the PC for a tweak to take effect\n",
      kUsageLine);
}

int run_command_line(const CommandLine& line, std::ostream& out, std::ostream& err,
                     std::chrono::milliseconds lock_wait) {
  switch (line.action) {
    case CommandLineAction::Help:
      out << command_line_help() << std::flush;
      return kExitDone;
    case CommandLineAction::ApplyProfile:
      return apply_profile(line, out, err, lock_wait);
    case CommandLineAction::CheckProfile:
      return check_profile(line, out, err);
    case CommandLineAction::Status:
      return show_status(line, out, err);
    case CommandLineAction::ExportProfile:
      return export_profile(line, out, err);
    case CommandLineAction::RevertAll:
      return revert_all(line, out, err, lock_wait);
    case CommandLineAction::Window:
    case CommandLineAction::Selftest:
      break;
  }
  return kExitError;
}

}  // namespace kelvra
