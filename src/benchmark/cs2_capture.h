#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "benchmark/frame_stats.h"
#include "benchmark/pipeline_log.h"
#include "core/event_bus.h"
#include "core/result.h"

namespace kelvra {

// What the CS2 runner hands to the benchmark run: a PresentMon capture ("cs2_live") or, when the
// live path failed, the timed micro-benchmark ("cs2_microbench") with a note saying why.
struct CaptureOutcome {
  FrameStats stats;
  std::string source;
  uint32_t frameSampleCount = 0;
  double captureDurationSecs = 0;
  std::optional<std::string> note;
};

// Launches CS2 through Steam on an offline map, captures 45 seconds with PresentMon (live ticks
// to `window` when there is one), closes the game and parses the capture; any failure falls back
// to the 12-second micro-benchmark. Fails only when the fallback fails too.
Result<CaptureOutcome> run_cs2_capture(const std::string& run_id, BenchmarkPipelineLog& log,
                                       const AppHandle* window);

// The benchmark config written into the game's cfg folder as kelvra_bench.cfg.
std::string_view bench_config_text();

// PresentMon's command line for one capture of `seconds`, which starts after `delay_seconds`.
std::vector<std::string> presentmon_arguments(const std::filesystem::path& capture_file,
                                              uint32_t seconds, uint32_t delay_seconds = 0);

// CS2 started through Steam with the benchmark config, and the verified PresentMon that measures
// it; the game runs until end_cs2_session.
class VerifiedProgram;
struct Cs2Session {
  std::shared_ptr<const VerifiedProgram> presentmon;
  uint32_t pid = 0;
};
Result<Cs2Session> start_cs2_session(BenchmarkPipelineLog& log);

// One PresentMon capture of `seconds` of the running game into `capture_file`, after
// `settle_seconds` in which a change just made takes effect.
Result<FrameStats> capture_cs2_session(const Cs2Session& session, uint32_t seconds,
                                       uint32_t settle_seconds,
                                       const std::filesystem::path& capture_file,
                                       BenchmarkPipelineLog& log);

// Closes the game; a taskkill that fails or outlives its limit is noted in `log`.
void end_cs2_session(BenchmarkPipelineLog& log);

// The PowerShell scripts of the runner: the signature check of a PresentMon file (its status line,
// then the signer's subject), PresentMon's download into `file`, and the first cs2 process's id.
std::string signature_check_script(const std::filesystem::path& file);
std::string presentmon_download_script(const std::filesystem::path& file);
std::string game_process_id_script();

// Whether Get-AuthenticodeSignature's answer (the status line, then the signer's subject) is a
// valid signature of Intel Corporation.
bool signed_by_intel(std::string_view status_and_subject);

// Whether a PresentMon whose version resource says `file_version` ("2.3.1.0") writes, for
// Kelvra's arguments, a frame-time column Kelvra knows: 2.1 to 2.3. PresentMon 2.0 writes no
// frame-time column at all and 1.x takes other arguments.
bool presentmon_version_known(std::string_view file_version);

}  // namespace kelvra
