#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvra {

// A path from UTF-8 text and back, independent of the system code page.
std::filesystem::path path_from_text(std::string_view utf8);
// Invalid sequences become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// An operating-system error as the platform's message with its code:
// "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error);

}  // namespace kelvra
