#include "tweaks/network_actions.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "backup/backup.h"
#include "core/text.h"
#include "core/text_case.h"
#include "games/path_text.h"
#include "games/steam.h"
#include "platform/process_runner.h"
#include "platform/registry.h"
#include "tweaks/scripts.h"

namespace kelvra {
namespace {

std::string trimmed_stderr(const ProcessOutput& output) {
  return trim_unicode(decode_lossy_utf8(output.stderr_bytes));
}

Result<std::vector<std::string>> located_cs2_folders() {
  auto exe = find_cs2_exe();
  if (!exe) return exe.error();
  return cs2_folders(*exe);
}

constexpr const char* kInterfacesPath =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

Status run_netsh_global(const std::string& setting) {
  auto output = run_text("netsh", {"interface", "tcp", "set", "global", setting});
  if (!output) return output.error();
  return ok_status();
}

// The script's standard output; a script that exits non-zero fails with its error output.
Result<std::string> script_output(const std::string& script) {
  auto output = run_powershell(script);
  if (!output) return output.error();
  if (output->exit_code != 0) {
    // A script that silences its errors still exits non-zero when its last command failed.
    std::string reason = trimmed_stderr(*output);
    if (reason.empty()) reason = "exit code " + std::to_string(output->exit_code);
    return AppError::message("PowerShell failed: " + reason);
  }
  return decode_lossy_utf8(output->stdout_bytes);
}

Result<Json> script_json(const std::string& script) {
  auto output = script_output(script);
  if (!output) return output.error();
  try {
    return Json::parse(trim_unicode(*output));
  } catch (const nlohmann::json::exception& e) {
    return AppError::json(json_error_text(e));
  }
}

Status run_script_checked(const std::string& script) {
  auto output = script_output(script);
  if (!output) return output.error();
  return ok_status();
}

Result<std::vector<std::string>> excluded_folders() {
  auto list = script_json(defender_list_script());
  if (!list) return list.error();
  std::vector<std::string> folders;
  // ConvertTo-Json writes a one-element list as the element itself.
  if (list->is_string()) folders.push_back(list->get<std::string>());
  if (list->is_array()) {
    for (const auto& folder : *list) {
      if (folder.is_string()) folders.push_back(folder.get<std::string>());
    }
  }
  return folders;
}

// Saves whether each folder is excluded before an exclusion change.
Status save_exclusions_before(const std::vector<std::string>& folders) {
  std::optional<std::vector<std::string>> excluded;
  for (const auto& folder : folders) {
    auto saved = record_prior_state(
        kDefenderExclusionUndoKind, Json{{"path", folder}}, "the Defender exclusion of " + folder,
        [&]() -> Result<Json> {
          if (!excluded) {
            auto listed = excluded_folders();
            if (!listed) return listed.error();
            excluded = std::move(*listed);
          }
          bool found = std::any_of(excluded->begin(), excluded->end(), [&](const std::string& e) {
            return lower_for_search(e) == lower_for_search(folder);
          });
          return Json(found);
        });
    if (!saved) return saved;
  }
  return ok_status();
}

Status save_tcp_global_before(const std::string& setting) {
  std::string keyword = setting.substr(0, setting.find('='));
  std::string_view property = tcp_global_property(keyword);
  if (property.empty()) return AppError::message("Unknown TCP global setting: " + keyword);
  return record_prior_state(
      kTcpGlobalUndoKind, Json{{"setting", keyword}}, "the TCP global setting " + keyword,
      [&]() -> Result<Json> {
        auto read = read_tcp_global();
        if (!read) return read.error();
        auto value = tcp_global_value(*read, property);
        if (!value || value->empty()) {
          return AppError::message("No value was read for " + std::string(property));
        }
        // The enum names in lower case are netsh's words for them.
        return Json(ascii_lower(*value));
      });
}

}  // namespace

std::string_view tcp_global_property(std::string_view keyword) {
  static constexpr std::pair<std::string_view, std::string_view> kProperties[] = {
      {"autotuninglevel", "AutoTuningLevelLocal"},
      {"ecncapability", "EcnCapability"},
      {"rss", "ReceiveSideScaling"},
      {"timestamps", "Timestamps"}};
  for (const auto& [key, property] : kProperties) {
    if (key == keyword) return property;
  }
  return {};
}

Status set_tcp_global(const std::string& setting) {
  auto saved = save_tcp_global_before(setting);
  if (!saved) return saved;
  return run_netsh_global(setting);
}

Status save_interface_values_before(const std::vector<std::string>& value_names) {
  auto output = script_output(interface_keys_script());
  if (!output) return state_not_saved("the TCP interface keys", output.error());
  for (std::string_view line : split_lines(*output)) {
    std::string name = trim_unicode(line);
    if (name.empty()) continue;
    for (const auto& value_name : value_names) {
      auto saved = save_registry_value_before("HKLM", std::string(kInterfacesPath) + "\\" + name,
                                              value_name);
      if (!saved) return saved;
    }
  }
  return ok_status();
}

Status save_adapter_eee_before() {
  auto rows = script_json(eee_read_script());
  if (!rows) {
    return state_not_saved("the network adapters' Energy Efficient Ethernet", rows.error());
  }
  // ConvertTo-Json writes a one-element list as the element itself.
  Json list = rows->is_array() ? *rows : Json::array({*rows});
  for (const auto& row : list) {
    if (!row.is_object()) continue;
    Json adapter = row.value("name", Json());
    Json keyword = row.value("keyword", Json());
    Json value = row.value("value", Json());
    if (!adapter.is_string() || !keyword.is_string() || !value.is_string()) continue;
    auto saved = record_prior_state(
        kAdapterPropertyUndoKind, Json{{"adapter", adapter}, {"keyword", keyword}},
        fmt::format("the property {} of the adapter {}", keyword.get<std::string>(),
                    adapter.get<std::string>()),
        [&]() -> Result<Json> { return value; });
    if (!saved) return saved;
  }
  return ok_status();
}

Status save_dns_before() {
  auto read = script_json(dns_read_script());
  if (!read) {
    return state_not_saved("the DNS servers", read.error());
  }
  Json index = read->value("ifIndex", Json());
  if (!index.is_number_unsigned()) return AppError::message("No adapter index was read");
  Json servers = read->value("servers", Json::array());
  if (servers.is_string()) servers = Json::array({servers});
  if (servers.is_null()) servers = Json::array();
  // The servers in effect include those a DHCP server assigned: written back as they are, they
  // would turn the adapter's DNS static, so whether they came from DHCP is kept beside them.
  Json before{{"servers", servers}, {"fromDhcp", read->value("fromDhcp", false)}};
  return record_prior_state(kDnsServersUndoKind, Json{{"interfaceIndex", index}},
                            "the DNS servers of adapter " + index.dump(),
                            [&]() -> Result<Json> { return before; });
}

Status restore_network_record(const UndoRecord& record) {
  if (record.kind == kTcpGlobalUndoKind) {
    if (!record.before.is_string()) return AppError::message("No value was saved");
    return run_netsh_global(record.target.value("setting", "") + "=" +
                            record.before.get<std::string>());
  }
  if (record.kind == kAdapterPropertyUndoKind) {
    if (!record.before.is_string()) return AppError::message("No value was saved");
    return run_script_checked(eee_restore_script(record.target.value("adapter", ""),
                                                 record.target.value("keyword", ""),
                                                 record.before.get<std::string>()));
  }
  if (record.kind == kDnsServersUndoKind) {
    uint32_t index = record.target.value("interfaceIndex", 0u);
    // A record of an earlier Kelvra holds the list alone.
    Json list =
        record.before.is_object() ? record.before.value("servers", Json::array()) : record.before;
    bool from_dhcp = record.before.is_object() && record.before.value("fromDhcp", false);
    std::vector<std::string> servers;
    for (const auto& server : list) {
      if (server.is_string()) servers.push_back(server.get<std::string>());
    }
    return run_script_checked(from_dhcp || servers.empty() ? dns_reset_script(index)
                                                           : dns_restore_script(index, servers));
  }
  if (record.kind == kDefenderExclusionUndoKind) {
    std::string folder = record.target.value("path", "");
    return run_script_checked(record.before == Json(true) ? defender_add_script(folder)
                                                          : defender_remove_script(folder));
  }
  return AppError::message("Unknown kind of change: " + record.kind);
}

Result<std::string> read_tcp_global() {
  return check_answer(run_powershell(tcp_global_read_script()));
}

std::optional<std::string> tcp_global_value(std::string_view output, std::string_view property) {
  for (std::string_view line : split_lines(output)) {
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (ascii_lower(trim_ascii(line.substr(0, equals))) != ascii_lower(property)) continue;
    return std::string(trim_ascii(line.substr(equals + 1)));
  }
  return std::nullopt;
}

bool tcp_global_in_effect(std::string_view tweak_id, std::string_view output) {
  const std::pair<std::string_view, std::pair<std::string_view, std::string_view>> rules[] = {
      {"net_tcp_autotun_normal", {"AutoTuningLevelLocal", "normal"}},
      {"net_tcp_timestamps_off", {"Timestamps", "disabled"}},
      {"net_tcp_ecn_off", {"EcnCapability", "disabled"}},
      {"net_tcp_rss_on", {"ReceiveSideScaling", "enabled"}}};
  for (const auto& [id, rule] : rules) {
    if (id != tweak_id) continue;
    auto value = tcp_global_value(output, rule.first);
    return value && ascii_lower(*value) == rule.second;
  }
  return false;
}

Status set_initial_rto(uint32_t value) {
  auto saved = save_interface_values_before({"TcpInitialRto"});
  if (!saved) return saved;
  auto output = run_powershell(initial_rto_set_script(value));
  if (!output) return output.error();
  if (output->exit_code != 0) {
    return AppError::message("TcpInitialRto failed: " + trimmed_stderr(*output));
  }
  return ok_status();
}

Status remove_initial_rto() {
  auto saved = save_interface_values_before({"TcpInitialRto"});
  if (!saved) return saved;
  return run_script_checked(initial_rto_remove_script());
}

std::optional<uint32_t> parse_initial_rto_output(std::string_view trimmed) {
  if (!trimmed.empty() && trimmed.front() == '+') trimmed.remove_prefix(1);
  if (trimmed.empty() || trimmed.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : trimmed) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // Any spelling of zero ("00", "+0") is no value, as "0" is.
  if (value == 0 || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(value);
}

Result<std::optional<uint32_t>> read_initial_rto() {
  return initial_rto_answer(run_powershell(initial_rto_read_script()));
}

Result<std::optional<uint32_t>> initial_rto_answer(const Result<ProcessOutput>& run) {
  if (!run) return run.error();
  if (run->exit_code != 0) return std::optional<uint32_t>{};
  return parse_initial_rto_output(trim_unicode(decode_lossy_utf8(run->stdout_bytes)));
}

Status restore_energy_efficient_ethernet() {
  auto records = undo_records_of(kAdapterPropertyUndoKind);
  if (!records) return records.error();
  if (records->empty()) {
    // Turned off before changes were recorded: turn it on where the driver allows it.
    auto saved = save_adapter_eee_before();
    if (!saved) return saved;
    return run_script_checked(eee_set_script("1"));
  }
  for (const auto& record : *records) {
    auto restored = restore_network_record(record);
    if (!restored) return restored;
  }
  return ok_status();
}

Status restore_tcp_global(const std::string& keyword, const std::string& fallback) {
  auto record = find_undo_record(kTcpGlobalUndoKind, Json{{"setting", keyword}});
  if (!record) return record.error();
  if (!record->has_value()) return set_tcp_global(keyword + "=" + fallback);
  return restore_network_record(**record);
}

std::vector<std::string> nagle_value_names() {
  return {"TcpAckFrequency", "TCPNoDelay"};
}

Status remove_nagle_keys() {
  auto saved = save_interface_values_before(nagle_value_names());
  if (!saved) return saved;
  return run_script_checked(nagle_remove_script());
}

Result<std::string> run_check_script(const std::string& script) {
  return check_answer(run_powershell(script));
}

Result<std::string> check_answer(const Result<ProcessOutput>& run) {
  if (!run) return run.error();
  return trim_unicode(decode_lossy_utf8(run->stdout_bytes));
}

Result<std::vector<std::string>> cs2_folders(const std::filesystem::path& cs2_exe) {
  std::filesystem::path folder = cs2_exe;
  for (int level = 0; level < 3; ++level) {
    if (!folder.has_relative_path() || folder.parent_path() == folder) {
      return AppError::message("Invalid CS2 path");
    }
    folder = folder.parent_path();
  }
  if (!folder.has_relative_path()) return AppError::message("Invalid CS2 path");
  std::vector<std::string> folders = {path_text(folder)};
  std::filesystem::path install = folder.parent_path();
  std::error_code ec;
  // A drive's root is never excluded: that would switch Defender off for the whole drive.
  if (install.has_relative_path() && std::filesystem::exists(install, ec)) {
    folders.push_back(path_text(install));
  }
  return folders;
}

Status add_defender_exclusions() {
  auto folders = located_cs2_folders();
  if (!folders) return folders.error();
  auto saved = save_exclusions_before(*folders);
  if (!saved) return saved;
  for (const auto& folder : *folders) {
    auto output = run_powershell(defender_add_script(folder));
    if (!output) return output.error();
    if (output->exit_code != 0) {
      return AppError::message("Add-MpPreference failed: " + trimmed_stderr(*output));
    }
  }
  auto found = check_defender_exclusion();
  if (!found) return found.error();
  if (!*found) return AppError::message("Defender exclusion was not applied");
  return ok_status();
}

Result<bool> check_defender_exclusion() {
  auto folders = located_cs2_folders();
  if (!folders) return folders.error();
  return defender_exclusion_found(*folders, [](const std::string& folder) {
    return run_powershell(defender_check_script(folder));
  });
}

Result<bool> defender_exclusion_found(
    const std::vector<std::string>& folders,
    const std::function<Result<ProcessOutput>(const std::string& folder)>& check) {
  for (const auto& folder : folders) {
    auto run = check(folder);
    if (!run) return run.error();
    auto output = output_text("powershell", *run);
    if (!output) return output.error();
    if (trim_unicode(*output) == "1") return true;
  }
  return false;
}

Status remove_defender_exclusions() {
  auto folders = located_cs2_folders();
  if (!folders) return folders.error();
  auto saved = save_exclusions_before(*folders);
  if (!saved) return saved;
  for (const auto& folder : *folders) {
    auto removed = run_script_checked(defender_remove_script(folder));
    if (!removed) return removed;
  }
  return ok_status();
}

Status set_cs2_layer() {
  auto exe = find_cs2_exe();
  if (!exe) return exe.error();
  // The value may hold compatibility flags of the user's own; they are saved like every other
  // value a tweak overwrites.
  std::string name = path_text(*exe);
  auto saved = save_registry_value_before("HKCU", kAppCompatLayersKey, name);
  if (!saved) return saved;
  return write_registry_value(RegistryWrite{"HKCU", kAppCompatLayersKey, name, "REG_SZ",
                                            Json(kDisableMaximizedWindowedLayer)});
}

Status remove_cs2_layer() {
  auto exe = find_cs2_exe();
  if (!exe) return exe.error();
  std::string name = path_text(*exe);
  auto saved =
      saved_registry_entry("HKCU", kAppCompatLayersKey, name,
                           BackupValue{"REG_SZ", Json(kDisableMaximizedWindowedLayer), true});
  if (!saved) return saved.error();
  auto recorded = journal_registry_value_before("HKCU", kAppCompatLayersKey, name);
  if (!recorded) return recorded;
  if (saved->has_value() && (*saved)->existed) return restore_backup_entry(**saved);
  (void)delete_value("HKCU", kAppCompatLayersKey, name);
  return ok_status();
}

Result<bool> read_boot_platform_tick() {
  constexpr const char* kObjects = "BCD00000000\\Objects\\";
  constexpr const char* kBootManager = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
  constexpr const char* kDefaultObject = "\\Elements\\23000003";
  constexpr const char* kUsePlatformTick = "\\Elements\\26000092";
  auto loader =
      read_value_json("HKLM", std::string(kObjects) + kBootManager + kDefaultObject, "Element");
  if (!loader) return loader.error();
  if (!loader->has_value() || !(*loader)->is_string()) {
    return AppError::message("The boot configuration names no default entry");
  }
  BackupValue tick = read_for_backup(
      "HKLM", std::string(kObjects) + (*loader)->get<std::string>() + kUsePlatformTick, "Element");
  if (!tick.existed || !tick.data || !tick.data->is_array() || tick.data->empty()) return false;
  return (*tick.data)[0].is_number_unsigned() && (*tick.data)[0].get<unsigned>() != 0;
}

}  // namespace kelvra
