#include "app/elevation.h"

#include "platform/system.h"

namespace kelvra {

ElevationStatus get_elevation_status() {
  bool elevated = platform::is_elevated();
  return {true, elevated,
          elevated ? "Running with administrator privileges."
                   : "Restart Kelvra as administrator to apply system-wide tweaks."};
}

Result<bool> request_elevation() {
  auto relaunch = platform::relaunch_elevated();
  if (!relaunch.error.empty()) return AppError::message(relaunch.error);
  return relaunch.started;
}

}  // namespace kelvra
