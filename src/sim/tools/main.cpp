// kelvra-sim: the simulated PC's tools in one executable, acting as the tool named by the file
// name it is started under.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "sim/host.h"
#include "sim/tools/tool.h"

namespace {

// Windows consoles end lines with CR LF.
std::string windows_lines(const std::string& text) {
  std::string converted;
  converted.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) converted.push_back('\r');
    converted.push_back(text[i]);
  }
  return converted;
}

// With KELVRA_SIM_TOOL_LOG set, every tool start adds its name as a line to that file, so a
// benchmark can count the processes a command starts.
void log_start(const std::string& tool) {
  const char* log = std::getenv("KELVRA_SIM_TOOL_LOG");
  if (!log || !*log || tool == "kelvra-sim") return;
  if (std::FILE* file = std::fopen(log, "a")) {
    std::fprintf(file, "%s\n", tool.c_str());
    std::fclose(file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = kelvra::sim::sim_program_arguments(argc, argv);
  std::string name = arguments.empty() ? "" : arguments.front();
  auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  auto tool = kelvra::sim::tool_for_program_name(name);
  if (!tool) {
    std::fprintf(stderr, "kelvra-sim: %s is not simulated\n", name.c_str());
    return 1;
  }
  log_start(*tool);
  if (int delay = kelvra::sim::realistic_start_delay_ms(*tool)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  kelvra::sim::ToolArgs args;
  if (!arguments.empty()) args.assign(arguments.begin() + 1, arguments.end());
  try {
    if (kelvra::sim::tool_hangs(*tool)) {
      std::this_thread::sleep_for(std::chrono::minutes(2));
      return 1;
    }
    kelvra::sim::ToolResult result = kelvra::sim::run_tool(*tool, args);
    bool native = *tool == "kelvra-sim";
    std::string out = native ? result.out : windows_lines(result.out);
    std::string err = native ? result.err : windows_lines(result.err);
    kelvra::sim::use_binary_standard_streams();
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return result.exit_code;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvra-sim: %s\n", error.what());
    return 1;
  }
}
