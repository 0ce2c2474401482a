#include "app/commands.h"

namespace kelvra {

void bind_games_commands(CommandRouter&) {}

}  // namespace kelvra
