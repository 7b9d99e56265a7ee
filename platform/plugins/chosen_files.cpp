#include "plugins/chosen_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/unique_fd.h"
#include "desktop/os_error.h"

namespace qov::platform {

std::expected<void, std::string> ChosenFiles::remember(const std::string& path) {
  const auto slash = path.rfind('/');
  if (path.empty() || path.front() != '/' || slash == std::string::npos || slash + 1 == path.size() ||
      path.find('\0') != std::string::npos) {
    return std::unexpected("the chosen path is not an absolute file path: " + path);
  }
  ChosenFile file;
  file.folder = slash == 0 ? "/" : path.substr(0, slash);
  file.name = path.substr(slash + 1);
  if (file.name == "." || file.name == "..") return std::unexpected("the chosen path names no file: " + path);
  UniqueFd folder(::open(file.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!folder || ::fstat(folder.get(), &st) != 0) {
    return std::unexpected("cannot use the chosen folder " + file.folder + ": " + os_error_text(errno));
  }
  file.folder_dev = st.st_dev;
  file.folder_ino = st.st_ino;
  std::lock_guard lock(mutex_);
  files_.insert_or_assign(path, std::move(file));
  return {};
}

std::optional<ChosenFile> ChosenFiles::find(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

}  // namespace qov::platform
