#include "platform/admin_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/host.h"
#include "sim/machine_state.h"

namespace kelvra::platform {
namespace {

namespace fs = std::filesystem;

// A folder descriptor closed when it goes out of scope.
class FolderDescriptor {
 public:
  explicit FolderDescriptor(int fd) : fd_(fd) {}
  ~FolderDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderDescriptor(const FolderDescriptor&) = delete;
  FolderDescriptor& operator=(const FolderDescriptor&) = delete;
  FolderDescriptor& operator=(FolderDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// On the simulated PC the administrator is the user Kelvra runs as: a folder is the
// administrators' when that user owns it and neither its group nor others may write to it.
bool only_administrators_can_change(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<AdminFolder> admin_only_folder(const fs::path& relative, std::string& error) {
  fs::path path = sim::sim_drive_folder(sim::sim_home(), 'c') / "ProgramData";
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    error = admin_folder_error(path, ec.message());
    return std::nullopt;
  }
  FolderDescriptor parent(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) {
    error = admin_folder_error(path, std::strerror(errno));
    return std::nullopt;
  }
  AdminFolder folder;
  for (const fs::path& name : relative) {
    path /= name;
    if (::mkdirat(parent.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
      error = admin_folder_error(path, std::strerror(errno));
      return std::nullopt;
    }
    // Each level is opened below the one already checked and never through a link, so what is
    // checked is what the next level is made in.
    FolderDescriptor level(
        ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (level.get() < 0) {
      error = errno == ELOOP || errno == ENOTDIR ? admin_folder_not_a_folder(path)
                                                 : admin_folder_error(path, std::strerror(errno));
      return std::nullopt;
    }
    struct stat info {};
    if (::fstat(level.get(), &info) != 0) {
      error = admin_folder_error(path, std::strerror(errno));
      return std::nullopt;
    }
    if (!only_administrators_can_change(info)) {
      folder.was_open_to_others = true;
      if (::fchown(level.get(), ::geteuid(), ::getegid()) != 0 ||
          ::fchmod(level.get(), 0755) != 0) {
        error = admin_folder_not_taken_back(path, std::strerror(errno));
        return std::nullopt;
      }
    }
    parent = std::move(level);
  }
  folder.path = path;
  return folder;
}

}  // namespace kelvra::platform
