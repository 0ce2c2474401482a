#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvra::platform {

// Replaces `path` with `contents` so that a crash leaves either the old or the new file, never a
// half-written one: a temporary file in the same folder is written, flushed and renamed over the
// old one. Returns the operating system's error text, or an empty text on success.
std::string write_file_atomic(const std::filesystem::path& path, std::string_view contents);

// A file made new at a fixed name in a folder that other programs may write to (the temporary
// folder, the game's cfg folder).
struct NewFile {
  uint64_t handle = 0;  // platform-specific; 0 when not open
};

// Removes what stands at `path` (a stale file, or a link or reparse point planted there, never
// what it points to), then creates the file exclusively without following links: a name taken
// again in between fails instead of being followed. The system's error text in `error` on failure.
NewFile create_new_file(const std::filesystem::path& path, std::string& error);

// Writes all of `bytes`; the system's error text, or an empty text on success.
std::string write_new_file_bytes(NewFile& file, std::string_view bytes);

// Closes the file; safe on a file that is not open.
void close_new_file(NewFile& file);

// create_new_file, write_new_file_bytes and close_new_file in one; the error text or empty.
std::string write_new_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace kelvra::platform
