#include "app/commands.h"

namespace kelvra {

void bind_platform_commands(CommandRouter&) {}

}  // namespace kelvra
