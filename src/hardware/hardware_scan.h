#pragma once

#include <string>

#include "core/json.h"
#include "core/result.h"
#include "core/time.h"
#include "hardware/system_report.h"

namespace kelvra {

// The PowerShell script that queries the WMI classes and prints one compressed JSON object.
std::string wmi_scan_script();

// The processor's generation from its model number: "13th Gen", "Core Ultra Series 2", "Zen 4"
// and so on, "Unknown" where the model names none.
std::string generation_hint(const std::string& model);

// Turns the scan script's JSON into a finished report: reads it, takes the memory, disks and
// display modes from the WMI answers the output carries beside the report, fills the blanks the
// script leaves (generation hint, vendors, a placeholder monitor and disk), stamps and scores it.
// "WMI hardware scan returned empty output" for null, "WMI hardware scan JSON: {error}" for a
// shape error.
Result<SystemReport> report_from_scan(const Json& scan_output, SystemTime scanned_at,
                                      bool demo_data);

// Runs the scan script and builds the report; the runner's error text is passed on unchanged.
Result<SystemReport> scan_hardware();

}  // namespace kelvra
