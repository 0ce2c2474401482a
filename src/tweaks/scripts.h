#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace kelvra {

// The PowerShell scripts of the tweak engine, each built in one place. Every value put into a
// script goes through quote_ps inside single quotes, and a path a cmdlet resolves is given with
// -LiteralPath so that brackets in it stay letters.

// Catalog scripts, run on apply.
std::string nagle_apply_script();
// The registry keywords drivers give Energy Efficient Ethernet: the NDIS standard one, Intel's, and
// Realtek's two (Green Ethernet and Advanced EEE). Each is off at the value "0". Keywords do not
// change with the display language, nor with the vendor's display name.
inline constexpr const char* kEeeKeywords[] = {"*EEE", "EEELinkAdvertisement",
                                               "EnableGreenEthernet", "AdvancedEEE"};
// Sets every Energy Efficient Ethernet property of every physical adapter to `registry_value`
// ("0" on apply, "1" on revert), where the driver lists that value among its valid values.
std::string eee_set_script(const std::string& registry_value);
std::string temp_cleanup_script();
std::string dns_cloudflare_script();

// TcpInitialRto on every TCP interface key; the read prints the first key's value ("0" without
// one) and nothing on a machine without interfaces.
std::string initial_rto_set_script(uint32_t value);
std::string initial_rto_remove_script();
std::string initial_rto_read_script();

// Nagle values of the TCP interface keys.
std::string nagle_remove_script();
std::string nagle_check_script();

// Energy Efficient Ethernet on physical adapters: prints "1" when no property of the keywords above
// holds a value other than "0".
std::string eee_check_script();

// The global TCP settings as the TCP/IP cmdlets' enum names, one "Property=Value" line each:
// AutoTuningLevelLocal, Timestamps and EcnCapability of the Internet setting, and the offload
// setting ReceiveSideScaling.
std::string tcp_global_read_script();

// Defender exclusions of one folder. The check prints "1" when an exclusion covers the folder and
// throws when the folder does not resolve.
std::string defender_add_script(const std::string& folder);
std::string defender_check_script(const std::string& folder);
std::string defender_remove_script(const std::string& folder);

// What the network tweaks change, read before they change it and put back by "Revert all".
// The names of the TCP interface keys, one a line.
std::string interface_keys_script();
// The Energy Efficient Ethernet properties (kEeeKeywords) of every physical adapter: a JSON list
// of {name, keyword, value}, value being the property's registry value.
std::string eee_read_script();
std::string eee_restore_script(const std::string& adapter, const std::string& keyword,
                               const std::string& registry_value);
// The first active physical adapter's IPv4 DNS servers: JSON {ifIndex, servers}.
std::string dns_read_script();
std::string dns_restore_script(uint32_t interface_index, const std::vector<std::string>& servers);
// Back to the servers DHCP gives.
std::string dns_reset_script(uint32_t interface_index);
// Defender's exclusion folders as a JSON list.
std::string defender_list_script();

// One check of a combined detection run: its name in the run's answer and its script, which
// never calls `exit`. The check scripts above qualify.
struct DetectionCheck {
  std::string name;
  std::string script;
};

// The checks in one script. Each runs at the same time in a runspace of its own with `limit_ms`
// to finish, so that one check's failure, noise or hang stays its own; the run prints one marked
// line per check (kCheckAnswerMarker and the check's answer as JSON), in the order given.
std::string combined_check_script(const std::vector<DetectionCheck>& checks, int64_t limit_ms);

inline constexpr std::string_view kCheckAnswerMarker = "@@kelvra-check ";

// One check's answer: whether it finished within its limit, its exit code (1 when it threw), its
// output and its error text.
struct CheckAnswer {
  std::string name;
  bool finished = false;
  uint32_t exitCode = 0;
  std::string output;
  std::string error;
};
KELVRA_RECORD(CheckAnswer, name, finished, exitCode, output, error)

// The answers marked in a combined run's standard output, by check name. Lines without the
// marker (warnings, host output) and marked lines that do not read are left out.
std::map<std::string, CheckAnswer> marked_check_answers(std::string_view output);

}  // namespace kelvra
