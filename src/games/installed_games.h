#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "core/result.h"

namespace kelvra {

struct InstalledGame {
  std::string appId;  // "730", "valorant", "fortnite" or "unknown"
  std::string name;
  std::string installDir;
  std::string platform;  // "Steam"; "Riot" only in the placeholders
};
KELVRA_RECORD(InstalledGame, appId, name, installDir, platform)

// The game named by one folder of a library's steamapps/common.
InstalledGame game_from_folder(const std::string& folder_name, const std::string& install_dir);

// Every game folder in the common folder of every Steam library (Steam's own tools and
// redistributables left out), in library order; the two
// placeholders when nothing was found; later entries with an already listed folder text are
// dropped. Fails only when the libraries cannot be determined.
Result<std::vector<InstalledGame>> list_games();

}  // namespace kelvra
