#include "hardware/system_report.h"

namespace kelvra {

SystemReport system_report_from_json(const Json& json) {
  return read_record<SystemReport>(json);
}

}  // namespace kelvra
