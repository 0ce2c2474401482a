#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kelvra {

// The library folders named in a libraryfolders.vdf text, in the order they occur: every "path"
// entry (current format) and every numbered entry directly under the root (the older
// "LibraryFolders" format), with doubled backslashes made single. Nothing is deduplicated.
std::vector<std::string> library_paths_from_vdf(std::string_view vdf);

// Steam's library folders as text exactly as read: the Steam folder from the registry (SteamPath,
// else InstallPath), then those of steamapps/libraryfolders.vdf. An empty list when Steam's
// registry key is missing; the operating system's error text when neither value can be read or
// the vdf exists but cannot be read.
Result<std::vector<std::string>> steam_library_paths();

// Steam's own executable: the string value SteamExe of Steam's registry key, or the Windows
// error text when the key or the value is missing.
Result<std::string> steam_exe_path();

// The one way to locate cs2.exe: KELVRA_SIM_CS2 when it names an existing path, else the first
// Counter-Strike folder of a Steam library's steamapps/common holding game/bin/win64/cs2.exe or
// cs2.exe. A library whose common folder cannot be listed fails the search with the operating
// system's error; "CS2 not installed" when nothing was found.
Result<std::filesystem::path> find_cs2_exe();

}  // namespace kelvra
