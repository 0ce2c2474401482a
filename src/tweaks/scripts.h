#pragma once

#include <cstdint>
#include <string>

namespace kelvra {

// The PowerShell scripts of the tweak engine, each built in one place. Every value put into a
// script goes through quote_ps inside single quotes, and a path a cmdlet resolves is given with
// -LiteralPath so that brackets in it stay letters.

// Catalog scripts, run on apply.
std::string nagle_apply_script();
// Energy Efficient Ethernet on every physical adapter: "Disabled" on apply, "Enabled" on revert.
std::string eee_set_script(const std::string& display_value);
std::string standby_list_clean_script();
std::string temp_cleanup_script();
std::string dns_cloudflare_script();

// TcpInitialRto on every TCP interface key.
std::string initial_rto_set_script(uint32_t value);
std::string initial_rto_remove_script();
std::string initial_rto_read_script();

// Nagle values of the TCP interface keys.
std::string nagle_remove_script();
std::string nagle_check_script();

// Energy Efficient Ethernet on physical adapters: prints "1" when none reports it enabled.
std::string eee_check_script();

// Defender exclusions of one folder.
std::string defender_add_script(const std::string& folder);
std::string defender_check_script(const std::string& folder);
std::string defender_remove_script(const std::string& folder);

}  // namespace kelvra
