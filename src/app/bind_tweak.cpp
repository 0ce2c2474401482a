#include "app/commands.h"
#include "backup/backup.h"
#include "benchmark/safe_mode.h"
#include "hardware/system_report.h"
#include "hardware/timer_service.h"
#include "tweaks/engine.h"
#include "tweaks/profiles.h"
#include "tweaks/undo.h"

namespace kelvra {
namespace {

const SystemReport& report_arg(const CommandArgs& args) {
  return args.record<SystemReport>("report");
}

// A profile that applied starts safe mode's watch over its tweaks. The profile stays applied
// whatever happens to that document; a broken one is reported by safe_mode_status.
Result<Json> watched_profile_reply(const Result<ProfileApplyResult>& result,
                                   const SystemReport& report) {
  if (result) (void)open_safe_mode(report.performanceScore, result->applied);
  return reply(result);
}

// A command that goes through the tweak engine or backups.json, run while no optimizer operation
// is.
template <typename Handler>
auto engine_command(Handler handler) {
  return [handler](const CommandArgs& args, const AppHandle& app) -> Result<Json> {
    auto engine = lock_tweak_engine();
    return handler(args, app);
  };
}

}  // namespace

void bind_tweak_commands(CommandRouter& router) {
  router.bind("get_tweak_catalog",
              engine_command([](const CommandArgs& args, const AppHandle&) -> Result<Json> {
                return tweak_catalog_rows(report_arg(args));
              }));
  router.bind("list_tweaks",
              engine_command([](const CommandArgs& args, const AppHandle&) -> Result<Json> {
                return tweak_list_pairs(report_arg(args));
              }));
  router.bind("toggle_tweak_cmd", engine_command([](const CommandArgs& args, const AppHandle&) {
                return toggle_tweak(args.text("tweakId"), args.flag("enable"), report_arg(args));
              }));
  router.bind("revert_tweak", engine_command([](const CommandArgs& args, const AppHandle&) {
                return null_reply(revert_tweak(args.text("tweakId")));
              }));
  router.bind("run_tweak_diagnostics",
              engine_command([](const CommandArgs& args, const AppHandle&) -> Result<Json> {
                return tweak_diagnostics(report_arg(args));
              }));

  router.bind("revert_all_tweaks", engine_command([](const CommandArgs&, const AppHandle&) {
                return reply(revert_all_tweaks(), [](uint32_t count) { return Json(count); });
              }));
  router.bind("get_revert_summary", engine_command([](const CommandArgs&, const AppHandle&) {
                return reply(last_revert_summary());
              }));
  // "Revert all" again, restoring too the settings changed since Kelvra set them.
  router.bind("restore_changed_settings", engine_command([](const CommandArgs&, const AppHandle&) {
                return reply(revert_all_tweaks(kRestoreTimeLimit, ChangedSettings::restore),
                             [](uint32_t count) { return Json(count); });
              }));
  router.bind("get_backup_manifest", engine_command([](const CommandArgs&, const AppHandle&) {
                return reply(read_backup_manifest());
              }));

  router.bind("apply_optimization_profile",
              engine_command([](const CommandArgs& args, const AppHandle&) {
                ProfileTag profile = *profile_tag_from_text(args.text("profile"));
                return watched_profile_reply(apply_optimization_profile(profile, report_arg(args)),
                                             report_arg(args));
              }));
  router.bind(
      "apply_custom_profile_cmd", engine_command([](const CommandArgs& args, const AppHandle&) {
        return watched_profile_reply(apply_custom_profile(args.text("profileId"), report_arg(args)),
                                     report_arg(args));
      }));
  router.bind("get_custom_profiles",
              [](const CommandArgs&, const AppHandle&) { return reply(read_custom_profiles()); });
  router.bind("save_custom_profile", [](const CommandArgs& args, const AppHandle&) {
    return reply(save_custom_profile(args.text("name"), args.text_list("tweakIds")));
  });
  router.bind("rename_custom_profile", [](const CommandArgs& args, const AppHandle&) {
    return reply(rename_custom_profile(args.text("profileId"), args.text("name")));
  });
  router.bind("delete_custom_profile", [](const CommandArgs& args, const AppHandle&) {
    return null_reply(delete_custom_profile(args.text("profileId")));
  });

  router.bind("get_timer_resolution_us", [](const CommandArgs&, const AppHandle&) {
    return reply(query_timer_resolution_us(), json_f64);
  });
  router.bind("configure_timer_policy", [](const CommandArgs& args, const AppHandle&) {
    return null_reply(save_timer_policy(args.record<TimerPolicy>("policy")));
  });
  router.bind("start_timer_service_cmd", [](const CommandArgs& args, const AppHandle&) {
    return null_reply(start_timer_service(args.record<TimerPolicy>("policy").targetResolutionMs));
  });
  router.bind("stop_timer_service_cmd", [](const CommandArgs&, const AppHandle&) {
    return null_reply(release_timer_request());
  });
}

}  // namespace kelvra
