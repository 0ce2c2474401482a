// The table of Kelvra's fixed PowerShell scripts and their answers.
#include "sim/tools/ps_scripts.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "sim/processes.h"
#include "sim/registry_store.h"
#include "sim/tool_folder.h"

namespace kelvra::sim {
namespace fs = std::filesystem;

namespace {

// A single-quoted literal with its quotes doubled inside.
const std::string kLiteral = "'((?:[^']|'')*)'";

const char* kAccessDenied = "Requested registry access is not allowed.";

std::string compact_json(const Json& value) {
  // Windows PowerShell's serializer escapes these characters.
  std::string text;
  for (char c : value.dump()) {
    switch (c) {
      case '\'':
        text += "\\u0027";
        break;
      case '<':
        text += "\\u003c";
        break;
      case '>':
        text += "\\u003e";
        break;
      case '&':
        text += "\\u0026";
        break;
      default:
        text.push_back(c);
    }
  }
  return text + "\n";
}

std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// [uint32] rounds half to even, like .NET.
Json to_uint32(double value) {
  return static_cast<uint32_t>(std::nearbyint(value));
}

Json number_of(double value) {
  if (std::floor(value) == value && std::fabs(value) < 1e15) return static_cast<int64_t>(value);
  return value;
}

bool elevated(const Json& state) {
  return sim_elevated(state);
}

// "HKLM:\SOFTWARE\..." as hive and key path.
std::pair<std::string, std::string> split_ps_registry_path(const std::string& path) {
  auto colon = path.find(':');
  std::string hive = path.substr(0, colon);
  std::string key = colon == std::string::npos ? "" : path.substr(colon + 1);
  while (!key.empty() && key.front() == '\\') key.erase(0, 1);
  return {hive == "HKEY_LOCAL_MACHINE" ? "HKLM" : hive == "HKEY_CURRENT_USER" ? "HKCU" : hive, key};
}

std::vector<std::string> interface_keys(const Json& state, const std::string& hive,
                                        const std::string& path) {
  std::vector<std::string> keys;
  for (const auto& name : sim_subkey_names(state, hive, path)) keys.push_back(path + "\\" + name);
  return keys;
}

std::string registry_error(const PsScript& script, const std::string& command,
                           const std::string& hive, const std::string& key) {
  std::string full = (hive == "HKLM" ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") + key;
  return ps_error(script, command, kAccessDenied,
                  "PermissionDenied: (" + full + ":String) [" + command + "], SecurityException",
                  "System.Security.SecurityException,Microsoft.PowerShell.Commands." +
                      std::string(command == "New-ItemProperty" ? "NewItemPropertyCommand"
                                                                : "RemoveItemPropertyCommand"));
}

// --- WMI scan and core topology ---

ToolResult wmi_scan(const PsScript&, const std::vector<std::string>&) {
  Json state = read_machine_state();
  const Json& wmi = state["wmi"];
  const Json& cpu = wmi["processor"];
  auto positive = [](const Json& value) { return value.is_number() && value.get<double>() != 0; };
  Json report;
  report["cpu"] = {
      {"vendor", cpu["Manufacturer"]},
      {"model", trim(cpu.value("Name", ""))},
      {"cores", positive(cpu["NumberOfCores"]) ? cpu["NumberOfCores"] : Json(0)},
      {"logicalProcessors",
       positive(cpu["NumberOfLogicalProcessors"]) ? cpu["NumberOfLogicalProcessors"] : Json(0)},
      {"generationHint", ""},
      {"baseClockMhz", positive(cpu["MaxClockSpeed"]) ? cpu["MaxClockSpeed"] : Json()}};
  Json gpu;
  for (const auto& adapter : wmi["videoControllers"]) {
    if (std::regex_search(adapter.value("Name", ""),
                          std::regex("Microsoft Basic", std::regex::icase)))
      continue;
    std::string compatibility = adapter.value("AdapterCompatibility", Json()).is_string()
                                    ? adapter.value("AdapterCompatibility", "")
                                    : "";
    gpu = {{"vendor", compatibility.empty() ? "GPU" : compatibility},
           {"model", adapter["Name"]},
           {"vramMb", positive(adapter["AdapterRAM"])
                          ? to_uint32(adapter["AdapterRAM"].get<double>() / 1048576.0)
                          : Json()},
           {"driverVersion", adapter["DriverVersion"]}};
    break;
  }
  if (gpu.is_null())
    gpu = {
        {"vendor", "GPU"}, {"model", "Unknown"}, {"vramMb", nullptr}, {"driverVersion", nullptr}};
  report["gpu"] = gpu;
  const Json speed = state["memory"].value("runningMhz", Json());
  report["ram"] = {
      {"totalGb",
       number_of(wmi["computerSystem"]["TotalPhysicalMemory"].get<double>() / 1073741824.0)},
      {"speedMhz", positive(speed) ? speed : Json()},
      {"ratedSpeedMhz", nullptr},
      {"xmpProfileDetected", false},
      {"runningBelowRated", false}};
  Json storage = Json::array();
  for (const auto& disk : wmi["disks"]) {
    bool solid = std::regex_search(disk.value("MediaType", ""),
                                   std::regex("SSD|NVMe|Fixed", std::regex::icase));
    storage.push_back({{"model", trim(disk.value("Model", ""))},
                       {"kind", solid ? "SSD/NVMe" : "HDD"},
                       {"sizeGb", number_of(disk["Size"].get<double>() / 1073741824.0)},
                       {"freeGb", nullptr}});
  }
  report["storage"] = storage;
  report["motherboard"] = {{"manufacturer", trim(wmi["baseBoard"].value("Manufacturer", ""))},
                           {"model", trim(wmi["baseBoard"].value("Product", ""))},
                           {"biosVersion", wmi["bios"]["SMBIOSBIOSVersion"]},
                           {"biosVendor", wmi["bios"]["Manufacturer"]}};
  // A machine whose monitor query fails (a virtual machine) reports the placeholder monitor.
  Json monitors = Json::array();
  if (wmi.contains("monitors") && wmi["monitors"].is_array()) {
    for (const auto& monitor : wmi["monitors"]) {
      monitors.push_back(
          {{"name", monitor["name"]}, {"refreshHz", nullptr}, {"resolution", nullptr}});
    }
  }
  if (monitors.empty())
    monitors.push_back({{"name", "Primary"}, {"refreshHz", nullptr}, {"resolution", nullptr}});
  report["monitors"] = monitors;
  const Json& os = wmi["operatingSystem"];
  report["windows"] = {
      {"version", os["Caption"]}, {"build", os["BuildNumber"]}, {"edition", os["OSArchitecture"]}};
  report["scanWarnings"] = Json::array();
  return {0, compact_json(report), ""};
}

ToolResult core_topology(const PsScript&, const std::vector<std::string>&) {
  Json state = read_machine_state();
  uint32_t physical = state["wmi"]["processor"].value("NumberOfCores", 0u);
  uint32_t logical = state["wmi"]["processor"].value("NumberOfLogicalProcessors", 0u);
  uint32_t count = std::min(physical, logical);
  Json performance = Json::array(), efficient = Json::array();
  for (uint32_t i = 0; i < logical; ++i) (i < count ? performance : efficient).push_back(i);
  Json topology = {{"performanceCores", performance},
                   {"efficientCores", efficient},
                   {"note", "Heuristic P-core set: first " + std::to_string(count) +
                                " logical CPUs (hybrid WMI limited)"}};
  return {0, compact_json(topology), ""};
}

// --- restore point ---

ToolResult restore_point(const PsScript& script, const std::vector<std::string>& captures) {
  std::string description = ps_unquote(captures[0]);
  std::smatch match;
  std::regex warning_action("-WarningAction:? '?(\\w+)'?|\\$WarningPreference = '?(\\w+)'?",
                            std::regex::icase);
  bool stop_on_warning = false;
  if (std::regex_search(script.flat, match, warning_action)) {
    stop_on_warning =
        equals_ignore_case(match[1].matched ? match[1].str() : match[2].str(), "Stop");
  }
  ToolResult result;
  with_machine_state([&](Json& state) {
    if (!elevated(state)) {
      result = {1, "",
                ps_error(script, "Checkpoint-Computer",
                         "This command cannot be run due to the error: Access is denied.",
                         "NotSpecified: (:) [Checkpoint-Computer], UnauthorizedAccessException",
                         "System.UnauthorizedAccessException,Microsoft.PowerShell.Commands."
                         "CheckpointComputerCommand")};
      return false;
    }
    Json& restore = state["systemRestore"];
    if (!restore.value("enabled", false)) {
      result = {
          1, "",
          ps_error(
              script, "Checkpoint-Computer",
              "This command cannot be run due to the error: The service cannot be started, either "
              "because it is disabled or because it has no enabled devices associated with it.",
              "InvalidOperation: (:) [Checkpoint-Computer], Win32Exception",
              "System.ComponentModel.Win32Exception,Microsoft.PowerShell.Commands."
              "CheckpointComputerCommand")};
      return false;
    }
    // Windows makes at most one restore point per interval (default 1440 minutes).
    auto frequency = sim_get_value(state, "HKLM",
                                   "Software\\Microsoft\\Windows NT\\CurrentVersion\\SystemRestore",
                                   "SystemRestorePointCreationFrequency");
    int64_t minutes = 1440;
    if (frequency && sim_value_dword(*frequency)) minutes = *sim_value_dword(*frequency);
    int64_t now = sim_now_ms();
    for (const auto& point : restore["points"]) {
      if (now - point.value("createdAtMs", int64_t{0}) >= minutes * 60000) continue;
      std::string warning =
          "A new system restore point cannot be created because one has already been created "
          "within the past " +
          std::to_string(minutes) +
          " minutes. The frequency of restore point creation can be changed by creating the DWORD "
          "value "
          "'SystemRestorePointCreationFrequency' under the registry key "
          "'HKLM\\Software\\Microsoft\\Windows "
          "NT\\CurrentVersion\\SystemRestore'. The value of this registry key indicates the "
          "necessary time interval (in "
          "minutes) between two restore point creation. The default value is 1440 minutes (24 "
          "hours).";
      if (stop_on_warning) {
        result = {
            1, "",
            ps_error(
                script, "Checkpoint-Computer",
                "The running command stopped because the preference variable \"WarningPreference\" "
                "or "
                "common parameter is set to Stop: " +
                    warning,
                "OperationStopped: (:) [Checkpoint-Computer], ParentContainsErrorRecordException",
                "ActionPreferenceStop,Microsoft.PowerShell.Commands.CheckpointComputerCommand")};
      } else {
        result = {0, "WARNING: " + warning + "\n", ""};
      }
      return false;
    }
    restore["points"].push_back({{"sequenceNumber", restore["points"].size() + 1},
                                 {"description", description},
                                 {"type", "MODIFY_SETTINGS"},
                                 {"createdAtMs", now}});
    return true;
  });
  return result;
}

// --- values on the TCP interface keys ---

// New-ItemProperty lines of a script on $k.PSPath: every key, or the first with Select-Object
// -First 1.
ToolResult interfaces_set(const PsScript& script, const std::vector<std::string>& captures) {
  auto [hive, path] = split_ps_registry_path(ps_unquote(captures[0]));
  bool first_only = std::regex_search(
      script.flat, std::regex(kLiteral + " \\| Select-Object -First 1", std::regex::icase));
  std::vector<std::pair<std::string, uint32_t>> values;
  std::regex write(
      "New-ItemProperty -Path \\$k\\.PSPath -Name '?(\\w+)'? -Value (\\d+) -PropertyType DWord",
      std::regex::icase);
  for (std::sregex_iterator it(script.flat.begin(), script.flat.end(), write), end; it != end;
       ++it) {
    values.emplace_back((*it)[1].str(), static_cast<uint32_t>(std::stoul((*it)[2].str())));
  }
  ToolResult result;
  with_machine_state([&](Json& state) {
    auto keys = interface_keys(state, hive, path);
    if (keys.empty()) {
      std::smatch thrown;
      std::string message = "No interfaces";
      if (std::regex_search(script.flat, thrown, std::regex("throw " + kLiteral)))
        message = ps_unquote(thrown[1]);
      result = {
          1, "",
          ps_error(script, "throw", message,
                   "OperationStopped: (" + message + ":String) [], RuntimeException", message)};
      return false;
    }
    if (first_only) keys.resize(1);
    if (hive == "HKLM" && !elevated(state)) {
      for (const auto& key : keys)
        result.err += registry_error(script, "New-ItemProperty", hive, key);
      result.exit_code = 1;
      return false;
    }
    for (const auto& key : keys) {
      for (const auto& [name, value] : values)
        sim_set_value(state, hive, key, name, sim_dword(value));
    }
    return true;
  });
  return result;
}

ToolResult interfaces_remove(const PsScript& script, const std::vector<std::string>& captures) {
  auto [hive, path] = split_ps_registry_path(ps_unquote(captures[0]));
  std::vector<std::string> names;
  std::regex remove("Remove-ItemProperty -Path \\$k\\.PSPath -Name '?(\\w+)'?", std::regex::icase);
  for (std::sregex_iterator it(script.flat.begin(), script.flat.end(), remove), end; it != end;
       ++it) {
    names.push_back((*it)[1].str());
  }
  with_machine_state([&](Json& state) {
    if (hive == "HKLM" && !elevated(state)) return false;  // errors are silenced by the script
    bool changed = false;
    for (const auto& key : interface_keys(state, hive, path)) {
      for (const auto& name : names) changed |= sim_delete_value(state, hive, key, name);
    }
    return changed;
  });
  return {};
}

std::optional<uint32_t> first_interface_dword(const std::string& literal, const std::string& name,
                                              bool& no_key) {
  auto [hive, path] = split_ps_registry_path(ps_unquote(literal));
  Json state = read_machine_state();
  auto keys = interface_keys(state, hive, path);
  no_key = keys.empty();
  if (no_key) return std::nullopt;
  auto value = sim_get_value(state, hive, keys.front(), name);
  return value ? sim_value_dword(*value) : std::nullopt;
}

ToolResult rto_read(const PsScript&, const std::vector<std::string>& captures) {
  bool no_key = false;
  auto value = first_interface_dword(captures[0], "TcpInitialRto", no_key);
  if (no_key) return {1, "", ""};
  return {0, (value ? std::to_string(*value) : "0") + "\n", ""};
}

ToolResult nagle_check(const PsScript&, const std::vector<std::string>& captures) {
  bool no_key = false;
  auto value = first_interface_dword(captures[0], "TcpAckFrequency", no_key);
  return {0, std::string(value == 1u ? "1" : "0") + "\n", ""};
}

// --- network adapters ---

ToolResult eee_set(const PsScript&, const std::vector<std::string>& captures) {
  std::string display_value = ps_unquote(captures[0]);
  with_machine_state([&](Json& state) {
    if (!elevated(state)) return false;  // the script silences the access errors
    for (auto& adapter : state["adapters"]) {
      if (adapter.value("Physical", false) && adapter["EnergyEfficientEthernet"].is_string()) {
        adapter["EnergyEfficientEthernet"] = display_value;
      }
    }
    return true;
  });
  return {};
}

ToolResult eee_check(const PsScript&, const std::vector<std::string>&) {
  Json state = read_machine_state();
  bool enabled = false;
  for (const auto& adapter : state["adapters"]) {
    const Json eee = adapter.value("EnergyEfficientEthernet", Json());
    enabled |= adapter.value("Physical", false) && eee.is_string() &&
               std::regex_search(eee.get<std::string>(), std::regex("Enabled", std::regex::icase));
  }
  return {0, enabled ? "0\n" : "1\n", ""};
}

ToolResult dns_set(const PsScript& script, const std::vector<std::string>& captures) {
  std::vector<std::string> servers;
  std::regex literal(kLiteral);
  for (std::sregex_iterator it(captures[0].begin(), captures[0].end(), literal), end; it != end;
       ++it) {
    servers.push_back(ps_unquote((*it)[1].str()));
  }
  ToolResult result;
  with_machine_state([&](Json& state) {
    for (auto& adapter : state["adapters"]) {
      if (!adapter.value("Physical", false) || adapter.value("Status", "") != "Up") continue;
      if (!elevated(state)) {
        result = {
            1, "",
            ps_error(script, "Set-DnsClientServerAddress", "Access denied",
                     "PermissionDenied: "
                     "(MSFT_DNSClientServerAddress:ROOT/StandardCimv2/MSFT_DNSClientServerAddress) "
                     "[Set-DnsClientServerAddress], CimException",
                     "Windows System Error 5,Set-DnsClientServerAddress")};
        return false;
      }
      adapter["DnsServers"] = servers;
      return true;
    }
    std::string message = "No active adapter";
    result = {1, "",
              ps_error(script, "throw", message,
                       "OperationStopped: (" + message + ":String) [], RuntimeException", message)};
    return false;
  });
  return result;
}

// --- Defender ---

ToolResult defender_add(const PsScript& script, const std::vector<std::string>& captures) {
  std::string path = ps_unquote(captures[0]);
  ToolResult result;
  with_machine_state([&](Json& state) {
    if (!elevated(state)) {
      result = {1, "",
                ps_error(script, "Add-MpPreference",
                         "Operation failed with the following error: 0x800106ba",
                         "NotSpecified: (MSFT_MpPreference:root\\Microsoft\\...FT_MpPreference) "
                         "[Add-MpPreference], CimException",
                         "HRESULT 0x800106ba,Add-MpPreference")};
      return false;
    }
    Json& paths = state["defender"]["exclusionPaths"];
    for (const auto& existing : paths) {
      if (equals_ignore_case(existing.get<std::string>(), path)) return false;
    }
    paths.push_back(path);
    return true;
  });
  return result;
}

std::string trim_end_backslashes(std::string text) {
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return lower_text(text);
}

ToolResult defender_check(const PsScript&, const std::vector<std::string>& captures) {
  std::string path = ps_unquote(captures[0]);
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return {2, "", ""};
  std::string wanted = trim_end_backslashes(path);
  Json state = read_machine_state();
  for (const auto& excluded : state["defender"]["exclusionPaths"]) {
    std::string x = trim_end_backslashes(excluded.get<std::string>());
    if (x == wanted || x.rfind(wanted, 0) == 0 || wanted.rfind(x, 0) == 0) return {0, "1\n", ""};
  }
  return {0, "0\n", ""};
}

ToolResult defender_remove(const PsScript&, const std::vector<std::string>& captures) {
  std::string path = ps_unquote(captures[0]);
  with_machine_state([&](Json& state) {
    if (!elevated(state)) return false;
    Json kept = Json::array();
    for (const auto& existing : state["defender"]["exclusionPaths"]) {
      if (!equals_ignore_case(existing.get<std::string>(), path)) kept.push_back(existing);
    }
    bool changed = kept.size() != state["defender"]["exclusionPaths"].size();
    state["defender"]["exclusionPaths"] = kept;
    return changed;
  });
  return {};
}

// --- timer, counters, processes ---

// The request belongs to this PowerShell process and ends with it, as on Windows.
ToolResult timer_set(const PsScript&, const std::vector<std::string>&) {
  return {};
}

ToolResult timer_query(const PsScript&, const std::vector<std::string>&) {
  Json state = read_machine_state();
  return {0, std::to_string(sim_timer_resolution(state, sim_now_ms())) + "\n", ""};
}

ToolResult cpu_counter(const PsScript&, const std::vector<std::string>& captures) {
  double interval_s = captures[0].empty() ? 1.0 : std::stod(captures[0]);
  sleep_simulated_ms(interval_s * 1000.0);
  Json state = read_machine_state();
  std::random_device device;
  std::uniform_real_distribution<double> wobble(-3.0, 3.0);
  double load = std::clamp(state.value("cpuLoadPct", 10.0) + wobble(device), 0.0, 100.0);
  if (!sim_process_ids(state, "cs2.exe").empty()) load = std::min(100.0, load + 35.0);
  char text[64];
  std::snprintf(text, sizeof text, "%.13f\n", load);
  return {0, text, ""};
}

ToolResult process_first_id(const PsScript&, const std::vector<std::string>& captures) {
  auto ids = sim_process_ids(read_machine_state(), captures[0]);
  if (ids.empty()) return {};
  return {0, std::to_string(ids.front()) + "\n", ""};
}

ToolResult process_ids_by_names(const PsScript&, const std::vector<std::string>& captures) {
  Json state = read_machine_state();
  ToolResult result;
  std::regex literal(kLiteral);
  for (std::sregex_iterator it(captures[0].begin(), captures[0].end(), literal), end; it != end;
       ++it) {
    for (uint32_t pid : sim_process_ids(state, ps_unquote((*it)[1].str())))
      result.out += std::to_string(pid) + "\n";
  }
  return result;
}

ToolResult rebar_probe(const PsScript&, const std::vector<std::string>&) {
  return {0, "unknown\n", ""};
}

// --- maintenance scripts ---

ToolResult standby_list(const PsScript& script, const std::vector<std::string>&) {
  // Not a cmdlet Windows ships; -ErrorAction cannot silence a command that does not exist.
  return {1, "",
          ps_error(script, "Empty-StandbyList",
                   "The term 'Empty-StandbyList' is not recognized as the name of a cmdlet, "
                   "function, script "
                   "file, or operable program. Check the spelling of the name, or if a path was "
                   "included, verify "
                   "that the path is correct and try again.",
                   "ObjectNotFound: (Empty-StandbyList:String) [], CommandNotFoundException",
                   "CommandNotFoundException")};
}

ToolResult temp_cleanup(const PsScript&, const std::vector<std::string>&) {
  fs::path temp = sim_user_temp_folder(sim_home());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(temp, ec)) fs::remove_all(entry.path(), ec);
  return {};
}

ToolResult presentmon_download(const PsScript& script, const std::vector<std::string>& captures) {
  fs::path target = ps_unquote(captures[1]);
  std::error_code ec;
  if (!fs::is_directory(target.parent_path(), ec)) {
    return {1, "",
            ps_error(script, "Invoke-WebRequest",
                     "Could not find a part of the path '" + target.string() + "'.",
                     "NotSpecified: (:) [Invoke-WebRequest], DirectoryNotFoundException",
                     "System.IO.DirectoryNotFoundException,Microsoft.PowerShell.Commands."
                     "InvokeWebRequestCommand")};
  }
  fs::remove(target, ec);
  fs::create_symlink(sim_executable(), target, ec);
  if (ec)
    return {
        1, "",
        ps_error(script, "Invoke-WebRequest", ec.message(),
                 "NotSpecified: (:) [Invoke-WebRequest], IOException", "System.IO.IOException")};
  return {};
}

ToolResult authenticode(const PsScript& script, const std::vector<std::string>& captures) {
  fs::path file = ps_unquote(captures[0]);
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    return {1, "",
            ps_error(script, "Get-AuthenticodeSignature",
                     "Cannot find path '" + file.string() + "' because it does not exist.",
                     "ObjectNotFound: (" + file.string() +
                         ":String) [Get-AuthenticodeSignature], ItemNotFoundException",
                     "PathNotFound,Microsoft.PowerShell.Commands.GetAuthenticodeSignatureCommand")};
  }
  // The simulated PresentMon is the one file on this PC that carries Intel's signature.
  bool signed_by_intel = fs::equivalent(file, sim_executable(), ec);
  std::string status = signed_by_intel ? "Valid" : "NotSigned";
  std::string subject =
      signed_by_intel
          ? "CN=Intel Corporation, O=Intel Corporation, L=Santa Clara, S=California, C=US"
          : "";
  if (std::regex_search(script.flat, std::regex("ConvertTo-Json", std::regex::icase))) {
    Json answer = {{"Status", signed_by_intel ? 0 : 2},
                   {"StatusMessage",
                    signed_by_intel ? "Signature verified." : "The file is not digitally signed."},
                   {"Subject", signed_by_intel ? Json(subject) : Json()}};
    return {0, compact_json(answer), ""};
  }
  std::string out;
  if (std::regex_search(script.flat, std::regex("\\.Status\\b", std::regex::icase)))
    out += status + "\n";
  if (std::regex_search(script.flat, std::regex("SignerCertificate", std::regex::icase)))
    out += subject + "\n";
  if (out.empty())
    out = "\n\n    Directory: " + file.parent_path().string() +
          "\n\n\nSignerCertificate                         Status                                 "
          "Path\n-----------------                         ------                                 "
          "----\n" +
          std::string(signed_by_intel ? "3F1E2D4C5B6A79880716253443526170ABCDEF12  "
                                      : std::string(42, ' ')) +
          status + std::string(39 - status.size(), ' ') + file.filename().string() + "\n\n";
  return {0, out, ""};
}

// --- single registry properties on a literal path ---

ToolResult property_set(const PsScript& script, const std::vector<std::string>& captures) {
  auto [hive, key] = split_ps_registry_path(ps_unquote(captures[0]));
  std::string name = captures[1].empty() ? captures[2] : ps_unquote(captures[1]);
  std::string value = captures[3];
  std::string type = lower_text(captures[4]);
  SimValue data;
  if (type == "dword") {
    data = sim_dword(static_cast<uint32_t>(std::stoul(value)));
  } else {
    if (value.size() >= 2 && value.front() == '\'')
      value = ps_unquote(value.substr(1, value.size() - 2));
    data = sim_string(value, type == "expandstring" ? 2 : 1);
  }
  ToolResult result;
  with_machine_state([&](Json& state) {
    if (hive == "HKLM" && !elevated(state)) {
      result = {1, "", registry_error(script, "New-ItemProperty", hive, key)};
      return false;
    }
    if (!sim_key_exists(state, hive, key)) {
      std::string full = (hive == "HKLM" ? "HKLM:\\" : "HKCU:\\") + key;
      result = {1, "",
                ps_error(script, "New-ItemProperty",
                         "Cannot find path '" + full + "' because it does not exist.",
                         "ObjectNotFound: (" + full +
                             ":String) [New-ItemProperty], ItemNotFoundException",
                         "PathNotFound,Microsoft.PowerShell.Commands.NewItemPropertyCommand")};
      return false;
    }
    sim_set_value(state, hive, key, name, data);
    return true;
  });
  return result;
}

ToolResult property_remove(const PsScript& script, const std::vector<std::string>& captures) {
  auto [hive, key] = split_ps_registry_path(ps_unquote(captures[0]));
  std::string name = captures[1].empty() ? captures[2] : ps_unquote(captures[1]);
  bool silent = std::regex_search(
      script.flat, std::regex("Remove-ItemProperty[^|;\\n]*-ErrorAction:? '?SilentlyContinue",
                              std::regex::icase));
  ToolResult result;
  with_machine_state([&](Json& state) {
    if (hive == "HKLM" && !elevated(state)) {
      if (!silent) result = {1, "", registry_error(script, "Remove-ItemProperty", hive, key)};
      return false;
    }
    if (!sim_delete_value(state, hive, key, name) && !silent) {
      result = {
          1, "",
          ps_error(
              script, "Remove-ItemProperty",
              "Property " + name + " does not exist at path " +
                  (hive == "HKLM" ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") + key + ".",
              "InvalidArgument: (" + name + ":String) [Remove-ItemProperty], PSArgumentException",
              "System.Management.Automation.PSArgumentException,Microsoft.PowerShell.Commands."
              "RemoveItemPropertyCommand")};
      return false;
    }
    return true;
  });
  return result;
}

}  // namespace

const std::vector<PsRecognizer>& ps_recognizers() {
  static const std::vector<PsRecognizer> recognizers = {
      {"wmi-scan",
       {"Get-CimInstance Win32_Processor", "Get-CimInstance Win32_VideoController", "WmiMonitorID",
        "ConvertTo-Json -Compress"},
       wmi_scan},
      {"core-topology",
       {"Measure-Object -Property NumberOfCores -Sum", "performanceCores = \\$perf",
        "ConvertTo-Json"},
       core_topology},
      {"restore-point", {"Checkpoint-Computer -Description " + kLiteral}, restore_point},
      {"tcp-interfaces-set",
       {"Get-ChildItem " + kLiteral, "New-ItemProperty -Path \\$k\\.PSPath -Name"},
       interfaces_set},
      {"tcp-interfaces-remove",
       {"Get-ChildItem " + kLiteral, "Remove-ItemProperty -Path \\$k\\.PSPath -Name"},
       interfaces_remove},
      {"tcp-initial-rto-read",
       {"Get-ChildItem " + kLiteral, "\\(Get-ItemProperty \\$k\\.PSPath[^)]*\\)\\.TcpInitialRto"},
       rto_read},
      {"nagle-check",
       {"Get-ChildItem " + kLiteral, "\\(Get-ItemProperty \\$k\\.PSPath[^)]*\\)\\.TcpAckFrequency",
        "if \\(\\$v -eq 1\\)"},
       nagle_check},
      {"eee-set",
       {"Get-NetAdapter -Physical",
        "Set-NetAdapterAdvancedProperty -Name \\$_\\.Name -DisplayName 'Energy Efficient Ethernet' "
        "-DisplayValue " +
            kLiteral},
       eee_set},
      {"eee-check",
       {"Get-NetAdapter -Physical",
        "Get-NetAdapterAdvancedProperty -Name \\$_\\.Name -DisplayName 'Energy Efficient "
        "Ethernet'"},
       eee_check},
      {"dns-set",
       {"Get-NetAdapter -Physical \\| Where-Object Status -eq 'Up'",
        "Set-DnsClientServerAddress -InterfaceIndex \\$if\\.ifIndex -ServerAddresses "
        "@\\(([^)]*)\\)"},
       dns_set},
      {"defender-check",
       {"Resolve-Path " + kLiteral, "Get-MpPreference", "ExclusionPath"},
       defender_check},
      {"defender-add", {"Add-MpPreference -ExclusionPath " + kLiteral}, defender_add},
      {"defender-remove", {"Remove-MpPreference -ExclusionPath " + kLiteral}, defender_remove},
      {"timer-set", {"Add-Type", "::NtSetTimerResolution\\("}, timer_set},
      {"timer-query", {"Add-Type", "::NtQueryTimerResolution\\("}, timer_query},
      {"cpu-counter",
       {"Get-Counter '\\\\Processor\\(_Total\\)\\\\% Processor Time'(?: -SampleInterval (\\d+))?",
        "CookedValue"},
       cpu_counter},
      {"process-first-id",
       {"^Get-Process '?([\\w.-]+)'? -ErrorAction SilentlyContinue \\| Select-Object -First 1 "
        "-ExpandProperty Id$"},
       process_first_id},
      {"process-ids",
       {"\\$names = @\\(([^)]*)\\)",
        "Get-Process -Name \\$n -ErrorAction SilentlyContinue \\| ForEach-Object \\{ \\$_\\.Id "
        "\\}"},
       process_ids_by_names},
      {"rebar-probe",
       {"Get-PnpDevice -Class Display", "DEVPKEY_Device_LocationPaths"},
       rebar_probe},
      {"standby-list", {"^Empty-StandbyList\\b"}, standby_list},
      {"temp-cleanup",
       {"^Get-ChildItem \\$env:TEMP -ErrorAction SilentlyContinue \\| Remove-Item -Recurse -Force"},
       temp_cleanup},
      {"presentmon-download",
       {"Invoke-WebRequest -Uri " + kLiteral + " -OutFile " + kLiteral},
       presentmon_download},
      {"authenticode",
       {"Get-AuthenticodeSignature (?:-FilePath |-LiteralPath )?" + kLiteral},
       authenticode},
      {"registry-property-set",
       {"^New-ItemProperty -Path " + kLiteral + " -Name (?:" + kLiteral +
        "|(\\w+)) -Value ('(?:[^']|'')*'|\\d+) -PropertyType '?(DWord|String|ExpandString)'? "
        "-Force(?: \\| Out-Null)?$"},
       property_set},
      {"registry-property-remove",
       {"^Remove-ItemProperty -Path " + kLiteral + " -Name (?:" + kLiteral +
        "|(\\w+))(?: -ErrorAction:? '?\\w+'?)?$"},
       property_remove},
  };
  return recognizers;
}

}  // namespace kelvra::sim
