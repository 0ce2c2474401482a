#include "games/steam.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/text_case.h"
#include "games/game_folders.h"
#include "games/path_text.h"
#include "platform/process_runner.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/user_hives.h"

namespace kelvra {
namespace {

constexpr const char* kSteamKey = "Software\\Valve\\Steam";
// What Windows says when a registry value is absent or is not a string.
constexpr const char* kValueNotFound = "The system cannot find the file specified. (os error 2)";
constexpr const char* kValueNotText = "Data of this type is not supported. (os error 1630)";

// One token of a KeyValues text: a quoted or bare string, or a brace.
struct VdfToken {
  enum class Kind { Text, Open, Close, End } kind = Kind::End;
  std::string_view text;
};

class VdfTokenizer {
 public:
  explicit VdfTokenizer(std::string_view text) : text_(text) {}

  VdfToken next() {
    skip_blanks_and_comments();
    if (pos_ >= text_.size()) return {};
    char c = text_[pos_];
    if (c == '{') return ++pos_, VdfToken{VdfToken::Kind::Open, {}};
    if (c == '}') return ++pos_, VdfToken{VdfToken::Kind::Close, {}};
    if (c == '"') {
      size_t close = text_.find('"', pos_ + 1);
      if (close == std::string_view::npos) close = text_.size();
      std::string_view value = text_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = std::min(close + 1, text_.size());
      return {VdfToken::Kind::Text, value};
    }
    size_t start = pos_;
    while (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != '"' &&
           text_[pos_] != '{' && text_[pos_] != '}') {
      ++pos_;
    }
    return {VdfToken::Kind::Text, text_.substr(start, pos_ - start)};
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  void skip_blanks_and_comments() {
    while (pos_ < text_.size()) {
      if (is_blank(text_[pos_])) {
        ++pos_;
      } else if (text_.compare(pos_, 2, "//") == 0) {
        size_t end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else {
        return;
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string undouble_backslashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
  }
  return out;
}

// Reads a string value of Steam's key; the Windows error text when it is absent or not text.
Result<std::string> read_steam_text(const char* value_name) {
  auto value = read_value_json("HKCU", kSteamKey, value_name);
  if (!value) return value.error();
  if (!value->has_value()) return AppError::message(kValueNotFound);
  if (!(*value)->is_string()) return AppError::message(kValueNotText);
  return (*value)->get<std::string>();
}

// The whole file; the operating system's error when it cannot be read.
Result<std::string> read_text_file(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    return AppError::message(os_error_text(std::make_error_code(std::errc::is_a_directory)));
  }
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    int code = errno ? errno : static_cast<int>(std::errc::permission_denied);
    return AppError::message(os_error_text(std::error_code(code, std::generic_category())));
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad())
    return AppError::message(os_error_text(std::make_error_code(std::errc::io_error)));
  return decode_lossy_utf8(text.str());
}

}  // namespace

std::vector<std::string> library_paths_from_vdf(std::string_view vdf) {
  std::vector<std::string> paths;
  VdfTokenizer tokens(vdf);
  int depth = 0;
  for (VdfToken key = tokens.next(); key.kind != VdfToken::Kind::End; key = tokens.next()) {
    if (key.kind == VdfToken::Kind::Open) {
      ++depth;
      continue;
    }
    if (key.kind == VdfToken::Kind::Close) {
      depth = std::max(0, depth - 1);
      continue;
    }
    VdfToken value = tokens.next();
    if (value.kind == VdfToken::Kind::End) break;
    if (value.kind == VdfToken::Kind::Open) {
      ++depth;
      continue;
    }
    if (value.kind == VdfToken::Kind::Close) {
      depth = std::max(0, depth - 1);
      continue;
    }
    if (value.text.empty()) continue;
    // Current files name each library in a "path" entry of a numbered block; older ones list
    // the extra libraries as numbered entries directly under the root.
    bool current_entry = lower_for_search(key.text) == "path";
    bool older_entry = depth == 1 && all_digits(key.text);
    if (current_entry || older_entry) paths.push_back(undouble_backslashes(value.text));
  }
  return paths;
}

namespace {

// The libraries of the Steam that the current user's hive (HKCU, or a user hive scope's) names.
Result<std::vector<std::string>> steam_libraries_of_current_user() {
  auto steam_folder = read_steam_text("SteamPath");
  if (!steam_folder) steam_folder = read_steam_text("InstallPath");
  if (!steam_folder) return steam_folder.error();

  std::vector<std::string> libraries{*steam_folder};
  std::filesystem::path vdf_path =
      path_from_text(*steam_folder) / "steamapps" / "libraryfolders.vdf";
  std::error_code error;
  if (!std::filesystem::exists(vdf_path, error)) return libraries;

  auto text = read_text_file(vdf_path);
  if (!text) return text.error();
  for (std::string& library : library_paths_from_vdf(*text)) {
    libraries.push_back(std::move(library));
  }
  return libraries;
}

}  // namespace

Result<std::vector<std::string>> steam_library_paths() {
  if (registry_key_exists("HKCU", kSteamKey)) return steam_libraries_of_current_user();
  // A process that runs as LocalSystem has no user's HKCU: Steam is the one the first user
  // profile that has it registered.
  if (!platform::runs_as_local_system()) return std::vector<std::string>{};
  auto profiles = user_profiles();
  if (!profiles) return profiles.error();
  for (const auto& profile : *profiles) {
    auto scope = enter_user_hive(profile);
    if (scope && registry_key_exists("HKCU", kSteamKey)) return steam_libraries_of_current_user();
  }
  return std::vector<std::string>{};
}

Result<std::string> steam_exe_path() {
  return read_steam_text("SteamExe");
}

Result<std::filesystem::path> find_cs2_exe() {
  if (auto override_path = platform::environment_variable("KELVRA_SIM_CS2");
      override_path && !override_path->empty()) {
    std::filesystem::path path = path_from_text(*override_path);
    std::error_code error;
    if (std::filesystem::exists(path, error)) return path;
  }

  auto libraries = steam_library_paths();
  if (!libraries) return libraries.error();
  for (const std::string& library : *libraries) {
    GameFolders folders = list_game_folders(path_from_text(library));
    if (folders.error) return AppError::message(os_error_text(folders.error));
    for (const std::filesystem::path& folder : folders.directories) {
      if (!contains(lower_for_search(path_text(folder.filename())), "counter-strike")) continue;
      for (const std::filesystem::path& candidate :
           {folder / "game" / "bin" / "win64" / "cs2.exe", folder / "cs2.exe"}) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error)) return candidate;
      }
    }
  }
  return AppError::message("CS2 not installed");
}

}  // namespace kelvra
