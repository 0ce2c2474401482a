// kelvra-sim status | reset [--profile NAME]: look at and reset the simulated PC.
#include <cstdio>

#include "sim/machine_state.h"
#include "sim/processes.h"
#include "sim/profiles.h"
#include "sim/tools/tool.h"

namespace kelvra::sim {
namespace {

constexpr const char* kUsage =
    "usage: kelvra-sim status\n"
    "       kelvra-sim reset [--profile NAME]\n";

std::string status_text(const Json& state) {
  auto line = [](const std::string& label, const std::string& value) {
    std::string text = label + ":";
    text.resize(std::max<size_t>(text.size(), 22), ' ');
    return text + value + "\n";
  };
  const Json& cpu = state["wmi"]["processor"];
  std::string text = line("Home", sim_home().string());
  text += line("Profile", state.value("profile", "") + " (" + state.value("description", "") + ")");
  text += line("Elevated", sim_elevated(state) ? "yes" : "no");
  text += line("Consent answer", state.value("consent", ""));
  text += line("Processor", cpu.value("Name", ""));
  std::string gpus;
  for (const auto& gpu : state["wmi"]["videoControllers"])
    gpus += (gpus.empty() ? "" : ", ") + gpu.value("Name", "");
  text += line("Graphics", gpus);
  const Json& memory = state["memory"];
  text += line("Memory speed", memory.value("runningMhz", Json()).dump() + " MHz (rated " +
                                   memory.value("ratedMhz", Json()).dump() + " MHz, profile " +
                                   (memory.value("profileEnabled", false) ? "on" : "off") + ")");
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
  return text;
}

}  // namespace

ToolResult sim_cli_tool(const ToolArgs& args) {
  if (args.size() == 1 && args[0] == "status") return {0, status_text(read_machine_state()), ""};
  if (!args.empty() && args[0] == "reset" &&
      (args.size() == 1 || (args.size() == 3 && args[1] == "--profile"))) {
    std::string profile = args.size() == 3 ? args[2] : sim_profile_name();
    auto names = profile_names();
    if (std::find(names.begin(), names.end(), profile) == names.end()) {
      std::string known;
      for (const auto& name : names) known += (known.empty() ? "" : ", ") + name;
      return {2, "", "kelvra-sim: unknown profile " + profile + " (profiles: " + known + ")\n"};
    }
    reset_machine(profile);
    return {0, "Simulated PC reset to profile " + profile + " in " + sim_home().string() + "\n",
            ""};
  }
  return {2, "", kUsage};
}

}  // namespace kelvra::sim
