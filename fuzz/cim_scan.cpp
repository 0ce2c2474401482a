// The hardware scan's CIM JSON as PowerShell prints it, read into a scored report.
#include "fuzz/check.h"
#include "hardware/hardware_scan.h"
#include "platform/process_runner.h"

using namespace kelvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ProcessOutput output{0, std::string(fuzz::input_text(data, size)), {}};
  auto json = powershell_json_output(output);
  if (!json) return 0;
  auto report = report_from_scan(*json, SystemTime{}, true);
  if (!report) return 0;
  // The page keeps the report and sends it back as the `report` argument of later commands.
  Json written = to_json(*report);
  Json again;
  try {
    again = to_json(system_report_from_json(written));
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    fuzz::check(false, "a scanned report reads back");
  }
  fuzz::check(again == written, "a scanned report reads back as itself");
  return 0;
}
