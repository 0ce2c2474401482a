// The console PresentMon: reads its command line as the real one does, waits for the target
// process, then writes a capture CSV whose frame times follow the machine's CS2 model, or the
// rows of a recorded capture when `kelvra-sim replay FILE` chose one.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "sim/processes.h"
#include "sim/tools/frame_model.h"
#include "sim/tools/tool.h"

namespace kelvra::sim {
namespace fs = std::filesystem;

namespace {

const std::vector<std::string>& value_options() {
  static const std::vector<std::string> options = {
      "process_name", "exclude", "process_id", "etl_file", "output_file",
      "session_name", "delay",   "timed",      "hotkey",   "set_circular_buffer_size"};
  return options;
}

const std::vector<std::string>& flag_options() {
  static const std::vector<std::string> options = {"terminate_on_proc_exit",
                                                   "terminate_after_timed",
                                                   "terminate_existing_session",
                                                   "stop_existing_session",
                                                   "restart_as_admin",
                                                   "output_stdout",
                                                   "multi_csv",
                                                   "no_csv",
                                                   "no_console_stats",
                                                   "qpc_time",
                                                   "qpc_time_ms",
                                                   "date_time",
                                                   "exclude_dropped",
                                                   "scroll_indicator",
                                                   "v1_metrics",
                                                   "track_gpu_video",
                                                   "no_track_display",
                                                   "no_track_input",
                                                   "no_track_gpu",
                                                   "track_frame_type",
                                                   "track_pc_latency",
                                                   "include_mixed_reality",
                                                   "no_track_present"};
  return options;
}

constexpr const char* kUsage =
    "PresentMon 2.3.1\n"
    "\n"
    "Capture target options:\n"
    "    --process_name name      Only record processes with the specified exe name.\n"
    "    --exclude name           Do not record processes with the specified exe name.\n"
    "    --process_id id          Only record the process with the specified process ID.\n"
    "    --etl_file path          Analyze an ETW trace log file instead of the running processes.\n"
    "\n"
    "Output options:\n"
    "    --output_file path       Write CSV output to the specified path.\n"
    "    --output_stdout          Write CSV output to STDOUT.\n"
    "    --multi_csv              Create a separate CSV file for each captured process.\n"
    "    --no_csv                 Do not create any output CSV file.\n"
    "    --no_console_stats       Do not display active swap chains and frame statistics.\n"
    "\n"
    "Recording options:\n"
    "    --hotkey key             Use the specified key press to start and stop recording.\n"
    "    --delay seconds          Wait for the specified time before starting to record.\n"
    "    --timed seconds          Stop recording after the specified amount of time.\n"
    "    --terminate_on_proc_exit Terminate PresentMon when all the target processes have exited.\n"
    "    --terminate_after_timed  When using --timed, terminate PresentMon after the timed "
    "capture.\n";

// PresentMon 2.3.1 opens its file as UTF-8 with a byte-order mark and CRLF line ends; these are
// the columns it writes for Kelvra's arguments (no metric or tracking switches).
constexpr const char* kCsvHeader =
    "\xEF\xBB\xBF"
    "Application,ProcessID,SwapChainAddress,PresentRuntime,SyncInterval,PresentFlags,"
    "AllowsTearing,PresentMode,TimeInMs,MsBetweenSimulationStart,MsBetweenPresents,"
    "MsBetweenDisplayChange,MsInPresentAPI,MsRenderPresentLatency,MsUntilDisplayed,MsPCLatency,"
    "CPUStartTimeInMs,MsBetweenAppStart,MsCPUBusy,MsCPUWait,MsGPULatency,MsGPUTime,MsGPUBusy,"
    "MsGPUWait,MsAnimationError,AnimationTime,MsAllInputToPhotonLatency,"
    "MsClickToPhotonLatency\r\n";

struct CaptureOptions {
  std::string process_name;
  std::string output_file;
  std::optional<uint32_t> process_id;
  std::optional<double> timed_seconds;
  double delay_seconds = 0;
  bool terminate_on_proc_exit = false;
  bool terminate_after_timed = false;
};

std::optional<ToolResult> parse_options(const ToolArgs& args, CaptureOptions& options) {
  auto error = [](const std::string& text) {
    return ToolResult{1, "", "error: " + text + "\n\n" + kUsage};
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    if (name.rfind("--", 0) == 0)
      name.erase(0, 2);
    else if (!name.empty() && (name[0] == '-' || name[0] == '/'))
      name.erase(0, 1);
    else
      return error("unrecognized option '" + args[i] + "'.");
    name = lower_text(name);
    auto is = [&](const std::vector<std::string>& list) {
      return std::find(list.begin(), list.end(), name) != list.end();
    };
    if (is(flag_options())) {
      if (name == "terminate_on_proc_exit") options.terminate_on_proc_exit = true;
      if (name == "terminate_after_timed") options.terminate_after_timed = true;
      continue;
    }
    if (!is(value_options())) return error("unrecognized option '" + args[i] + "'.");
    if (i + 1 >= args.size()) return error("option '" + args[i] + "' requires an argument.");
    const std::string& value = args[++i];
    if (name == "process_name") options.process_name = value;
    if (name == "output_file") options.output_file = value;
    if (name == "timed" || name == "delay" || name == "process_id") {
      char* end = nullptr;
      double number = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || number < 0 || (name == "timed" && number == 0)) {
        return error("invalid value '" + value + "' for option '" + args[i - 1] + "'.");
      }
      if (name == "timed") options.timed_seconds = number;
      if (name == "delay") options.delay_seconds = number;
      if (name == "process_id") options.process_id = static_cast<uint32_t>(number);
    }
  }
  return std::nullopt;
}

// The first running process the capture targets: the given id, the named one, else the game.
std::optional<uint32_t> find_target(const CaptureOptions& options) {
  Json state = read_machine_state();
  if (options.process_id) {
    if (!sim_process_alive(state, *options.process_id)) return std::nullopt;
    return options.process_id;
  }
  auto ids =
      sim_process_ids(state, options.process_name.empty() ? "cs2.exe" : options.process_name);
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

bool target_alive(uint32_t pid) {
  return sim_process_alive(read_machine_state(), pid);
}

void wall_sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string csv_row(const std::string& app, uint32_t pid, double time_s, double frame_ms,
                    double cpu_start_s) {
  char row[768];
  std::snprintf(row, sizeof row,
                "%s,%u,0x0000022A5F3C1E70,DXGI,0,512,1,Hardware: Independent Flip,%.4f,NA,%.4f,"
                "%.4f,%.4f,%.4f,%.4f,NA,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,0.0000,NA,NA,"
                "NA\r\n",
                app.c_str(), pid, time_s * 1000.0, frame_ms, frame_ms, 0.21, frame_ms * 0.9 + 1.1,
                frame_ms + 1.3, cpu_start_s * 1000.0, frame_ms, frame_ms * 0.78, frame_ms * 0.22,
                0.35, frame_ms * 0.83, frame_ms * 0.8, frame_ms * 0.17);
  return row;
}

// The non-blank lines of a recorded capture, each without its line end; empty when the file
// cannot be read.
std::vector<std::string> recorded_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Writes a recorded capture's header, then its rows spread evenly over the capture time (45 s
// when untimed), until they run out or the target exits.
bool replay(const CaptureOptions& options, uint32_t pid, const std::string& recording,
            std::string& error) {
  std::vector<std::string> lines = recorded_lines(recording);
  if (lines.empty()) {
    error = "error: cannot read the recorded capture " + recording + "\n";
    return false;
  }
  FILE* file = std::fopen(options.output_file.c_str(), "wb");
  if (!file) {
    error = "error: failed to create output file: " + options.output_file + "\n";
    return false;
  }
  std::fputs((lines[0] + "\r\n").c_str(), file);
  std::fflush(file);
  const double length_ms = options.timed_seconds ? *options.timed_seconds * 1000.0 : 45000.0;
  const double row_ms = lines.size() > 1 ? length_ms / static_cast<double>(lines.size() - 1) : 0;
  double batch_ms = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::fputs((lines[i] + "\r\n").c_str(), file);
    batch_ms += row_ms;
    if (batch_ms >= 250.0) {
      std::fflush(file);
      sleep_simulated_ms(batch_ms);
      batch_ms = 0;
      if (!target_alive(pid)) break;
    }
  }
  sleep_simulated_ms(batch_ms);
  std::fclose(file);
  return true;
}

// This capture's factor on the game's frame rate: the machine counts its captures, so the
// profile's seeded sequence of deviations runs on from one capture to the next, and the drift
// follows the simulated time since the game started.
double next_capture_fps_factor(uint32_t pid) {
  double factor = 1.0;
  with_machine_state([&](Json& state) {
    const uint64_t capture = state["cs2"].value("captures", uint64_t{0});
    state["cs2"]["captures"] = capture + 1;
    double hours_played = 0;
    for (const auto& process : state["processes"]) {
      if (process.value("pid", 0u) != pid) continue;
      const double wall_ms = static_cast<double>(sim_now_ms() - process.value("startedAtMs", 0ll));
      hours_played = std::max(wall_ms, 0.0) / sim_time_scale() / 3.6e6;
    }
    factor = capture_fps_factor(capture_variation(state), capture, hours_played);
    return true;
  });
  return factor;
}

// Writes frames until the timed length is reached or the target exits. Returns false when the
// output file cannot be written.
bool record(const CaptureOptions& options, uint32_t pid, std::string& error) {
  FILE* file = std::fopen(options.output_file.c_str(), "wb");
  if (!file) {
    error = "error: failed to create output file: " + options.output_file + "\n";
    return false;
  }
  std::fputs(kCsvHeader, file);
  std::fflush(file);
  FrameModel model = effective_frame_model(read_machine_state());
  model.base_ms /= next_capture_fps_factor(pid);
  std::mt19937 random(pid * 7919u + static_cast<uint32_t>(sim_now_ms() & 0xFFFF));
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  std::string app = options.process_name.empty() ? "cs2.exe" : options.process_name;
  const Json state = read_machine_state();
  for (const auto& process : state["processes"]) {
    if (process.value("pid", 0u) == pid) app = process.value("name", app);
  }
  double limit_ms = options.timed_seconds ? *options.timed_seconds * 1000.0 : 1e300;
  double elapsed_ms = 0, batch_ms = 0;
  uint64_t frame = 0;
  // Rows are flushed every 250 ms of game time so a reader sees the file grow.
  while (elapsed_ms < limit_ms) {
    ++frame;
    double frame_ms = model.base_ms + model.noise_ms * noise(random);
    if (model.spike_every > 0 && frame % static_cast<uint64_t>(model.spike_every) == 0) {
      frame_ms += model.spike_ms;
    }
    frame_ms = std::max(frame_ms, 0.25);
    elapsed_ms += frame_ms;
    batch_ms += frame_ms;
    std::fputs(csv_row(app, pid, elapsed_ms / 1000.0, frame_ms, 12.5 + elapsed_ms / 1000.0).c_str(),
               file);
    if (batch_ms >= 250.0) {
      std::fflush(file);
      sleep_simulated_ms(batch_ms);
      batch_ms = 0;
      if (!target_alive(pid)) break;
    }
  }
  std::fclose(file);
  return true;
}

}  // namespace

ToolResult presentmon_tool(const ToolArgs& args) {
  CaptureOptions options;
  if (auto failure = parse_options(args, options)) return *failure;
  if (options.output_file.empty()) {
    fs::create_directories(sim_home() / "PresentMon");
    options.output_file = (sim_home() / "PresentMon" / "PresentMon-capture.csv").string();
  }
  std::optional<uint32_t> pid;
  while (!(pid = find_target(options))) wall_sleep_ms(100);
  sleep_simulated_ms(options.delay_seconds * 1000.0);
  std::string error;
  std::string recording =
      read_machine_state().value(Json::json_pointer("/presentmon/replay"), std::string());
  bool written =
      recording.empty() ? record(options, *pid, error) : replay(options, *pid, recording, error);
  if (!written) return {1, "", error};
  if (options.timed_seconds && options.terminate_after_timed) return {};
  // Recording has stopped; like the real tool it stays until the target exits (when asked to
  // follow it) or until it is ended.
  while (!options.terminate_on_proc_exit || target_alive(*pid)) wall_sleep_ms(200);
  return {};
}

}  // namespace kelvra::sim
