#pragma once

#include "app/router.h"

namespace kelvra {

// Binds every subsystem's handlers and record readers into the router. Each subsystem has its
// own binding function in this folder (bind_<subsystem>.cpp).
void bind_all_commands(CommandRouter& router);

void bind_platform_commands(CommandRouter& router);
void bind_hardware_commands(CommandRouter& router);
void bind_games_commands(CommandRouter& router);
void bind_tweak_commands(CommandRouter& router);

}  // namespace kelvra
