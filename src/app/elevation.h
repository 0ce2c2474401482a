#pragma once

#include <string>

#include "core/json.h"
#include "core/record.h"
#include "core/result.h"

namespace kelvra {

// The reply of `get_elevation_status`.
struct ElevationStatus {
  bool isWindows = true;
  bool isElevated = false;
  std::string message;
};
KELVRA_RECORD(ElevationStatus, isWindows, isElevated, message)

// Evaluates the process's elevation once.
ElevationStatus get_elevation_status();

// Starts an elevated copy with the "runas" verb: true when one was started, false when this
// process is already elevated. The running instance keeps running either way.
Result<bool> request_elevation();

}  // namespace kelvra
