#include "plugins/chosen_file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/os_error.h"

namespace qov::platform {
namespace {

constexpr mode_t kDefaultMode = 0666;  // narrowed by the umask

std::string failed(std::string_view what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + os_error_text(error);
}

// The chosen file's folder, opened and checked against the folder that was chosen.
std::expected<std::pair<ChosenFile, UniqueFd>, std::string> chosen_folder(const ChosenFiles& chosen,
                                                                         const std::string& path) {
  auto file = chosen.find(path);
  if (!file) {
    return std::unexpected("path not allowed: " + path +
                           " was not chosen in a save dialog, and only files the user chose can be written");
  }
  UniqueFd folder(::open(file->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(failed("cannot open the folder of", path, errno));
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return std::unexpected(failed("cannot open the folder of", path, errno));
  if (st.st_dev != file->folder_dev || st.st_ino != file->folder_ino) {
    return std::unexpected("path not allowed: the folder of " + path +
                           " was replaced after it was chosen (a link or another folder is in its place)");
  }
  return std::pair{std::move(*file), std::move(folder)};
}

// Refuses a name that is now a link, a device, a pipe or a folder.
std::expected<bool, std::string> existing_regular(int folder, const ChosenFile& file, const std::string& path) {
  struct stat st {};
  if (::fstatat(folder, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(failed("cannot look at", path, errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected("path not allowed: " + path + " is no longer a regular file (a link or another kind of "
                           "file was put in its place)");
  }
  return true;
}

// Opens by name in the checked folder, never following a link, and makes sure a
// regular file was opened (O_NONBLOCK keeps a pipe put in its place from blocking).
std::expected<UniqueFd, std::string> open_in_folder(int folder, const ChosenFile& file, const std::string& path,
                                                    int flags, mode_t mode) {
  UniqueFd fd(::openat(folder, file.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
  if (!fd) {
    if (errno == ELOOP) return std::unexpected("path not allowed: " + path + " is a link");
    return std::unexpected(failed("cannot open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(failed("cannot open", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("path not allowed: " + path + " is not a regular file");
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string temporary_name(const std::string& name) {
  std::uint64_t random = 0;
  if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) random ^= std::uint64_t(getpid());
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
  return "." + name + ".qov-" + suffix + ".part";
}

}  // namespace

std::expected<std::size_t, std::string> write_all(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("failed to write: " + os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<UniqueFd, std::string> open_chosen_file(const ChosenFiles& chosen, const std::string& path,
                                                     const OpenFileOptions& options) {
  auto checked = chosen_folder(chosen, path);
  if (!checked) return std::unexpected(checked.error());
  auto& [file, folder] = *checked;
  if (auto exists = existing_regular(folder.get(), file, path); !exists) return std::unexpected(exists.error());

  const bool writes = options.write || options.append;
  if ((options.truncate || options.create || options.create_new) && !writes) {
    return std::unexpected("invalid open options: creating or truncating a file needs write or append");
  }
  int flags = writes ? (options.read ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (options.append) flags |= O_APPEND;
  if (options.truncate) flags |= O_TRUNC;
  if (options.create_new) flags |= O_CREAT | O_EXCL;
  else if (options.create) flags |= O_CREAT;
  return open_in_folder(folder.get(), file, path, flags, options.mode.value_or(kDefaultMode));
}

std::expected<void, std::string> write_chosen_file(const ChosenFiles& chosen, const std::string& path,
                                                   std::span<const std::uint8_t> data,
                                                   const WriteFileOptions& options) {
  auto checked = chosen_folder(chosen, path);
  if (!checked) return std::unexpected(checked.error());
  auto& [file, folder] = *checked;
  auto exists = existing_regular(folder.get(), file, path);
  if (!exists) return std::unexpected(exists.error());
  if (*exists && options.create_new) return std::unexpected(failed("cannot create", path, EEXIST));
  if (!*exists && !options.create && !options.create_new) {
    return std::unexpected(failed("cannot write", path, ENOENT));
  }

  if (options.append) {
    const int flags = O_WRONLY | O_APPEND | (options.create || options.create_new ? O_CREAT : 0);
    auto fd = open_in_folder(folder.get(), file, path, flags, options.mode.value_or(kDefaultMode));
    if (!fd) return std::unexpected(fd.error());
    if (auto written = write_all(fd->get(), data); !written) return std::unexpected(written.error() + " (" + path + ")");
    return {};
  }

  // A new file keeps the mode of the file it replaces.
  mode_t mode = options.mode.value_or(kDefaultMode);
  if (*exists) {
    struct stat st {};
    if (::fstatat(folder.get(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) mode = st.st_mode & 07777;
  }
  std::string temp;
  UniqueFd out;
  for (int attempt = 0; attempt < 8 && !out; ++attempt) {
    temp = temporary_name(file.name);
    out = UniqueFd(::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out && errno != EEXIST) return std::unexpected(failed("cannot create a file beside", path, errno));
  }
  if (!out) return std::unexpected(failed("cannot create a file beside", path, EEXIST));
  if (*exists) ::fchmod(out.get(), mode);  // exactly the old mode, whatever the umask

  auto discard = [&](std::string error) -> std::expected<void, std::string> {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return std::unexpected(std::move(error));
  };
  if (auto written = write_all(out.get(), data); !written) return discard(written.error() + " (" + path + ")");
  if (::fsync(out.get()) != 0) return discard(failed("failed to write", path, errno));
  if (::close(out.release()) != 0) return discard(failed("failed to write", path, errno));
  const unsigned rename_flags = options.create_new ? RENAME_NOREPLACE : 0;
  if (::renameat2(folder.get(), temp.c_str(), folder.get(), file.name.c_str(), rename_flags) != 0) {
    return discard(failed("failed to write", path, errno));
  }
  return {};
}

}  // namespace qov::platform
