#include "app/commands.h"
#include "app/elevation.h"

namespace kelvra {

void bind_platform_commands(CommandRouter& router) {
  router.bind("get_elevation_status", [](const CommandArgs&, const AppHandle&) -> Result<Json> {
    return to_json(get_elevation_status());
  });
  router.bind("request_elevation", [](const CommandArgs&, const AppHandle&) -> Result<Json> {
    auto started = request_elevation();
    if (!started) return started.error();
    return Json(*started);
  });
}

}  // namespace kelvra
