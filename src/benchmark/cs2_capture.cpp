#include "benchmark/cs2_capture.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "benchmark/capture_file.h"
#include "benchmark/live_tick.h"
#include "benchmark/micro_benchmark.h"
#include "benchmark/presentmon_csv.h"
#include "core/data_store.h"
#include "core/sha256.h"
#include "core/text.h"
#include "games/steam.h"
#include "platform/admin_folder.h"
#include "platform/atomic_file.h"
#include "platform/process.h"
#include "platform/process_runner.h"
#include "platform/read_file.h"
#include "platform/script_name.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One fixed release of PresentMon's 64-bit console executable; its signature is checked before
// it is ever run.
constexpr const char* kPresentMonUrl =
    "https://github.com/GameTechDev/PresentMon/releases/download/v2.3.1/PresentMon-2.3.1-x64.exe";
// Kelvra runs PresentMon elevated, so it keeps it in a machine-wide folder that only
// administrators can change, never in a folder of the user's.
constexpr const char* kToolsFolder = "Kelvra/tools";
constexpr const char* kPresentMonFile = "PresentMon.exe";
// The SHA-256 of the PresentMon Kelvra downloaded and checked first, as 64 hex digits: from then on
// only a file with exactly these bytes is run, wherever it is found.
constexpr const char* kPresentMonPinFile = "PresentMon.exe.sha256";
constexpr const char* kPresentMonLicenseFile = "PRESENTMON_LICENSE.txt";
constexpr const char* kPresentMonLicense =
    "PresentMon: MIT License, Copyright (c) Intel Corporation.\r\n"
    "https://github.com/GameTechDev/PresentMon\r\n";

// The game's image name, as PresentMon and taskkill name its process.
constexpr const char* kCs2Image = "cs2.exe";
constexpr uint32_t kCaptureSeconds = 45;
// PresentMon normally exits right after its timed capture; past this it is ended and what it
// wrote is used.
constexpr uint32_t kPresentMonGraceSeconds = 30;
constexpr auto kGameStartTimeout = std::chrono::seconds(120);
constexpr auto kGameStartPoll = std::chrono::milliseconds(500);
constexpr auto kCapturePoll = std::chrono::milliseconds(100);
constexpr uintmax_t kMinimumCaptureBytes = 64;
// Every tool on the way has a limit, so a hung one cannot hold the benchmark.
constexpr std::chrono::milliseconds kProbeLimit{10000};
constexpr std::chrono::milliseconds kSignatureLimit{30000};
constexpr std::chrono::milliseconds kDownloadLimit{120000};
constexpr size_t kMinimumCaptureSamples = 120;

constexpr std::string_view kBenchConfig =
    "// Kelvra v0.2.1 \xE2\x80\x94 repeatable offline CS2 benchmark scene\r\n"
    "// PresentMon captures cs2.exe for a fixed duration; Kelvra closes the game when capture "
    "ends.\r\n"
    "\r\n"
    "fps_max 0\r\n"
    "mat_vsync 0\r\n"
    "cl_showfps 0\r\n"
    "r_show_build_info 0\r\n"
    "\r\n"
    "// Offline competitive rules on dust2 (no bots \xE2\x80\x94 stable GPU load from map + camera "
    "motion)\r\n"
    "mp_warmup_end\r\n"
    "mp_freezetime 0\r\n"
    "mp_roundtime 600\r\n"
    "mp_ignore_round_win_conditions 1\r\n"
    "bot_quota 0\r\n"
    "sv_cheats 1\r\n"
    "\r\n"
    "echo \"[Kelvra] Benchmark running \xE2\x80\x94 do not alt-tab\"\r\n"
    "\r\n"
    "// Slow orbit to keep the view changing (works offline with sv_cheats)\r\n"
    "alias kv_orbit \"+turnleft 4; wait 8; -turnleft; +turnright 4; wait 8; -turnright; "
    "kv_orbit\"\r\n"
    "kv_orbit\r\n";

}  // namespace

// A program file held open from its check until it is started and released after that.
class VerifiedProgram {
 public:
  explicit VerifiedProgram(platform::HeldProgram held) : held_(std::move(held)) {}
  VerifiedProgram(VerifiedProgram&& other) noexcept : held_(std::exchange(other.held_, {})) {}
  VerifiedProgram& operator=(VerifiedProgram&&) = delete;
  ~VerifiedProgram() { platform::release_program(held_); }

  const fs::path& path() const { return held_.path; }
  // The name under which a signature check reads the held file itself.
  fs::path checked_path() const { return platform::held_program_path(held_); }
  // The SHA-256 of the held file as hex digits, read through the very handle that is started;
  // nullopt with the reason in `error` when it cannot be read.
  std::optional<std::string> sha256(std::string& error) const {
    Sha256 hash;
    if (!platform::read_held_program(
            held_, [&hash](std::string_view piece) { hash.update(piece); }, error)) {
      return std::nullopt;
    }
    return sha256_hex(hash.finish());
  }
  platform::DetachedProcess start(const std::vector<std::string>& args, std::string& error) const {
    return platform::start_held_detached(held_, args, error);
  }

 private:
  platform::HeldProgram held_;
};

namespace {

// game/csgo/cfg beside game/bin/win64/cs2.exe; the folder is never created.
Result<fs::path> cfg_folder(const fs::path& cs2_exe) {
  fs::path game = cs2_exe;
  for (int level = 0; level < 3; ++level) {
    fs::path parent = game.parent_path();
    if (parent.empty() || parent == game) {
      return AppError::message("Unexpected CS2 install layout");
    }
    game = parent;
  }
  fs::path cfg = game / "csgo" / "cfg";
  std::error_code error;
  if (!fs::is_directory(cfg, error)) return AppError::message("CS2 cfg folder not found");
  return cfg;
}

// The cfg folder is writable by the user while Kelvra runs elevated: a file at a fixed name there
// is made new, never written through a link planted at that name (and so is every file Kelvra
// writes into its tools folder).
Status write_file(const fs::path& path, std::string_view text) {
  std::string error = platform::write_new_file(path, text);
  if (!error.empty()) return AppError::io(fmt::format("{}: {}", path.string(), error));
  return ok_status();
}

// Intel's signature, then the version resource: only a release whose columns Kelvra knows is run.
bool signature_and_version_valid(const fs::path& file) {
  auto answer = run_powershell(signature_check_script(file), kSignatureLimit);
  if (!answer || answer->exit_code != 0) return false;
  std::string text = decode_lossy_utf8(answer->stdout_bytes);
  auto lines = split_lines(text);
  return signed_by_intel(text) && lines.size() >= 3 && presentmon_version_known(lines[2]);
}

// The file at `path`, held from before its checks until it has been started, when its bytes are
// the pinned ones (given a pin), Intel signed it and its version is one whose columns Kelvra knows.
std::optional<VerifiedProgram> hold_if_trusted(const fs::path& path,
                                               const std::optional<std::string>& pin) {
  std::string error;
  platform::HeldProgram held = platform::hold_program(path, error);
  if (held.handle == 0) return std::nullopt;
  VerifiedProgram program(held);
  if (pin && program.sha256(error) != *pin) return std::nullopt;
  if (!signature_and_version_valid(program.checked_path())) return std::nullopt;
  return program;
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The pinned SHA-256; nullopt when there is none yet or the file does not hold one.
std::optional<std::string> read_pin(const fs::path& pin_file) {
  platform::FileContents pin = platform::read_file(pin_file);
  std::string_view digest = trim_ascii(pin.bytes);
  if (!pin.error.empty() || !is_sha256_hex(digest)) return std::nullopt;
  return std::string(digest);
}

void remove_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

std::optional<fs::path> presentmon_on_path() {
  auto where = run_captured("where", {"PresentMon.exe"}, kProbeLimit);
  if (!where || where->exit_code != 0) return std::nullopt;
  std::string_view first = where->stdout_bytes;
  first = first.substr(0, first.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  std::string path = trim_unicode(decode_lossy_utf8(first));
  if (path.empty()) return std::nullopt;
  return fs::path(path);
}

AppError download_failed() {
  return AppError::message("PresentMon download failed");
}

AppError download_differs_from_pin(const fs::path& pin_file) {
  return AppError::message(fmt::format(
      "PresentMon download differs from the SHA-256 recorded at its first download ({})",
      pin_file.string()));
}

// Kelvra runs elevated: PresentMon comes from the fixed release address into a folder only
// administrators can change, and the SHA-256 of the first download that passed the signature and
// version check is recorded beside it. From then on only a file with those bytes is run (from that
// folder or from PATH), and only as the very file checked; one that no longer matches is deleted
// and downloaded again.
Result<VerifiedProgram> find_presentmon() {
  std::string folder_error;
  auto tools = platform::admin_only_folder(kToolsFolder, folder_error);
  if (!tools) return AppError::io(folder_error);
  fs::path candidate = tools->path / kPresentMonFile;
  fs::path pin_file = tools->path / kPresentMonPinFile;
  fs::path license_file = tools->path / kPresentMonLicenseFile;
  if (tools->was_open_to_others) {
    for (const fs::path& file : {candidate, pin_file, license_file}) remove_quietly(file);
  }
  std::optional<std::string> pin = read_pin(pin_file);
  if (pin) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(candidate, error))) {
      if (auto held = hold_if_trusted(candidate, pin)) return std::move(*held);
    }
    if (auto found = presentmon_on_path()) {
      if (auto held = hold_if_trusted(*found, pin)) return std::move(*held);
    }
  }
  remove_quietly(candidate);

  auto download = run_powershell(presentmon_download_script(candidate), kDownloadLimit);
  if (!download) return download.error();
  if (download->exit_code != 0) return download_failed();
  auto held = hold_if_trusted(candidate, std::nullopt);
  if (!held) {
    remove_quietly(candidate);
    return download_failed();
  }
  // A file that is not kept is let go first: while it is held, Windows lets no one delete it.
  auto discard_download = [&](AppError error) {
    held.reset();
    remove_quietly(candidate);
    return error;
  };
  std::string read_error;
  auto digest = held->sha256(read_error);
  if (!digest) {
    return discard_download(AppError::io(fmt::format("{}: {}", candidate.string(), read_error)));
  }
  if (pin && *digest != *pin) return discard_download(download_differs_from_pin(pin_file));
  if (!pin) {
    remove_quietly(pin_file);
    if (Status pinned = write_file(pin_file, *digest + "\r\n"); !pinned) {
      return discard_download(pinned.error());
    }
  }
  (void)write_file(license_file, kPresentMonLicense);
  return std::move(*held);
}

std::vector<std::string> steam_arguments() {
  std::vector<std::string> args = {"-applaunch", "730", "-novid", "+fps_max", "0"};
  const char* map = std::getenv("KELVRA_CS2_WORKSHOP_MAP");
  if (map && *map) {
    args.insert(args.end(), {"+map", map, "+exec", "kelvra_bench"});
  } else {
    args.insert(args.end(), {"+game_type", "0", "+game_mode", "1", "+map", "de_dust2", "+exec",
                             "kelvra_bench"});
  }
  return args;
}

Result<uint32_t> wait_for_game() {
  auto deadline = Clock::now() + kGameStartTimeout;
  for (;;) {
    if (Clock::now() > deadline) return AppError::message("cs2.exe did not start within timeout");
    auto found = run_powershell(
        game_process_id_script(),
        std::min(kProbeLimit, std::chrono::ceil<std::chrono::milliseconds>(
                                  std::max(deadline - Clock::now(), Clock::duration::zero()))));
    if (found) {
      std::string text = trim_unicode(decode_lossy_utf8(found->stdout_bytes));
      uint32_t pid = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
      if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return pid;
    }
    std::this_thread::sleep_for(kGameStartPoll);
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits for PresentMon, streaming the frames it writes as live ticks when there is a window:
// every accepted frame in file order, the 8th, 16th ... carrying the latest usage sample.
void poll_until_exited(const platform::DetachedProcess& capture, const fs::path& capture_file,
                       Clock::time_point start, uint32_t seconds, BenchmarkPipelineLog& log,
                       const AppHandle* window) {
  LiveTicks ticks(window, {1, 8, 25.0}, start);
  CaptureCsvReader live(kCs2Image);
  GrowingCaptureFile growing(capture_file);
  std::vector<double> fresh;
  uint64_t accepted = 0;
  const auto deadline = start + std::chrono::seconds(seconds + kPresentMonGraceSeconds);
  for (;;) {
    // Read after seeing the exit too: the rows written since the last poll get their ticks.
    bool exited = platform::has_exited(capture);
    if (window) {
      fresh.clear();
      growing.read_new(live, fresh);
      for (double frame_ms : fresh) ticks.frame(++accepted, frame_ms);
    }
    if (exited) return;
    if (Clock::now() > deadline) {
      platform::terminate_detached(capture);
      log_step(log, fmt::format("PresentMon still running after {}s \xE2\x80\x94 ended it",
                                seconds + kPresentMonGraceSeconds));
      return;
    }
    std::this_thread::sleep_for(kCapturePoll);
  }
}

struct LiveCapture {
  FrameStats stats;
  uint32_t count = 0;
  double seconds = 0;
};

// Runs one timed PresentMon capture of the running game and reads what it wrote.
Result<LiveCapture> capture_running_game(const Cs2Session& session, uint32_t seconds,
                                         uint32_t delay_seconds, const fs::path& capture_file,
                                         BenchmarkPipelineLog& log, const AppHandle* window) {
  remove_quietly(capture_file);
  std::string error;
  auto start = Clock::now();
  platform::DetachedProcess capture =
      session.presentmon->start(presentmon_arguments(capture_file, seconds, delay_seconds), error);
  if (capture.handle == 0) {
    return AppError::message(fmt::format("PresentMon start failed: {}", error));
  }
  poll_until_exited(capture, capture_file, start, seconds + delay_seconds, log, window);
  platform::release_detached(capture);
  double elapsed = seconds_since(start);

  std::error_code missing;
  if (!fs::exists(capture_file, missing)) {
    return AppError::message("PresentMon did not produce output file");
  }
  if (fs::file_size(capture_file, missing) < kMinimumCaptureBytes || missing) {
    return AppError::message("PresentMon CSV empty or truncated");
  }
  CaptureCsvReader reader(kCs2Image);
  std::vector<double> frames;
  if (!read_whole_capture(capture_file, reader, frames)) {
    log_step(log, "Warning: CSV has no cs2 rows \xE2\x80\x94 may be wrong process");
  }
  auto stats = capture_frame_stats(reader, frames);
  if (!stats) return stats.error();
  if (stats->sampleCount < kMinimumCaptureSamples) {
    return AppError::message(fmt::format("Only {} frametime samples (need {})", stats->sampleCount,
                                         kMinimumCaptureSamples));
  }
  log_step(log, fmt::format("Parsed {} frametime samples from CSV", stats->sampleCount));
  return LiveCapture{*stats, stats->sampleCount, elapsed};
}

Result<LiveCapture> capture_live(const std::string& run_id, BenchmarkPipelineLog& log,
                                 const AppHandle* window) {
  auto session = start_cs2_session(log);
  if (!session) return session.error();
  auto capture_file = document_path(fmt::format("cs2_pm_{}.csv", run_id));
  if (!capture_file) {
    end_cs2_session(log);
    return capture_file.error();
  }
  log_step(log, "cs2.exe running \xE2\x80\x94 starting PresentMon capture");
  auto live = capture_running_game(*session, kCaptureSeconds, 0, *capture_file, log, window);
  end_cs2_session(log);
  if (!live) return live.error();
  log_step(log, fmt::format("cs2_live OK \xE2\x80\x94 {} samples over {:.1f}s", live->count,
                            live->seconds));
  return live;
}

}  // namespace

Result<Cs2Session> start_cs2_session(BenchmarkPipelineLog& log) {
  auto cs2 = find_cs2_exe();
  if (!cs2) return cs2.error();
  log_step(log, fmt::format("CS2 install: {}", cs2->string()));

  auto cfg = cfg_folder(*cs2);
  if (!cfg) return cfg.error();
  if (Status written = write_file(*cfg / "kelvra_bench.cfg", kBenchConfig); !written) {
    return written.error();
  }
  log_step(log, "Installed kelvra_bench.cfg");

  auto presentmon = find_presentmon();
  if (!presentmon) return presentmon.error();
  log_step(log, fmt::format("PresentMon: {}", presentmon->path().string()));

  auto steam = steam_exe_path();
  if (!steam) return steam.error();
  log_step(log, fmt::format("Steam: {}", *steam));

  std::string error;
  platform::DetachedProcess launch = platform::start_detached(*steam, steam_arguments(), error);
  if (launch.handle == 0) return AppError::message(fmt::format("CS2 launch failed: {}", error));
  platform::release_detached(launch);
  log_step(log, "Steam launch issued \xE2\x80\x94 waiting for cs2.exe");

  auto pid = wait_for_game();
  if (!pid) return pid.error();
  log_step(log, fmt::format("cs2.exe pid {}", *pid));
  return Cs2Session{std::make_shared<const VerifiedProgram>(std::move(*presentmon)), *pid};
}

Result<FrameStats> capture_cs2_session(const Cs2Session& session, uint32_t seconds,
                                       uint32_t settle_seconds, const fs::path& capture_file,
                                       BenchmarkPipelineLog& log) {
  auto live = capture_running_game(session, seconds, settle_seconds, capture_file, log, nullptr);
  if (!live) return live.error();
  return live->stats;
}

void end_cs2_session(BenchmarkPipelineLog& log) {
  // The capture is done whatever taskkill does; a taskkill that hangs or cannot start is ended at
  // its limit and only noted, as the game may be left running.
  auto ended = run_captured("taskkill", {"/IM", kCs2Image, "/F"}, kProbeLimit);
  if (!ended) log_step(log, fmt::format("Closing cs2.exe failed: {}", ended.error().display()));
}

std::string_view bench_config_text() {
  return kBenchConfig;
}

std::vector<std::string> presentmon_arguments(const fs::path& capture_file, uint32_t seconds,
                                              uint32_t delay_seconds) {
  std::vector<std::string> args = {"--output_file",
                                   capture_file.string(),
                                   "--process_name",
                                   kCs2Image,
                                   "--timed",
                                   std::to_string(seconds),
                                   "--terminate_after_timed",
                                   "--terminate_on_proc_exit",
                                   "--stop_existing_session"};
  if (delay_seconds > 0) args.insert(args.end(), {"--delay", std::to_string(delay_seconds)});
  return args;
}

std::string signature_check_script(const fs::path& file) {
  // The path stands once, in one quoted string, so nothing in it can reach the script's text.
  return named_script("authenticode",
                      "$file = '" + quote_ps(file.string()) +
                          "'; $signature = Get-AuthenticodeSignature -LiteralPath $file; "
                          "$signature.Status; $signature.SignerCertificate.Subject; "
                          "(Get-Item -LiteralPath $file).VersionInfo.FileVersion");
}

std::string presentmon_download_script(const fs::path& file) {
  return named_script("presentmon-download",
                      fmt::format("Invoke-WebRequest -Uri '{}' -OutFile '{}' -UseBasicParsing",
                                  kPresentMonUrl, quote_ps(file.string())));
}

std::string game_process_id_script() {
  return named_script("process-first-id",
                      "Get-Process cs2 -ErrorAction SilentlyContinue | Select-Object -First 1 "
                      "-ExpandProperty Id");
}

bool signed_by_intel(std::string_view status_and_subject) {
  auto lines = split_lines(status_and_subject);
  if (lines.size() < 2 || trim_ascii(lines[0]) != "Valid") return false;
  std::string_view subject = trim_ascii(lines[1]);
  while (!subject.empty()) {
    size_t comma = subject.find(',');
    std::string_view part = trim_ascii(subject.substr(0, comma));
    if (part == "CN=Intel Corporation" || part == "O=Intel Corporation") return true;
    if (comma == std::string_view::npos) break;
    subject.remove_prefix(comma + 1);
  }
  return false;
}

bool presentmon_version_known(std::string_view file_version) {
  std::string_view text = trim_ascii(file_version);
  uint32_t major = 0, minor = 0;
  auto [after_major, major_error] = std::from_chars(text.data(), text.data() + text.size(), major);
  if (major_error != std::errc() || after_major == text.data() + text.size() ||
      *after_major != '.') {
    return false;
  }
  auto [after_minor, minor_error] =
      std::from_chars(after_major + 1, text.data() + text.size(), minor);
  if (minor_error != std::errc()) return false;
  return major == 2 && minor >= 1 && minor <= 3;
}

Result<CaptureOutcome> run_cs2_capture(const std::string& run_id, BenchmarkPipelineLog& log,
                                       const AppHandle* window) {
  auto live = capture_live(run_id, log, window);
  if (live) return CaptureOutcome{live->stats, "cs2_live", live->count, live->seconds, {}};

  std::string failure = live.error().display();
  log_step(log, fmt::format("cs2_live failed: {}", failure));
  log_step(log, "Falling back to timed micro-benchmark (not in-game FPS)");
  auto fallback = run_timed_micro_benchmark(log, window);
  if (!fallback) return fallback.error();
  return CaptureOutcome{
      fallback->stats, "cs2_microbench", fallback->frameCount, fallback->durationSecs,
      fmt::format(
          "CS2 PresentMon capture failed ({}). Timed on-CPU micro-benchmark only \xE2\x80\x94 "
          "not comparable to in-game FPS.",
          failure)};
}

}  // namespace kelvra
