// shutdown, where and taskkill.
#include <filesystem>

#include "sim/machine_state.h"
#include "sim/processes.h"
#include "sim/tools/tool.h"

namespace kelvra::sim {
namespace fs = std::filesystem;

namespace {

bool has_switch(const ToolArgs& args, const std::string& name) {
  for (const auto& arg : args) {
    std::string text = lower_text(arg);
    if (text == "/" + name || text == "-" + name) return true;
  }
  return false;
}

// Firmware changes the user made in the setup screens take effect during the restart: the memory
// profile runs every module that has one at its profile's speed. Speed stays the module's JEDEC
// speed, as most boards keep reporting it.
void apply_firmware_changes(Json& state) {
  for (const auto& change : state["firmware"].value("pending", Json::array())) {
    if (change != "enableMemoryProfile") continue;
    for (Json& module : state["wmi"]["physicalMemory"]) {
      if (!module.value("profileSpeed", Json()).is_number()) continue;
      module["ConfiguredClockSpeed"] = module["profileSpeed"];
      state["memory"]["profileEnabled"] = true;
    }
  }
  state["firmware"]["pending"] = Json::array();
}

}  // namespace

ToolResult shutdown_tool(const ToolArgs& args) {
  bool restart = has_switch(args, "r");
  bool firmware = has_switch(args, "fw");
  if (has_switch(args, "a"))
    return {1116, "",
            "Unable to abort the system shutdown because no shutdown was in progress.(1116)\n"};
  if (!restart && !has_switch(args, "s")) return {87, "", "The parameter is incorrect.(87)\n"};
  ToolResult result;
  with_machine_state([&](Json& state) {
    if (!sim_elevated(state) && firmware) {
      result = {5, "", "Access is denied.(5)\n"};
      return false;
    }
    // A legacy BIOS boot has no firmware variable to ask for the setup screen.
    if (firmware && state["firmware"].value("bootMode", "uefi") == "legacy") {
      result = {203, "",
                "The system could not find the environment option that was entered.(203)\n"};
      return false;
    }
    if (firmware) apply_firmware_changes(state);
    state["firmware"]["restarts"].push_back(
        {{"atMs", sim_now_ms()}, {"intoFirmware", firmware}, {"restart", restart}});
    // Nothing survives a restart.
    state["processes"] = Json::array();
    state["timer"]["requests"] = Json::array();
    return true;
  });
  return result;
}

ToolResult where_tool(const ToolArgs& args) {
  ToolResult result;
  fs::path folder = sim_home() / "bin";
  for (const auto& pattern : args) {
    std::string wanted = lower_text(pattern);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::string name = lower_text(entry.path().filename().string());
      if (name == wanted || name + ".exe" == wanted) result.out += entry.path().string() + "\n";
    }
  }
  if (result.out.empty()) return {1, "", "INFO: Could not find files for the given pattern(s).\n"};
  return result;
}

ToolResult taskkill_tool(const ToolArgs& args) {
  std::string image, pid_text;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    std::string option = lower_text(args[i]);
    if (option == "/im" || option == "-im") image = args[i + 1];
    if (option == "/pid" || option == "-pid") pid_text = args[i + 1];
  }
  if (image.empty() && pid_text.empty()) {
    return {1, "",
            "ERROR: Invalid syntax. Neither /FI nor /PID nor /IM were specified.\nType \"TASKKILL "
            "/?\" for usage.\n"};
  }
  ToolResult result;
  with_machine_state([&](Json& state) {
    if (!image.empty()) {
      auto ended = sim_end_processes(state, image);
      if (ended.empty()) {
        result = {128, "", "ERROR: The process \"" + image + "\" not found.\n"};
        return false;
      }
      for (uint32_t pid : ended) {
        result.out += "SUCCESS: The process \"" + image + "\" with PID " + std::to_string(pid) +
                      " has been terminated.\n";
      }
      return true;
    }
    Json kept = Json::array();
    for (const auto& process : state["processes"]) {
      if (std::to_string(process.value("pid", 0u)) != pid_text) kept.push_back(process);
    }
    if (kept.size() == state["processes"].size()) {
      result = {128, "", "ERROR: The process \"" + pid_text + "\" not found.\n"};
      return false;
    }
    state["processes"] = kept;
    result.out = "SUCCESS: The process with PID " + pid_text + " has been terminated.\n";
    return true;
  });
  return result;
}

}  // namespace kelvra::sim
