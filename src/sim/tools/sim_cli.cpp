// kelvra-sim status | reset [--profile NAME] [--language LANGUAGE] | replay FILE | replay --off |
// snapshot FILE | diff FILE: look at and reset the simulated PC, choose a recorded capture for
// PresentMon to replay, and compare the PC's settings with an earlier state.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sim/machine_state.h"
#include "sim/processes.h"
#include "sim/profiles.h"
#include "sim/settings_snapshot.h"
#include "sim/tools/tool.h"

namespace kelvra::sim {
namespace {

constexpr const char* kUsage =
    "usage: kelvra-sim status\n"
    "       kelvra-sim reset [--profile NAME] [--language LANGUAGE]\n"
    "       kelvra-sim replay FILE | --off\n"
    "       kelvra-sim snapshot FILE\n"
    "       kelvra-sim diff FILE\n";

std::string status_text(const Json& state) {
  auto line = [](const std::string& label, const std::string& value) {
    std::string text = label + ":";
    text.resize(std::max<size_t>(text.size(), 22), ' ');
    return text + value + "\n";
  };
  const Json& cpu = state["wmi"]["processor"];
  std::string text = line("Home", sim_home().string());
  text += line("Profile", state.value("profile", "") + " (" + state.value("description", "") + ")");
  text += line("Display language", state.value("language", "en-US"));
  text += line("Elevated", sim_elevated(state) ? "yes" : "no");
  text += line("Consent answer", state.value("consent", ""));
  text += line("Processor", cpu.value("Name", ""));
  std::string gpus;
  for (const auto& gpu : state["wmi"]["videoControllers"])
    gpus += (gpus.empty() ? "" : ", ") + gpu.value("Name", "");
  text += line("Graphics", gpus);
  std::string modules;
  for (const auto& module : state["wmi"].value("physicalMemory", Json::array())) {
    modules += (modules.empty() ? "" : ", ") + module.value("ConfiguredClockSpeed", Json()).dump() +
               " MHz (JEDEC " + module.value("Speed", Json()).dump() + " MHz, profile " +
               module.value("profileSpeed", Json()).dump() + " MHz)";
  }
  text += line("Memory speed", modules + ", profile " +
                                   (state["memory"].value("profileEnabled", false) ? "on" : "off"));
  text += line("Active power scheme", state["power"].value("activeScheme", ""));
  text += line("Timer resolution",
               std::to_string(sim_timer_resolution(state, sim_now_ms())) + " x 100 ns");
  text += line("Restore points",
               std::to_string(state["systemRestore"]["points"].size()) +
                   (state["systemRestore"].value("enabled", false) ? "" : " (System Restore off)"));
  text += line("Firmware restarts", std::to_string(state["firmware"]["restarts"].size()));
  text += line("Defender exclusions", state["defender"]["exclusionPaths"].dump());
  text += line("Steam", state["steam"].value("installed", false) ? state["steam"].value("path", "")
                                                                 : "not installed");
  std::string processes;
  for (const auto& process : state["processes"]) {
    processes += (processes.empty() ? "" : ", ") + process.value("name", "") + " (" +
                 std::to_string(process.value("pid", 0u)) + ")";
  }
  text += line("Processes", processes.empty() ? "none" : processes);
  std::string recording = state.value(Json::json_pointer("/presentmon/replay"), std::string());
  text += line("PresentMon captures", recording.empty() ? "synthesised" : "replay of " + recording);
  return text;
}

// Every later PresentMon capture writes the recorded file's header and rows instead of frames of
// the model; "--off" goes back to the model.
ToolResult replay_command(const std::string& file) {
  if (file == "--off") {
    with_machine_state([](Json& state) {
      state.erase("presentmon");
      return true;
    });
    return {0, "PresentMon captures are synthesised again\n", ""};
  }
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(file, ec);
  if (ec || !std::ifstream(path, std::ios::binary)) {
    return {2, "", "kelvra-sim: cannot read " + file + "\n"};
  }
  with_machine_state([&](Json& state) {
    state["presentmon"]["replay"] = path.string();
    return true;
  });
  return {0, "PresentMon captures now replay " + path.string() + "\n", ""};
}

ToolResult snapshot_command(const std::string& file) {
  // Reading first makes the simulated PC (and its folder) when there is none yet.
  std::string settings = machine_settings(read_machine_state()).dump(2);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << settings;
  out.close();
  if (!out) return {2, "", "kelvra-sim: cannot write " + file + "\n"};
  return {0, "Settings of the simulated PC saved in " + file + "\n", ""};
}

ToolResult diff_command(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  Json before;
  try {
    before = Json::parse(in);
  } catch (const Json::exception&) {
    return {2, "", "kelvra-sim: cannot read a snapshot from " + file + "\n"};
  }
  std::string lines = settings_differences(before, machine_settings(read_machine_state()));
  if (lines.empty()) return {0, "No differences\n", ""};
  return {1, lines, ""};
}

std::string known_list(const std::vector<std::string>& names) {
  std::string known;
  for (const auto& name : names) known += (known.empty() ? "" : ", ") + name;
  return known;
}

// reset [--profile NAME] [--language LANGUAGE], each option at most once.
ToolResult reset_command(const ToolArgs& args) {
  std::string profile = sim_profile_name();
  std::string language = sim_language_name();
  bool profile_given = false;
  bool language_given = false;
  for (size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return {2, "", kUsage};
    if (args[i] == "--profile" && !profile_given) {
      profile = args[i + 1];
      profile_given = true;
    } else if (args[i] == "--language" && !language_given) {
      language = args[i + 1];
      language_given = true;
    } else {
      return {2, "", kUsage};
    }
  }
  auto names = profile_names();
  if (std::find(names.begin(), names.end(), profile) == names.end()) {
    return {2, "",
            "kelvra-sim: unknown profile " + profile + " (profiles: " + known_list(names) + ")\n"};
  }
  const auto& languages = sim_languages();
  if (std::find(languages.begin(), languages.end(), language) == languages.end()) {
    return {2, "",
            "kelvra-sim: unknown language " + language + " (languages: " + known_list(languages) +
                ")\n"};
  }
  reset_machine(profile, language);
  return {0,
          "Simulated PC reset to profile " + profile + " in " + language + " in " +
              sim_home().string() + "\n",
          ""};
}

}  // namespace

ToolResult sim_cli_tool(const ToolArgs& args) {
  if (args.size() == 1 && args[0] == "status") return {0, status_text(read_machine_state()), ""};
  if (!args.empty() && args[0] == "reset") return reset_command(args);
  if (args.size() == 2 && args[0] == "replay") return replay_command(args[1]);
  if (args.size() == 2 && args[0] == "snapshot") return snapshot_command(args[1]);
  if (args.size() == 2 && args[0] == "diff") return diff_command(args[1]);
  return {2, "", kUsage};
}

}  // namespace kelvra::sim
