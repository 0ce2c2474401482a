// steam.exe and cs2.exe. Launching app 730 starts a simulated cs2 process; the arguments are
// recorded, never interpreted as paths.
#include <filesystem>

#include "sim/processes.h"
#include "sim/tools/tool.h"

namespace kelvra::sim {
namespace fs = std::filesystem;

namespace {

// Another program that replaces files the moment the game starts: each target path is replaced
// by a copy of its source, as a program of the user could do while Kelvra waits for the game.
void swap_files_on_game_start(const Json& state) {
  const Json swaps = state.value("swapOnGameStart", Json::object());
  for (const auto& [target, source] : swaps.items()) {
    fs::path copy = fs::path(target).concat(".swap");
    std::error_code ec;
    fs::copy_file(source.get<std::string>(), copy, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(copy, target, ec);
  }
}

void start_cs2(Json& state) {
  if (!sim_process_ids(state, "cs2.exe").empty()) return;  // Steam brings the running game forward
  sim_start_process(state, "cs2.exe", state["steam"].value("cs2Exe", ""));
  swap_files_on_game_start(state);
}

}  // namespace

ToolResult steam_tool(const ToolArgs& args) {
  with_machine_state([&](Json& state) {
    if (sim_process_ids(state, "steam.exe").empty()) {
      sim_start_process(state, "steam.exe", state["steam"].value("exe", ""));
    }
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (lower_text(args[i]) != "-applaunch") continue;
      state["steam"]["launches"].push_back(
          {{"appId", args[i + 1]}, {"args", args}, {"atMs", sim_now_ms()}});
      std::error_code ec;
      if (args[i + 1] == "730" && fs::exists(state["steam"].value("cs2Exe", ""), ec))
        start_cs2(state);
    }
    return true;
  });
  return {};
}

ToolResult cs2_tool(const ToolArgs&) {
  with_machine_state([&](Json& state) {
    start_cs2(state);
    return true;
  });
  return {};
}

}  // namespace kelvra::sim
