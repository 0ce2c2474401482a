#include "hardware/system_report.h"

namespace kelvra {

const MonitorInfo* fastest_monitor(const std::vector<MonitorInfo>& monitors) {
  const MonitorInfo* fastest = nullptr;
  for (const MonitorInfo& monitor : monitors) {
    if (monitor.refreshHz && (!fastest || *monitor.refreshHz > *fastest->refreshHz)) {
      fastest = &monitor;
    }
  }
  return fastest;
}

SystemReport system_report_from_json(const Json& json) {
  return read_record<SystemReport>(json);
}

}  // namespace kelvra
