#include "update/stale_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

namespace qov::platform::update {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRandomPartLength = 6;  // the XXXXXX of mkstemp and mkdtemp

bool random_part(std::string_view rest) {
  return rest.size() == kRandomPartLength &&
         std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

UniqueFd try_lock(const fs::path& folder, int how) {
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd && flock(fd.get(), how) != 0) fd.reset();
  return fd;
}

}  // namespace

std::size_t remove_stale_entries(const fs::path& folder, std::string_view prefix, mode_t type, uid_t owner) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !random_part(std::string_view(name).substr(prefix.size()))) continue;
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0 || (st.st_mode & S_IFMT) != type || st.st_uid != owner) continue;
    // Held until the folder is gone, so that no run takes it meanwhile.
    UniqueFd lock;
    if (type == S_IFDIR && !(lock = try_lock(it->path(), LOCK_EX | LOCK_NB))) continue;
    std::error_code remove_error;
    if (fs::remove_all(it->path(), remove_error) > 0) ++removed;
  }
  return removed;
}

UniqueFd lock_folder(const fs::path& folder) { return try_lock(folder, LOCK_EX | LOCK_NB); }

}  // namespace qov::platform::update
