#include "app/commands.h"

namespace kelvra {

void bind_hardware_commands(CommandRouter&) {}

}  // namespace kelvra
