#include "app/commands.h"
#include "games/cs2_plan.h"
#include "games/installed_games.h"

namespace kelvra {

void bind_games_commands(CommandRouter& router) {
  router.bind("list_games", [](const CommandArgs&, const AppHandle&) -> Result<Json> {
    auto games = list_games();
    if (!games) return games.error();
    return json_array(*games, [](const InstalledGame& game) { return to_json(game); });
  });
  router.bind("get_cs2_plan", [](const CommandArgs& args, const AppHandle&) -> Result<Json> {
    return to_json(cs2_plan(args.record<SystemReport>("report")));
  });
}

}  // namespace kelvra
