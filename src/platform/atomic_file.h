#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvra::platform {

// Replaces `path` with `contents` so that a crash leaves either the old or the new file, never a
// half-written one: a temporary file in the same folder is written, flushed and renamed over the
// old one. Returns the operating system's error text, or an empty text on success.
std::string write_file_atomic(const std::filesystem::path& path, std::string_view contents);

}  // namespace kelvra::platform
