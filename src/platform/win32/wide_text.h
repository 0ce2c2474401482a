#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kelvra::platform {

// UTF-8 text for the wide Windows functions and back; invalid input becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view wide);

// The system's message for an error code, without the trailing line break.
std::string windows_error_text(DWORD code);

}  // namespace kelvra::platform
