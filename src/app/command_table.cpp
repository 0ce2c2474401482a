#include "app/command_table.h"

namespace kelvra {

const std::vector<CommandSpec>& command_table() {
  using enum ArgType;
  static const std::vector<CommandSpec> table = {
      {"get_elevation_status", {}},
      {"request_elevation", {}},
      {"scan_hardware", {}},
      {"get_tweak_catalog", {{"report", SystemReport}}},
      {"list_tweaks", {{"report", SystemReport}}},
      {"toggle_tweak_cmd", {{"tweakId", Text}, {"enable", Flag}, {"report", SystemReport}}},
      {"run_tweak_diagnostics", {{"report", SystemReport}}},
      {"revert_tweak", {{"tweakId", Text}}},
      {"revert_all_tweaks", {}},
      {"get_revert_summary", {}},
      {"restore_changed_settings", {}},
      {"get_backup_manifest", {}},
      {"apply_optimization_profile", {{"profile", ProfileName}, {"report", SystemReport}}},
      {"apply_custom_profile_cmd", {{"profileId", Text}, {"report", SystemReport}}},
      {"get_custom_profiles", {}},
      {"save_custom_profile", {{"name", Text}, {"tweakIds", TextList}}},
      {"rename_custom_profile", {{"profileId", Text}, {"name", Text}}},
      {"delete_custom_profile", {{"profileId", Text}}},
      {"list_games", {}},
      {"get_cs2_plan", {{"report", SystemReport}}},
      {"get_bios_checklist", {{"report", SystemReport}}},
      {"get_interactive_bios", {{"report", SystemReport}}},
      {"reboot_to_bios", {{"report", SystemReport}}},
      {"run_benchmark", {}},
      {"run_cs2_competitive_benchmark",
       {{"phase", BenchmarkPhase},
        {"label", Text},
        {"activeTweakIds", TextList},
        {"biosSummary", Text}}},
      {"fetch_benchmark_history", {}},
      {"fetch_starting_score", {}},
      {"fetch_benchmark_pipeline_log", {}},
      {"compare_benchmarks",
       {{"before", BenchmarkSnapshotOrNull}, {"after", BenchmarkSnapshotOrNull}}},
      {"start_auto_optimize",
       {{"report", SystemReport}, {"mode", OptimizeModeOrNull}, {"maxPairs", U32OrNull}},
       RunsOn::Task},
      {"cancel_auto_optimize_cmd", {}},
      {"get_auto_optimize_state", {}},
      {"fetch_auto_optimize_report", {}},
      {"safe_mode_status", {}},
      {"safe_mode_confirm", {}},
      {"safe_mode_evaluate", {{"score", U32}}},
      {"safe_mode_evaluate_benchmark", {{"avgFps", F32}, {"p1Fps", F32}}},
      {"get_gpu_telemetry_sample", {}},
      {"get_core_topology", {}},
      {"configure_game_watcher", {{"config", GameWatcherConfig}}},
      {"get_game_watcher_status", {}},
      {"stop_game_watcher_cmd", {}},
      {"get_timer_resolution_us", {}},
      {"configure_timer_policy", {{"policy", TimerPolicy}}},
      {"start_timer_service_cmd", {{"policy", TimerPolicy}}},
      {"stop_timer_service_cmd", {}},
      {"get_gpu_power_limits", {}},
      {"apply_gpu_boost", {{"watts", U32}}},
      {"revert_gpu_boost_cmd", {}},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace kelvra
