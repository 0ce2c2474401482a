#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "tweaks/profiles.h"

namespace kelvra {

// A profile file is one `CustomProfile` on its own, as custom_profiles.json keeps it, so that a
// profile tuned on one PC is the file the others apply or import.
inline constexpr size_t kProfileFileMaxBytes = 1024 * 1024;

// Refuses a file of `size` bytes unread when it is larger than kProfileFileMaxBytes.
Status check_profile_file_size(uint64_t size);

// Reads a profile file's text strictly: a JSON object with exactly the five keys of the record,
// each once and of its type, a non-empty name, and tweak ids of the catalog, each listed once.
// A text that breaks a rule is refused with the line and the field it breaks it at.
Result<CustomProfile> read_profile_file_text(std::string_view text);

// The same for the file at `path`, refused unread when it is larger than kProfileFileMaxBytes.
Result<CustomProfile> read_profile_file(const std::filesystem::path& path);

// The profile in the document format: the text of a profile file.
std::string profile_file_text(const CustomProfile& profile);

// Writes profile_file_text(profile), replacing the file as a whole.
Status write_profile_file(const std::filesystem::path& path, const CustomProfile& profile);

// The profile file text of the custom profile kept under `profile_id`.
Result<std::string> export_custom_profile(const std::string& profile_id);

// Checks a file of `file_size` bytes with the text `text` as read_profile_file does, then saves
// its name and tweak ids as save_custom_profile does. Nothing is saved from a refused file.
Result<CustomProfile> import_custom_profile(uint64_t file_size, std::string_view text);

}  // namespace kelvra
