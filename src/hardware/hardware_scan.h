#pragma once

#include <string>

#include "core/json.h"
#include "core/result.h"
#include "core/time.h"
#include "hardware/system_report.h"

namespace kelvra {

// The PowerShell script that queries the WMI classes and prints one compressed JSON object.
std::string wmi_scan_script();

// "14th/13th Gen", "12th/13th Gen", "Zen 4", "Zen 3" or "Unknown" from a processor model.
std::string generation_hint(const std::string& model);

// Turns the scan script's JSON into a finished report: reads it, fills the blanks the script
// leaves (generation hint, vendors, a placeholder monitor and disk), stamps and scores it.
// "WMI hardware scan returned empty output" for null, "WMI hardware scan JSON: {error}" for a
// shape error.
Result<SystemReport> report_from_scan(const Json& scan_output, SystemTime scanned_at,
                                      bool demo_data);

// Runs the scan script and builds the report; the runner's error text is passed on unchanged.
Result<SystemReport> scan_hardware();

}  // namespace kelvra
