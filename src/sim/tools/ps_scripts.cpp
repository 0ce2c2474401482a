// Kelvra's PowerShell scripts by name, where each carries its values, and their answers.
#include "sim/tools/ps_scripts.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "platform/script_name.h"
#include "sim/host.h"
#include "sim/processes.h"
#include "sim/registry_store.h"

namespace kelvra::sim {
namespace fs = std::filesystem;

namespace {

constexpr const char* kInterfaces =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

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

// --- reading a script's values ---

// A script that carries its name but not one of the values its answer reads, at `where`.
std::string missing_value_text(const std::string& script, const std::string& value,
                               const std::string& where) {
  return "kelvra-sim: script \"" + script + "\" lacks its value " + value + " (" + where + ")\n";
}

std::string kind_text(PsValueKind kind) {
  switch (kind) {
    case PsValueKind::Text:
      return "a single-quoted string";
    case PsValueKind::Number:
      return "a decimal number";
    case PsValueKind::TextList:
      return "single-quoted strings separated by commas";
  }
  return "";
}

bool is_number(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool is_word(const PsToken& token, const std::string& text) {
  return token.kind == PsTokenKind::Word && token.text.size() == text.size() &&
         equals_ignore_case(token.text, text);
}

// Whether `words` stand in `tokens` from `at` on.
bool words_at(const std::vector<PsToken>& tokens, size_t at,
              const std::vector<std::string>& words) {
  if (at + words.size() > tokens.size()) return false;
  for (size_t k = 0; k < words.size(); ++k) {
    if (!is_word(tokens[at + k], words[k])) return false;
  }
  return true;
}

// The value of `kind` that starts at `tokens[at]`, or nullopt.
std::optional<std::vector<std::string>> value_at(const std::vector<PsToken>& tokens, size_t at,
                                                 PsValueKind kind) {
  if (at >= tokens.size()) return std::nullopt;
  if (kind == PsValueKind::Number) {
    if (tokens[at].kind != PsTokenKind::Word || !is_number(tokens[at].text)) return std::nullopt;
    return std::vector<std::string>{tokens[at].text};
  }
  bool grouped = kind == PsValueKind::TextList && tokens[at].kind == PsTokenKind::Open &&
                 tokens[at].text == "@(";
  if (grouped) ++at;
  if (at >= tokens.size() || tokens[at].kind != PsTokenKind::SingleQuoted) return std::nullopt;
  std::vector<std::string> texts{tokens[at++].text};
  while (kind == PsValueKind::TextList && at + 1 < tokens.size() && is_word(tokens[at], ",") &&
         tokens[at + 1].kind == PsTokenKind::SingleQuoted) {
    texts.push_back(tokens[at + 1].text);
    at += 2;
  }
  if (grouped && (at >= tokens.size() || tokens[at].kind != PsTokenKind::Close))
    return std::nullopt;
  return texts;
}

// --- WMI scan and core topology ---

// What Select-Object leaves of each instance: the named properties, null where one is missing.
Json selected(const Json& instances, std::initializer_list<const char*> properties) {
  Json list = Json::array();
  if (!instances.is_array()) return list;
  for (const auto& instance : instances) {
    Json object = Json::object();
    for (const char* property : properties) object[property] = instance.value(property, Json());
    list.push_back(object);
  }
  return list;
}

// The size the adapter's driver keeps in its display class key, found through the Driver value of
// the adapter's device key; null where either is missing.
Json registry_memory_size(const Json& state, const Json& adapter) {
  if (!adapter.value("PNPDeviceID", Json()).is_string()) return Json();
  auto driver = sim_get_value(
      state, "HKLM",
      "SYSTEM\\CurrentControlSet\\Enum\\" + adapter["PNPDeviceID"].get<std::string>(), "Driver");
  auto driver_key = driver ? sim_value_string(*driver) : std::nullopt;
  if (!driver_key) return Json();
  auto size =
      sim_get_value(state, "HKLM", "SYSTEM\\CurrentControlSet\\Control\\Class\\" + *driver_key,
                    "HardwareInformation.qwMemorySize");
  auto bytes = size ? sim_value_qword(*size) : std::nullopt;
  return bytes ? Json(*bytes) : Json();
}

ToolResult wmi_scan(const PsScript&, const PsValues&) {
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
  Json adapters = Json::array();
  for (const auto& adapter : wmi["videoControllers"]) {
    if (!std::regex_search(adapter.value("Name", ""),
                           std::regex("Microsoft Basic", std::regex::icase)))
      adapters.push_back(adapter);
  }
  Json gpu;
  for (const auto& adapter : adapters) {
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
  report["ram"] = {
      {"totalGb",
       number_of(wmi["computerSystem"]["TotalPhysicalMemory"].get<double>() / 1073741824.0)},
      {"speedMhz", nullptr},
      {"ratedSpeedMhz", nullptr},
      {"xmpProfileDetected", false},
      {"runningBelowRated", false}};
  Json storage = Json::array();
  for (const auto& disk : wmi["disks"]) {
    storage.push_back({{"model", trim(disk.value("Model", ""))},
                       {"kind", "Unknown"},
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
  report["memoryModules"] = selected(wmi.value("physicalMemory", Json()),
                                     {"Capacity", "Speed", "ConfiguredClockSpeed", "PartNumber",
                                      "SMBIOSMemoryType", "FormFactor"});
  // A machine without the storage subsystem's classes answers with an empty list.
  report["physicalDisks"] =
      selected(wmi.value("physicalDisks", Json()),
               {"FriendlyName", "MediaType", "BusType", "SpindleSpeed", "Size"});
  Json controllers = selected(
      adapters, {"Name", "AdapterCompatibility", "AdapterRAM", "DriverVersion",
                 "CurrentRefreshRate", "CurrentHorizontalResolution", "CurrentVerticalResolution"});
  for (size_t i = 0; i < adapters.size(); ++i) {
    controllers[i]["MemorySize"] = registry_memory_size(state, adapters[i]);
  }
  report["videoControllers"] = controllers;
  report["scanWarnings"] = Json::array();
  return {0, compact_json(report), ""};
}

ToolResult core_topology(const PsScript&, const PsValues&) {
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

ToolResult restore_point(const PsScript& script, const PsValues& values) {
  const std::string& description = values["description"];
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
      // -WarningAction Stop turns the warning into a failure.
      result = {
          1, "",
          ps_error(
              script, "Checkpoint-Computer",
              "The running command stopped because the preference variable \"WarningPreference\" "
              "or common parameter is set to Stop: " +
                  warning,
              "OperationStopped: (:) [Checkpoint-Computer], ParentContainsErrorRecordException",
              "ActionPreferenceStop,Microsoft.PowerShell.Commands.CheckpointComputerCommand")};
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

// New-ItemProperty on every interface key, or on the first one only; no keys is the script's
// own "No interfaces" error.
ToolResult set_interface_dwords(const PsScript& script,
                                const std::vector<std::pair<std::string, uint32_t>>& values,
                                bool first_only) {
  ToolResult result;
  with_machine_state([&](Json& state) {
    auto keys = interface_keys(state, "HKLM", kInterfaces);
    if (keys.empty()) {
      std::string message = "No interfaces";
      result = {
          1, "",
          ps_error(script, "throw", message,
                   "OperationStopped: (" + message + ":String) [], RuntimeException", message)};
      return false;
    }
    if (first_only) keys.resize(1);
    if (!elevated(state)) {
      for (const auto& key : keys)
        result.err += registry_error(script, "New-ItemProperty", "HKLM", key);
      result.exit_code = 1;
      return false;
    }
    for (const auto& key : keys) {
      for (const auto& [name, value] : values)
        sim_set_value(state, "HKLM", key, name, sim_dword(value));
    }
    return true;
  });
  return result;
}

ToolResult initial_rto_set(const PsScript& script, const PsValues& values) {
  auto value = static_cast<uint32_t>(std::stoul(values["value"]));
  return set_interface_dwords(script, {{"TcpInitialRto", value}}, false);
}

ToolResult nagle_apply(const PsScript& script, const PsValues&) {
  return set_interface_dwords(script, {{"TcpAckFrequency", 1}, {"TCPNoDelay", 1}}, true);
}

// A script that silences its errors (-ErrorAction SilentlyContinue) prints none, but powershell
// -Command still exits 1 when its last command failed: a standard user's change of HKLM, of an
// adapter or of Defender.
ToolResult silenced_access_failure() {
  return {1, "", ""};
}

// Removes values from every interface key; the scripts silence every error.
ToolResult remove_interface_values(const std::vector<std::string>& names) {
  bool refused = false;
  with_machine_state([&](Json& state) {
    refused = !elevated(state);
    if (refused) return false;
    bool changed = false;
    for (const auto& key : interface_keys(state, "HKLM", kInterfaces)) {
      for (const auto& name : names) changed |= sim_delete_value(state, "HKLM", key, name);
    }
    return changed;
  });
  return refused ? silenced_access_failure() : ToolResult{};
}

ToolResult initial_rto_remove(const PsScript&, const PsValues&) {
  return remove_interface_values({"TcpInitialRto"});
}

ToolResult nagle_remove(const PsScript&, const PsValues&) {
  return remove_interface_values({"TcpAckFrequency", "TCPNoDelay"});
}

std::optional<uint32_t> first_interface_dword(const std::string& name, bool& no_key) {
  Json state = read_machine_state();
  auto keys = interface_keys(state, "HKLM", kInterfaces);
  no_key = keys.empty();
  if (no_key) return std::nullopt;
  auto value = sim_get_value(state, "HKLM", keys.front(), name);
  return value ? sim_value_dword(*value) : std::nullopt;
}

// Nothing without interface keys.
ToolResult rto_read(const PsScript&, const PsValues&) {
  bool no_key = false;
  auto value = first_interface_dword("TcpInitialRto", no_key);
  if (no_key) return {};
  return {0, (value ? std::to_string(*value) : "0") + "\n", ""};
}

ToolResult nagle_check(const PsScript&, const PsValues&) {
  bool no_key = false;
  auto value = first_interface_dword("TcpAckFrequency", no_key);
  return {0, std::string(value == 1u ? "1" : "0") + "\n", ""};
}

// --- network adapters ---

bool is_eee_keyword(const std::string& keyword) {
  for (const char* known : {"*EEE", "EEELinkAdvertisement", "EnableGreenEthernet", "AdvancedEEE"}) {
    if (equals_ignore_case(keyword, known)) return true;
  }
  return false;
}

// Every Energy Efficient Ethernet property whose driver lists the checked value among its valid
// ones.
ToolResult eee_set(const PsScript&, const PsValues& values) {
  const std::string& value = values["value"];
  with_machine_state([&](Json& state) {
    if (!elevated(state)) return false;  // the script silences the access errors
    for (auto& adapter : state["adapters"]) {
      if (!adapter.value("Physical", false)) continue;
      for (auto& property : adapter["AdvancedProperties"]) {
        if (!is_eee_keyword(property["RegistryKeyword"])) continue;
        const Json& valid = property["ValidRegistryValues"];
        if (std::find(valid.begin(), valid.end(), Json(values["valid"])) != valid.end()) {
          property["RegistryValue"] = value;
        }
      }
    }
    return true;
  });
  return {};
}

ToolResult eee_check(const PsScript&, const PsValues&) {
  Json state = read_machine_state();
  bool on = false;
  for (const auto& adapter : state["adapters"]) {
    if (!adapter.value("Physical", false)) continue;
    for (const auto& property : adapter["AdvancedProperties"]) {
      on |= is_eee_keyword(property["RegistryKeyword"]) && property["RegistryValue"] != "0";
    }
  }
  return {0, on ? "0\n" : "1\n", ""};
}

// The netsh keyword values of the machine's TCP settings as the cmdlets' enum names.
std::string enum_name(const std::string& netsh_value) {
  static const std::pair<const char*, const char*> names[] = {
      {"enabled", "Enabled"},          {"disabled", "Disabled"},
      {"allowed", "Allowed"},          {"normal", "Normal"},
      {"restricted", "Restricted"},    {"highlyrestricted", "HighlyRestricted"},
      {"experimental", "Experimental"}};
  for (const auto& [netsh, name] : names) {
    if (netsh_value == netsh) return name;
  }
  return netsh_value;
}

ToolResult tcp_global_read(const PsScript&, const PsValues&) {
  Json state = read_machine_state();
  const Json& tcp = state["tcpGlobal"];
  auto value = [&](const char* label) { return enum_name(tcp.value(label, "")); };
  return {0,
          "AutoTuningLevelLocal=" + value("Receive Window Auto-Tuning Level") + "\n" +
              "Timestamps=" + value("RFC 1323 Timestamps") + "\n" +
              "EcnCapability=" + value("ECN Capability") + "\n" +
              "ReceiveSideScaling=" + value("Receive-Side Scaling State") + "\n",
          ""};
}

ToolResult dns_set(const PsScript& script, const PsValues& values) {
  const std::vector<std::string>& servers = values.list("servers");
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

ToolResult throw_error(const PsScript& script, const std::string& message) {
  return {1, "",
          ps_error(script, "throw", message,
                   "OperationStopped: (" + message + ":String) [], RuntimeException", message)};
}

ToolResult interface_key_names(const PsScript&, const PsValues&) {
  Json state = read_machine_state();
  std::string text;
  for (const auto& name : sim_subkey_names(state, "HKLM", kInterfaces)) text += name + "\n";
  return {0, text, ""};
}

ToolResult eee_read(const PsScript&, const PsValues&) {
  Json state = read_machine_state();
  Json rows = Json::array();
  for (const auto& adapter : state["adapters"]) {
    if (!adapter.value("Physical", false)) continue;
    for (const auto& property : adapter["AdvancedProperties"]) {
      if (!is_eee_keyword(property["RegistryKeyword"])) continue;
      rows.push_back({{"name", adapter.value("Name", "")},
                      {"keyword", property["RegistryKeyword"]},
                      {"value", property["RegistryValue"]}});
    }
  }
  return {0, compact_json(rows) + "\n", ""};
}

ToolResult eee_restore(const PsScript& script, const PsValues& values) {
  ToolResult result;
  with_machine_state([&](Json& state) {
    for (auto& adapter : state["adapters"]) {
      if (adapter.value("Name", "") != values["adapter"]) continue;
      for (auto& property : adapter["AdvancedProperties"]) {
        if (!equals_ignore_case(property.value("RegistryKeyword", ""), values["keyword"])) {
          continue;
        }
        if (!elevated(state)) {
          result = {1, "",
                    ps_error(script, "Set-NetAdapterAdvancedProperty", "Access is denied.",
                             "PermissionDenied: (MSFT_NetAdapterAdvancedPropertySettingData) "
                             "[Set-NetAdapterAdvancedProperty], CimException",
                             "Windows System Error 5,Set-NetAdapterAdvancedProperty")};
          return false;
        }
        property["RegistryValue"] = values["value"];
        return true;
      }
    }
    std::string message = "No MSFT_NetAdapterAdvancedPropertySettingData objects found";
    result = {1, "",
              ps_error(script, "Set-NetAdapterAdvancedProperty", message,
                       "ObjectNotFound: (MSFT_NetAdapterAdvancedPropertySettingData:String) "
                       "[Set-NetAdapterAdvancedProperty], CimJobException",
                       "CmdletizationQuery_NotFound,Set-NetAdapterAdvancedProperty")};
    return false;
  });
  return result;
}

ToolResult dns_read(const PsScript& script, const PsValues&) {
  Json state = read_machine_state();
  for (const auto& adapter : state["adapters"]) {
    if (!adapter.value("Physical", false) || adapter.value("Status", "") != "Up") continue;
    // `DnsServers` are the ones set by hand (the interface's NameServer value), `DhcpDnsServers`
    // the ones a DHCP server assigned; Windows uses the first when there are any.
    Json fixed = adapter.value("DnsServers", Json::array());
    bool from_dhcp = fixed.empty();
    Json answer = {{"ifIndex", adapter.value("ifIndex", 0)},
                   {"servers", from_dhcp ? adapter.value("DhcpDnsServers", Json::array()) : fixed},
                   {"fromDhcp", from_dhcp}};
    return {0, compact_json(answer) + "\n", ""};
  }
  return throw_error(script, "No active adapter");
}

// Sets the servers of the adapter with this index.
ToolResult dns_set_servers(const PsScript& script, const std::string& index, const Json& servers) {
  ToolResult result;
  with_machine_state([&](Json& state) {
    for (auto& adapter : state["adapters"]) {
      if (std::to_string(adapter.value("ifIndex", 0)) != index) continue;
      if (!elevated(state)) {
        result = {1, "",
                  ps_error(script, "Set-DnsClientServerAddress", "Access denied",
                           "PermissionDenied: (MSFT_DNSClientServerAddress:ROOT/StandardCimv2/"
                           "MSFT_DNSClientServerAddress) [Set-DnsClientServerAddress], "
                           "CimException",
                           "Windows System Error 5,Set-DnsClientServerAddress")};
        return false;
      }
      adapter["DnsServers"] = servers;
      return true;
    }
    std::string message =
        "No MSFT_DNSClientServerAddress objects found with property "
        "'InterfaceIndex' equal to '" +
        index + "'";
    result = {1, "",
              ps_error(script, "Set-DnsClientServerAddress", message,
                       "ObjectNotFound: (" + index +
                           ":UInt32) [Set-DnsClientServerAddress], CimJobException",
                       "CmdletizationQuery_NotFound_InterfaceIndex,Set-DnsClientServerAddress")};
    return false;
  });
  return result;
}

ToolResult dns_restore(const PsScript& script, const PsValues& values) {
  return dns_set_servers(script, values["index"], values.list("servers"));
}

ToolResult dns_reset(const PsScript& script, const PsValues& values) {
  return dns_set_servers(script, values["index"], Json::array());
}

// --- Defender ---

ToolResult defender_add(const PsScript& script, const PsValues& values) {
  const std::string& path = values["path"];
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

// Defender shows its exclusions to administrators only; others get this text in their place.
Json visible_exclusions(const Json& state) {
  if (!elevated(state)) return Json::array({"N/A: Must be an administrator to view exclusions"});
  return state["defender"]["exclusionPaths"];
}

// A folder that does not resolve throws.
ToolResult defender_check(const PsScript& script, const PsValues& values) {
  const std::string& path = values["path"];
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) {
    std::string message = "Folder not found";
    return {1, "",
            ps_error(script, "throw", message,
                     "OperationStopped: (" + message + ":String) [], RuntimeException", message)};
  }
  std::string wanted = trim_end_backslashes(path);
  Json state = read_machine_state();
  for (const auto& excluded : visible_exclusions(state)) {
    std::string x = trim_end_backslashes(excluded.get<std::string>());
    if (x == wanted || x.rfind(wanted, 0) == 0 || wanted.rfind(x, 0) == 0) return {0, "1\n", ""};
  }
  return {0, "0\n", ""};
}

ToolResult defender_list(const PsScript&, const PsValues&) {
  return {0, compact_json(visible_exclusions(read_machine_state())) + "\n", ""};
}

ToolResult defender_remove(const PsScript&, const PsValues& values) {
  const std::string& path = values["path"];
  bool refused = false;
  with_machine_state([&](Json& state) {
    refused = !elevated(state);
    if (refused) return false;
    Json kept = Json::array();
    for (const auto& existing : state["defender"]["exclusionPaths"]) {
      if (!equals_ignore_case(existing.get<std::string>(), path)) kept.push_back(existing);
    }
    bool changed = kept.size() != state["defender"]["exclusionPaths"].size();
    state["defender"]["exclusionPaths"] = kept;
    return changed;
  });
  return refused ? silenced_access_failure() : ToolResult{};
}

// --- timer, counters, processes ---

// The request belongs to this PowerShell process and ends with it, as on Windows.
ToolResult timer_set(const PsScript&, const PsValues&) {
  return {};
}

ToolResult timer_query(const PsScript&, const PsValues&) {
  Json state = read_machine_state();
  return {0, std::to_string(sim_timer_resolution(state, sim_now_ms())) + "\n", ""};
}

ToolResult cpu_counter(const PsScript&, const PsValues&) {
  sleep_simulated_ms(1000.0);
  Json state = read_machine_state();
  std::random_device device;
  std::uniform_real_distribution<double> wobble(-3.0, 3.0);
  double load = std::clamp(state.value("cpuLoadPct", 10.0) + wobble(device), 0.0, 100.0);
  if (!sim_process_ids(state, "cs2.exe").empty()) load = std::min(100.0, load + 35.0);
  char text[64];
  std::snprintf(text, sizeof text, "%.13f\n", load);
  return {0, text, ""};
}

ToolResult process_first_id(const PsScript&, const PsValues&) {
  auto ids = sim_process_ids(read_machine_state(), "cs2");
  if (ids.empty()) return {};
  return {0, std::to_string(ids.front()) + "\n", ""};
}

ToolResult rebar_probe(const PsScript&, const PsValues&) {
  return {0, "unknown\n", ""};
}

// --- maintenance scripts ---

ToolResult temp_cleanup(const PsScript&, const PsValues&) {
  fs::path temp = sim_user_temp_folder(sim_home());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(temp, ec)) fs::remove_all(entry.path(), ec);
  return {};
}

ToolResult presentmon_download(const PsScript& script, const PsValues& values) {
  fs::path target = values["path"];
  std::error_code ec;
  if (!fs::is_directory(target.parent_path(), ec)) {
    return {1, "",
            ps_error(script, "Invoke-WebRequest",
                     "Could not find a part of the path '" + target.string() + "'.",
                     "NotSpecified: (:) [Invoke-WebRequest], DirectoryNotFoundException",
                     "System.IO.DirectoryNotFoundException,Microsoft.PowerShell.Commands."
                     "InvokeWebRequestCommand")};
  }
  try {
    place_sim_program(target);
  } catch (const fs::filesystem_error& error) {
    return {
        1, "",
        ps_error(script, "Invoke-WebRequest", error.code().message(),
                 "NotSpecified: (:) [Invoke-WebRequest], IOException", "System.IO.IOException")};
  }
  return {};
}

// A file the machine lists under "intelSignedFiles": another program that carries Intel's valid
// signature, or a signed file whose changed bytes the signature does not cover.
bool listed_as_signed_by_intel(const fs::path& file) {
  for (const Json& listed : read_machine_state().value("intelSignedFiles", Json::array())) {
    std::error_code ec;
    if (fs::equivalent(file, listed.get<std::string>(), ec)) return true;
  }
  return false;
}

ToolResult authenticode(const PsScript& script, const PsValues& values) {
  fs::path file = values["path"];
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    return {1, "",
            ps_error(script, "Get-AuthenticodeSignature",
                     "Cannot find path '" + file.string() + "' because it does not exist.",
                     "ObjectNotFound: (" + file.string() +
                         ":String) [Get-AuthenticodeSignature], ItemNotFoundException",
                     "PathNotFound,Microsoft.PowerShell.Commands.GetAuthenticodeSignatureCommand")};
  }
  // The simulated PresentMon is the one file on this PC that carries Intel's signature. The
  // status prints first, then the signer's subject; without a signer the subject is $null, which
  // prints nothing.
  // Get-Item's version resource prints last: the simulated PresentMon is the release Kelvra pins
  // unless the machine says otherwise.
  bool signed_by_intel = is_sim_program(file) || listed_as_signed_by_intel(file);
  if (!signed_by_intel) return {0, "NotSigned\n", ""};
  std::string version = read_machine_state().value("presentMonFileVersion", "2.3.1.0");
  return {0,
          "Valid\nCN=Intel Corporation, O=Intel Corporation, L=Santa Clara, S=California, "
          "C=US\n" +
              version + "\n",
          ""};
}

// --- Windows' global timer-resolution behaviour ---

ToolResult global_timer_registry(const PsScript& script, const PsValues&) {
  const std::string key = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\kernel";
  ToolResult result;
  with_machine_state([&](Json& state) {
    if (!elevated(state)) {
      result = {1, "", registry_error(script, "New-ItemProperty", "HKLM", key)};
      return false;
    }
    if (!sim_key_exists(state, "HKLM", key)) {
      std::string full = "HKLM:\\" + key;
      result = {1, "",
                ps_error(script, "New-ItemProperty",
                         "Cannot find path '" + full + "' because it does not exist.",
                         "ObjectNotFound: (" + full +
                             ":String) [New-ItemProperty], ItemNotFoundException",
                         "PathNotFound,Microsoft.PowerShell.Commands.NewItemPropertyCommand")};
      return false;
    }
    sim_set_value(state, "HKLM", key, "GlobalTimerResolutionRequests", sim_dword(1));
    return true;
  });
  return result;
}

// --- detection checks gathered into one run ---

// Whether a check ends the whole run instead of its own block.
bool calls_exit(const std::vector<PsToken>& tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [](const PsToken& token) {
    return token.kind == PsTokenKind::Word && equals_ignore_case(token.text, "exit");
  });
}

// One check of a gathered run, recognised.
struct GatheredCheck {
  std::string name;
  PsScript script;
  PsValues values;
  const PsRecognizer* recognizer = nullptr;
};

// Whether the machine lists the recogniser `name` under `key` ("hungScripts", "noisyScripts").
bool listed_script(const std::string& key, const std::string& name) {
  Json listed = read_machine_state().value(key, Json::array());
  return std::find(listed.begin(), listed.end(), name) != listed.end();
}

// The warning a noisy script leaves on the run's standard output.
constexpr const char* kScriptWarning = "WARNING: The module was loaded with a newer version.\n";

// The index of the token that closes the group `tokens[open]` opens.
size_t closing_token(const std::vector<PsToken>& tokens, size_t open) {
  size_t depth = 0;
  for (size_t k = open; k < tokens.size(); ++k) {
    if (tokens[k].kind == PsTokenKind::Open) ++depth;
    if (tokens[k].kind == PsTokenKind::Close && --depth == 0) return k;
  }
  return tokens.size();
}

// The run's statements `Start-KvCheck '<name>' {<body>}` in order, each body as written; nullopt
// when a statement that calls Start-KvCheck is not of that form.
std::optional<std::vector<GatheredCheck>> gathered_checks(const PsScript& run) {
  const std::vector<PsToken>& tokens = run.tokens;
  std::vector<GatheredCheck> checks;
  for (size_t i = 0; i < tokens.size(); ++i) {
    bool statement_start = i == 0 || tokens[i - 1].kind == PsTokenKind::Separator;
    if (!statement_start || tokens[i].kind != PsTokenKind::Word ||
        !equals_ignore_case(tokens[i].text, "Start-KvCheck"))
      continue;
    if (i + 2 >= tokens.size() || tokens[i + 1].kind != PsTokenKind::SingleQuoted ||
        tokens[i + 2].kind != PsTokenKind::Open || tokens[i + 2].text != "{")
      return std::nullopt;
    size_t close = closing_token(tokens, i + 2);
    if (close == tokens.size()) return std::nullopt;
    size_t body = tokens[i + 2].offset + 1;
    std::string text = run.text.substr(body, tokens[close].offset - body);
    PsScript script{text, tokenize_ps(text).tokens};
    checks.push_back({tokens[i + 1].text, std::move(script), {}, nullptr});
    i = close;
  }
  return checks;
}

// Each check runs as the script it holds, all at the same time with one deadline; the run prints
// one marked answer per check in order. A check of `hungScripts` never finishes: the run waits for
// the deadline and reports it unfinished. A check of `noisyScripts` also leaves a warning on the
// run's output. A check that is not one of Kelvra's scripts, that lacks one of its values, or that
// would end the run with `exit`, makes the whole run unsimulated before any check runs.
ToolResult detection_checks(const PsScript& script, const PsValues& values) {
  std::optional<std::vector<GatheredCheck>> checks = gathered_checks(script);
  if (!checks) {
    return {1, "",
            missing_value_text("detection-checks", "check",
                               "a single-quoted name and a script block after Start-KvCheck")};
  }
  for (auto& check : *checks) {
    check.recognizer = recognize_ps_script(check.script, check.values);
    if (!check.recognizer || calls_exit(check.script.tokens)) {
      return {1, "", "kelvra-sim: script not simulated\n"};
    }
    if (auto missing = check.recognizer->missing_value(check.values)) return {1, "", *missing};
  }
  std::string out, errors;
  bool waited = false;
  for (const auto& check : *checks) {
    const std::string& recognizer = check.recognizer->name;
    Json answer = {
        {"name", check.name}, {"finished", false}, {"exitCode", 1}, {"output", ""}, {"error", ""}};
    if (listed_script("noisyScripts", recognizer)) out += kScriptWarning;
    if (listed_script("hungScripts", recognizer)) {
      if (!waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(values["limit"])));
      waited = true;
    } else {
      ToolResult result = check.recognizer->answer(check.script, check.values);
      bool threw = result.exit_code != 0;
      // A check that did not throw still writes its error records on the run's error stream.
      if (!threw) errors += result.err;
      answer["finished"] = true;
      answer["exitCode"] = threw ? 1 : 0;
      answer["output"] = threw ? "" : crlf_lines(result.out);
      answer["error"] = threw ? result.err.substr(0, result.err.find('\n')) : "";
    }
    out += "@@kelvra-check " + compact_json(answer);  // ends its own line
  }
  return {0, out, errors};
}

}  // namespace

std::string crlf_lines(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

ToolResult answer_ps_script(const PsRecognizer& recognizer, const PsScript& script,
                            const PsValues& values,
                            std::optional<std::chrono::milliseconds> limit) {
  // Gone at once, as a PowerShell process that was killed.
  if (listed_script("killedScripts", recognizer.name)) std::_Exit(137);
  if (listed_script("hungScripts", recognizer.name)) {
    std::this_thread::sleep_for(limit.value_or(std::chrono::minutes(2)));
    ToolResult stopped{1, "", ""};
    stopped.stopped = limit.has_value();
    return stopped;
  }
  ToolResult result = recognizer.answer(script, values);
  if (listed_script("noisyScripts", recognizer.name)) result.out = kScriptWarning + result.out;
  return result;
}

PsValues PsRecognizer::read_values(const PsScript& script) const {
  PsValues read;
  for (const auto& source : values) {
    for (size_t at = 0; at < script.tokens.size(); ++at) {
      if (!words_at(script.tokens, at, source.after)) continue;
      auto value = value_at(script.tokens, at + source.after.size(), source.kind);
      if (!value) continue;
      read.by_name[source.name] = std::move(*value);
      break;
    }
  }
  return read;
}

std::optional<std::string> PsRecognizer::missing_value(const PsValues& read) const {
  for (const auto& source : values) {
    if (read.by_name.count(source.name)) continue;
    std::string after;
    for (const auto& word : source.after) after += " " + word;
    return missing_value_text(name, source.name, kind_text(source.kind) + " after" + after);
  }
  return std::nullopt;
}

ToolResult PsRecognizer::answer(const PsScript& script, const PsValues& read) const {
  if (auto missing = missing_value(read)) return {1, "", *missing};
  return respond(script, read);
}

std::string ps_script_name(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos ||
      text.compare(begin, kScriptNameLine.size(), kScriptNameLine) != 0)
    return "";
  begin += kScriptNameLine.size();
  size_t end = std::min(text.find('\n', begin), text.size());
  while (end > begin && (text[end - 1] == '\r' || text[end - 1] == ' ' || text[end - 1] == '\t'))
    --end;
  return text.substr(begin, end - begin);
}

// Each of Kelvra's scripts by its name, with the values its answer reads.
const std::vector<PsRecognizer>& ps_recognizers() {
  using Kind = PsValueKind;
  static const std::vector<PsRecognizer> recognizers = {
      {"detection-checks", {{"limit", {"$kvLimitMs", "="}, Kind::Number}}, detection_checks},
      {"wmi-scan", {}, wmi_scan},
      {"core-topology", {}, core_topology},
      {"restore-point", {{"description", {"-Description"}}}, restore_point},
      {"tcp-initial-rto-set", {{"value", {"-Value"}, Kind::Number}}, initial_rto_set},
      {"tcp-initial-rto-remove", {}, initial_rto_remove},
      {"tcp-initial-rto-read", {}, rto_read},
      {"nagle-apply", {}, nagle_apply},
      {"nagle-remove", {}, nagle_remove},
      {"nagle-check", {}, nagle_check},
      {"eee-set", {{"valid", {"-contains"}}, {"value", {"-RegistryValue"}}}, eee_set},
      {"eee-check", {}, eee_check},
      {"tcp-global-read", {}, tcp_global_read},
      {"dns-set", {{"servers", {"-ServerAddresses"}, Kind::TextList}}, dns_set},
      {"interface-key-names", {}, interface_key_names},
      {"eee-read", {}, eee_read},
      {"eee-restore",
       {{"adapter", {"-Name"}}, {"keyword", {"-RegistryKeyword"}}, {"value", {"-RegistryValue"}}},
       eee_restore},
      {"dns-read", {}, dns_read},
      {"dns-restore",
       {{"index", {"-InterfaceIndex"}, Kind::Number},
        {"servers", {"-ServerAddresses"}, Kind::TextList}},
       dns_restore},
      {"dns-reset", {{"index", {"-InterfaceIndex"}, Kind::Number}}, dns_reset},
      {"defender-list", {}, defender_list},
      {"defender-check", {{"path", {"-LiteralPath"}}}, defender_check},
      {"defender-add", {{"path", {"-ExclusionPath"}}}, defender_add},
      {"defender-remove", {{"path", {"-ExclusionPath"}}}, defender_remove},
      // No script of Kelvra's asks for it (the request lives in Kelvra's own process); a script
      // that does ends its request with its process.
      {"timer-set", {}, timer_set},
      {"timer-query", {}, timer_query},
      {"global-timer-registry", {}, global_timer_registry},
      {"cpu-counter", {}, cpu_counter},
      {"process-first-id", {}, process_first_id},
      {"rebar-probe", {}, rebar_probe},
      {"temp-cleanup", {}, temp_cleanup},
      {"presentmon-download", {{"path", {"-OutFile"}}}, presentmon_download},
      {"authenticode", {{"path", {"$file", "="}}}, authenticode},
  };
  return recognizers;
}

}  // namespace kelvra::sim
