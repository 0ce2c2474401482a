#pragma once

#include <string>

namespace kelvra::platform {

// Empties the system's standby list (the cached pages Windows keeps for reuse) with the memory
// list command of NtSetSystemInformation, after enabling the profile-single-process privilege
// that the command needs and that only an administrator's token holds. false with the system's
// error text in `error` when the privilege or the command is refused.
bool purge_standby_list(std::string* error = nullptr);

}  // namespace kelvra::platform
