#include "devlogin/private_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/os_error.h"

namespace qov::devlogin {
namespace {

namespace fs = std::filesystem;
using platform::os_error_text;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now: close() may report a write-back error that the caller must see.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::unexpected<std::string> last_os_error() { return std::unexpected(os_error_text(errno)); }

std::expected<void, std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The temporary file until it has been renamed into place; removed otherwise.
class TempFile {
 public:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!renamed_) ::unlink(path_.c_str());
  }

  std::expected<void, std::string> fill(std::string_view text) {
    // Created 0600 less the umask; make it exactly owner read and write.
    ::fchmod(fd_.get(), S_IRUSR | S_IWUSR);
    if (auto ok = write_all(fd_.get(), text); !ok) return ok;
    if (::fsync(fd_.get()) != 0) return last_os_error();
    if (fd_.close() != 0) return last_os_error();
    return {};
  }

  std::expected<void, std::string> rename_to(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return last_os_error();
    renamed_ = true;
    return {};
  }

 private:
  std::string path_;
  Fd fd_;
  bool renamed_ = false;
};

// Makes the rename itself durable. Some file systems refuse fsync on a folder;
// the record is in place by then, so a failure here is not the write's failure.
void sync_folder(const fs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

}  // namespace

std::expected<void, std::string> replace_private_file(const fs::path& path, std::string_view text) {
  const fs::path folder = path.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec));

  // mkostemp creates the file with O_CREAT|O_EXCL and mode 0600 under a fresh name,
  // so overlapping writers never share a temporary file.
  std::string name = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return last_os_error();
  TempFile temp(std::string(buffer.data()), fd);

  if (auto ok = temp.fill(text); !ok) return ok;
  if (auto ok = temp.rename_to(path); !ok) return ok;
  sync_folder(folder);
  return {};
}

std::optional<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  // O_NONBLOCK so that a pipe put in the file's place cannot hold the thread.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return std::nullopt;
  // The size may change under us: read one byte past the limit to see a file that grew.
  std::string text;
  char chunk[4096];
  while (text.size() <= max_bytes) {
    const std::size_t want = std::min(sizeof chunk, max_bytes + 1 - text.size());
    const ssize_t n = ::read(fd.get(), chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::expected<void, std::string> remove_file(const fs::path& path) {
  // ENOTDIR: a file stands where a folder of the path should be, so this file
  // cannot exist. EISDIR: a folder stands there, which holds no record either.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR || errno == EISDIR) return {};
  return last_os_error();
}

}  // namespace qov::devlogin
