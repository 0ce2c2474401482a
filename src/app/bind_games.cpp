#include "app/commands.h"
#include "games/cs2_plan.h"
#include "games/installed_games.h"

namespace kelvra {

void bind_games_commands(CommandRouter& router) {
  router.bind("list_games", [](const CommandArgs&, const AppHandle&) -> Result<Json> {
    auto games = list_games();
    if (!games) return games.error();
    Json list = Json::array();
    for (const InstalledGame& game : *games) list.push_back(to_json(game));
    return list;
  });
  router.bind("get_cs2_plan", [](const CommandArgs& args, const AppHandle&) -> Result<Json> {
    return to_json(cs2_plan(args.record<SystemReport>("report")));
  });
}

}  // namespace kelvra
