#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "tweaks/profiles.h"

namespace kelvra {

// A profile file is one `CustomProfile` on its own, as custom_profiles.json keeps it, so that a
// profile tuned on one PC is the file the others apply or import.
inline constexpr size_t kProfileFileMaxBytes = 1024 * 1024;

// Reads a profile file's text strictly: a JSON object with exactly the five keys of the record,
// each once and of its type, a non-empty name, and tweak ids of the catalog, each listed once.
// A text that breaks a rule is refused with the line and the field it breaks it at.
Result<CustomProfile> read_profile_file_text(std::string_view text);

// The same for the file at `path`, refused unread when it is larger than kProfileFileMaxBytes.
Result<CustomProfile> read_profile_file(const std::filesystem::path& path);

// Writes the profile in the document format, replacing the file as a whole.
Status write_profile_file(const std::filesystem::path& path, const CustomProfile& profile);

}  // namespace kelvra
