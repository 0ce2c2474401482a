#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kelvra::platform {

// Reserves a listening socket's address for this process alone before it is bound (Windows'
// SO_EXCLUSIVEADDRUSE, so no other process can bind the same port and read the page's
// requests). Elsewhere the system already refuses a second bind, and this does nothing.
// False when the option cannot be set.
bool set_exclusive_address_use(uintptr_t native_socket);

// Opens `url` in a browser window in app mode, 1280 x 860. On Windows: Microsoft Edge with its
// profile in `profile_folder`, started unelevated through the desktop's shell, else the default
// browser. Elsewhere: the first of chromium, google-chrome, chromium-browser with a throwaway
// profile, else xdg-open. True when a window was started; false with the reason in `error`.
bool open_app_window(const std::string& url, const std::filesystem::path& profile_folder,
                     std::string& error);

}  // namespace kelvra::platform
