#include "app/commands.h"

namespace kelvra {

void bind_tweak_commands(CommandRouter&) {}

}  // namespace kelvra
