#include "games/game_folders.h"

#include <algorithm>

namespace kelvra {

GameFolders list_game_folders(const std::filesystem::path& library) {
  GameFolders folders;
  std::filesystem::path common = library / "steamapps" / "common";
  std::filesystem::directory_iterator it(common, folders.error);
  for (; !folders.error && it != std::filesystem::directory_iterator();
       it.increment(folders.error)) {
    std::error_code status_error;
    if (it->is_directory(status_error) && !status_error) {
      folders.directories.push_back(it->path());
    }
  }
  std::sort(folders.directories.begin(), folders.directories.end(),
            [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
  return folders;
}

}  // namespace kelvra
