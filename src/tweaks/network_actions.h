#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/undo_journal.h"
#include "core/result.h"
#include "platform/process_runner.h"

namespace kelvra {

// netsh interface tcp set global {setting}.
Status set_tcp_global(const std::string& setting);
// The output of the global TCP settings' read script (tcp_global_read_script).
Result<std::string> read_tcp_global();

// The value of the "Property=Value" line of `property` in that output (property names compared
// ignoring ASCII case), trimmed; nullopt when there is no such line.
std::optional<std::string> tcp_global_value(std::string_view output, std::string_view property);

// Whether the read script's output has the TCP tweak `tweak_id` in effect: its property holds the
// enum name the tweak sets (compared ignoring ASCII case). False for any other id.
bool tcp_global_in_effect(std::string_view tweak_id, std::string_view output);

// Puts every Energy Efficient Ethernet property back as it was before Kelvra first changed it;
// with nothing recorded, turns it on wherever the driver allows (that script silences the
// adapters' own errors).
Status restore_energy_efficient_ethernet();
// Puts the TCP global setting `keyword` back as it was before Kelvra first changed it; with
// nothing recorded, sets it to `fallback`.
Status restore_tcp_global(const std::string& keyword, const std::string& fallback);

// The TcpInitialRto value the tweak sets; detection counts any value up to it as in effect.
inline constexpr uint32_t kInitialRtoMs = 300;

Status set_initial_rto(uint32_t value);
Status remove_initial_rto();
// nullopt when the script exits non-zero or prints nothing, "0" or no unsigned number.
Result<std::optional<uint32_t>> read_initial_rto();
// The same reading of a read script's run.
Result<std::optional<uint32_t>> initial_rto_answer(const Result<ProcessOutput>& run);
std::optional<uint32_t> parse_initial_rto_output(std::string_view trimmed);

// The values the Nagle tweak sets on the first TCP interface key.
std::vector<std::string> nagle_value_names();
Status remove_nagle_keys();
// The trimmed output of a check script that prints "1" when its setting is in effect; the exit
// code is not looked at.
Result<std::string> run_check_script(const std::string& script);
// The same reading of a check script's run.
Result<std::string> check_answer(const Result<ProcessOutput>& run);

// The CS2 folders of a cs2.exe path: the folder three levels up (the game folder) and, when it
// exists, the folder above it. "Invalid CS2 path" when the path has fewer than three parents.
Result<std::vector<std::string>> cs2_folders(const std::filesystem::path& cs2_exe);

Status add_defender_exclusions();
Result<bool> check_defender_exclusion();
// The exclusion check over `folders` in order, `check` giving one folder's run: the first run
// that fails (or exits non-zero) ends it with its error, the first that prints "1" answers true.
Result<bool> defender_exclusion_found(
    const std::vector<std::string>& folders,
    const std::function<Result<ProcessOutput>(const std::string& folder)>& check);
Status remove_defender_exclusions();

inline constexpr const char* kAppCompatLayersKey =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
inline constexpr const char* kDisableMaximizedWindowedLayer = "~ DISABLEDXMAXIMIZEDWINDOWEDMODE";

// Saves cs2.exe's layer value in the undo journal (and the open backup session), then writes the
// layer.
Status set_cs2_layer();
// Writes back the value saved before Kelvra's first change of it (saved_registry_entry), or
// deletes the value when none was saved or it did not exist; an unreadable journal or
// backups.json is the error.
Status remove_cs2_layer();

// What the network tweaks change is saved in the undo journal before each change. The kinds:
// a TCP global setting (target {setting}: netsh's keyword; before: the setting's enum name as
// PowerShell reads it, in lower case, which is netsh's word for it), a physical adapter's Energy
// Efficient Ethernet property (target {adapter, keyword}; before: its registry value), the DNS servers of an adapter (target {interfaceIndex};
// before: the list, empty for the servers DHCP gives) and a Defender exclusion folder (target
// {path}; before: whether it was excluded). Values on the TCP interface keys are registry records.
inline constexpr const char* kTcpGlobalUndoKind = "tcpGlobal";
inline constexpr const char* kAdapterPropertyUndoKind = "adapterProperty";
inline constexpr const char* kDnsServersUndoKind = "dnsServers";
inline constexpr const char* kDefenderExclusionUndoKind = "defenderExclusion";

// The property the global TCP settings' read script names a setting by, by the netsh keyword it is
// set with; empty for a keyword Kelvra does not set.
std::string_view tcp_global_property(std::string_view keyword);

// Saves the named values of every TCP interface key.
Status save_interface_values_before(const std::vector<std::string>& value_names);
// Saves Energy Efficient Ethernet of every physical adapter.
Status save_adapter_eee_before();
// Saves the DNS servers of the first active physical adapter.
Status save_dns_before();
// Puts back one record of the kinds above.
Status restore_network_record(const UndoRecord& record);

// Whether the default boot loader entry has useplatformtick set, read from the boot configuration
// store in the registry (HKLM\BCD00000000, readable by administrators only): the boot manager's
// default object element names the loader, whose UsePlatformTick element is a boolean byte.
Result<bool> read_boot_platform_tick();

}  // namespace kelvra
