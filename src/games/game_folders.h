#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace kelvra {

// The game folders of one Steam library: the directories in its steamapps/common, sorted by
// name so every caller sees the same order. Entries whose metadata cannot be read are left out;
// `error` is set when the folder cannot be listed (the folders read before a failure are kept).
struct GameFolders {
  std::vector<std::filesystem::path> directories;
  std::error_code error;
};
GameFolders list_game_folders(const std::filesystem::path& library);

}  // namespace kelvra
