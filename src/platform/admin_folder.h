#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelvra::platform {

// A folder of the machine-wide application-data folder (ProgramData on Windows; the simulated PC's
// own ProgramData elsewhere) that only administrators and the system can change: where Kelvra
// keeps a program it runs elevated.
struct AdminFolder {
  std::filesystem::path path;
  // The folder was there already with an owner or permissions that let others change it. It has
  // been taken back, but nothing put in it before can be trusted.
  bool was_open_to_others = false;
};

// Makes `relative` ("Kelvra/tools") under the machine-wide data folder, each of its levels created
// with an explicit protected DACL (SYSTEM and Administrators full control, Users read and execute,
// nothing inherited from above), or, when it exists and someone other than an administrator owns
// it or may change it, given that owner and DACL. A level that is a link, a reparse point or a
// file is refused. nullopt with the reason in `error` when the folder cannot be made safe.
std::optional<AdminFolder> admin_only_folder(const std::filesystem::path& relative,
                                             std::string& error);

// The reasons admin_only_folder gives, the same on every host.
std::string admin_folder_error(const std::filesystem::path& path, const std::string& system_error);
std::string admin_folder_not_a_folder(const std::filesystem::path& path);
std::string admin_folder_not_taken_back(const std::filesystem::path& path,
                                        const std::string& system_error);

}  // namespace kelvra::platform
