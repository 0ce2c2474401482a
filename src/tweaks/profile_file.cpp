#include "tweaks/profile_file.h"

#include <fmt/format.h>

#include <array>
#include <set>
#include <system_error>

#include "core/json.h"
#include "core/json_reader.h"
#include "platform/atomic_file.h"
#include "platform/read_file.h"

namespace kelvra {
namespace {

constexpr std::array<const char*, 5> kProfileFields = {"id", "name", "tweakIds", "createdAt",
                                                       "updatedAt"};

AppError refused(std::string_view reason) {
  return AppError::message(fmt::format("Profile file refused: {}", reason));
}

AppError refused_at(const JsonValueLines& lines, const std::string& path, std::string_view reason) {
  auto line = lines.lines.find(path);
  return refused(fmt::format("line {}: {}", line == lines.lines.end() ? 1 : line->second, reason));
}

AppError file_too_large_error() {
  return refused(fmt::format("it is larger than {} bytes (1 MiB)", kProfileFileMaxBytes));
}

// The checks that need the catalog and the whole list, after the types are known to be right.
Status check_tweak_ids(const CustomProfile& profile, const JsonValueLines& lines) {
  std::set<std::string, std::less<>> seen;
  for (size_t i = 0; i < profile.tweakIds.size(); ++i) {
    const std::string& id = profile.tweakIds[i];
    std::string path = fmt::format("tweakIds[{}]", i);
    if (!find_tweak(id)) {
      return refused_at(lines, path, fmt::format("unknown tweak id \"{}\" at `{}`", id, path));
    }
    if (!seen.insert(id).second) {
      return refused_at(lines, path, fmt::format("tweak id \"{}\" listed twice at `{}`", id, path));
    }
  }
  return ok_status();
}

}  // namespace

Result<CustomProfile> read_profile_file_text(std::string_view text) {
  if (text.size() > kProfileFileMaxBytes) return file_too_large_error();
  Json document;
  try {
    document = parse_json(text);
  } catch (const nlohmann::json::exception& error) {
    return refused(json_error_text(error));
  }
  JsonValueLines lines = json_value_lines(text);
  if (lines.repeatedKey) {
    return refused_at(lines, *lines.repeatedKey,
                      fmt::format("field `{}` given twice", *lines.repeatedKey));
  }
  if (!document.is_object()) {
    return refused(
        fmt::format("line 1: invalid type: {}, expected a map", describe_json_value(document)));
  }
  for (const auto& [key, value] : document.items()) {
    if (std::find(kProfileFields.begin(), kProfileFields.end(), key) == kProfileFields.end()) {
      return refused_at(lines, key, fmt::format("unknown field `{}`", key));
    }
  }
  CustomProfile profile;
  try {
    profile = read_record<CustomProfile>(document);
  } catch (const nlohmann::json::exception& error) {
    // The reader's message ends with the field's path in backticks; its line is looked up there.
    std::string reason = json_error_text(error);
    auto open = reason.rfind("`", reason.size() - 2);
    std::string path = open == std::string::npos || reason.back() != '`'
                           ? std::string()
                           : reason.substr(open + 1, reason.size() - open - 2);
    return refused_at(lines, path, reason);
  }
  if (profile.name.empty()) return refused_at(lines, "name", "an empty name at `name`");
  auto ids = check_tweak_ids(profile, lines);
  if (!ids) return ids.error();
  return profile;
}

Result<CustomProfile> read_profile_file(const std::filesystem::path& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  if (!error && size > kProfileFileMaxBytes) return file_too_large_error();
  auto contents = platform::read_file(path);
  if (!contents.error.empty()) return AppError::io(contents.error);
  return read_profile_file_text(contents.bytes);
}

Status write_profile_file(const std::filesystem::path& path, const CustomProfile& profile) {
  std::string error = platform::write_file_atomic(path, pretty_json(to_json(profile)) + "\n");
  if (!error.empty()) return AppError::io(error);
  return ok_status();
}

}  // namespace kelvra
