#include "app/script_catalog.h"

#include "backup/backup.h"
#include "benchmark/cs2_capture.h"
#include "benchmark/live_tick.h"
#include "hardware/bios.h"
#include "hardware/core_topology.h"
#include "hardware/hardware_scan.h"
#include "hardware/timer_service.h"
#include "tweaks/detection.h"
#include "tweaks/network_actions.h"
#include "tweaks/scripts.h"

namespace kelvra {
namespace {

using Values = std::vector<std::string>;

// A script that takes no value from outside.
ScriptBuilder fixed(std::string name, std::function<std::string()> build) {
  return {std::move(name), {}, [build = std::move(build)](const Values&) { return build(); }};
}

// A script that takes one value from outside.
ScriptBuilder taking(std::string name, std::string parameter,
                     std::function<std::string(const std::string&)> build) {
  return {std::move(name),
          {std::move(parameter)},
          [build = std::move(build)](const Values& values) { return build(values.at(0)); }};
}

std::vector<ScriptBuilder> all_builders() {
  std::vector<ScriptBuilder> builders = {
      // The detection pass over the whole catalog, with the Defender checks of the game's folder
      // and of its library.
      {"detection-checks",
       {"folder"},
       [](const Values& values) {
         return combined_check_script(
             detection_pass_checks(tweak_catalog(), {values.at(0), "D:\\SteamLibrary"}),
             kDetectionToolLimit.count());
       }},
      fixed("wmi-scan", wmi_scan_script),
      fixed("core-topology", core_topology_script),
      fixed("restore-point", restore_point_script),
      fixed("tcp-initial-rto-set", [] { return initial_rto_set_script(kInitialRtoMs); }),
      fixed("tcp-initial-rto-remove", initial_rto_remove_script),
      fixed("tcp-initial-rto-read", initial_rto_read_script),
      fixed("nagle-apply", nagle_apply_script),
      fixed("nagle-remove", nagle_remove_script),
      fixed("nagle-check", nagle_check_script),
      fixed("eee-set", [] { return eee_set_script("0"); }),
      fixed("eee-set", [] { return eee_set_script("1"); }),
      fixed("eee-check", eee_check_script),
      fixed("tcp-global-read", tcp_global_read_script),
      fixed("dns-set", dns_cloudflare_script),
      fixed("interface-key-names", interface_keys_script),
      fixed("eee-read", eee_read_script),
      {"eee-restore",
       {"adapter", "keyword", "value"},
       [](const Values& values) {
         return eee_restore_script(values.at(0), values.at(1), values.at(2));
       }},
      fixed("dns-read", dns_read_script),
      taking("dns-restore", "server",
             [](const std::string& server) {
               return dns_restore_script(12, {server, "1.0.0.1"});
             }),
      fixed("dns-reset", [] { return dns_reset_script(12); }),
      fixed("defender-list", defender_list_script),
      taking("defender-check", "folder", defender_check_script),
      taking("defender-add", "folder", defender_add_script),
      taking("defender-remove", "folder", defender_remove_script),
      fixed("timer-query", timer_query_script),
      fixed("global-timer-registry", global_timer_registry_script),
      fixed("cpu-counter", cpu_counter_script),
      fixed("process-first-id", game_process_id_script),
      fixed("rebar-probe", rebar_probe_script),
      fixed("temp-cleanup", temp_cleanup_script),
      taking("presentmon-download", "file",
             [](const std::string& file) { return presentmon_download_script(file); }),
      taking("authenticode", "file",
             [](const std::string& file) { return signature_check_script(file); }),
  };
  // Every script the catalog's entries carry, whichever builder wrote it.
  for (const auto& definition : tweak_catalog()) {
    if (!definition.powershell) continue;
    builders.push_back(
        fixed("catalog " + definition.id, [script = *definition.powershell] { return script; }));
  }
  return builders;
}

}  // namespace

const std::vector<ScriptBuilder>& script_builders() {
  static const std::vector<ScriptBuilder> builders = all_builders();
  return builders;
}

}  // namespace kelvra
