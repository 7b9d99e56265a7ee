#include "update/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace qov::platform::update {
namespace {

namespace fs = std::filesystem;

std::string os_error(std::string_view what) {
  const int err = errno;
  return std::string(what) + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Removes a path when it goes out of scope unless released.
class RemoveGuard {
 public:
  explicit RemoveGuard(fs::path path) : path_(std::move(path)) {}
  RemoveGuard(const RemoveGuard&) = delete;
  RemoveGuard& operator=(const RemoveGuard&) = delete;
  ~RemoveGuard() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// Runs a program without a shell and waits for it; its output goes where ours goes
// unless `quiet`.
std::expected<int, std::string> run_program(const std::vector<std::string>& argv, bool quiet) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int err = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    errno = err;
    return std::unexpected(os_error("cannot start " + argv[0]));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error("cannot wait for " + argv[0]));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::expected<void, std::string> write_verified(int fd, const Download& download, const minisign::PublicKey& key,
                                                const minisign::Signature& signature) {
  if (auto ok = download(fd); !ok) return ok;
  if (fsync(fd) != 0) return std::unexpected(os_error("cannot write the package"));
  return minisign::verify_fd(fd, key, signature);
}

std::expected<void, std::string> install_file(const fs::path& program, const Download& download,
                                              const minisign::PublicKey& key, const minisign::Signature& signature) {
  struct stat old {};
  if (stat(program.c_str(), &old) != 0) return std::unexpected(os_error("cannot find the program"));
  std::string temp = (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
  Fd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error("cannot write beside the program"));
  RemoveGuard remove_temp{fs::path(temp)};

  if (auto ok = write_verified(fd.get(), download, key, signature); !ok) return ok;
  // The new program keeps the old one's permissions, and stays runnable by its owner.
  if (fchmod(fd.get(), (old.st_mode & 07777) | S_IRUSR | S_IXUSR) != 0) {
    return std::unexpected(os_error("cannot make the new program executable"));
  }
  if (rename(temp.c_str(), program.c_str()) != 0) return std::unexpected(os_error("cannot replace the program"));
  remove_temp.release();
  // The rename is durable once the folder is synced; a failure here changes nothing.
  Fd dir(open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) fsync(dir.get());
  return {};
}

std::expected<void, std::string> install_deb(const Download& download, const minisign::PublicKey& key,
                                             const minisign::Signature& signature) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // A folder only this user can enter, so nobody else can swap the checked file.
  std::string dir = (base / "qov-connect-update-XXXXXX").string();
  if (!mkdtemp(dir.data())) return std::unexpected(os_error("cannot create a download folder"));
  RemoveGuard remove_dir{fs::path(dir)};
  const fs::path package = fs::path(dir) / "qov-connect.deb";
  Fd fd(open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(os_error("cannot write the package"));
  if (auto ok = write_verified(fd.get(), download, key, signature); !ok) return ok;
  // Readable for the package tool, which may run as another user.
  fchmod(fd.get(), 0644);
  chmod(dir.c_str(), 0755);
  auto code = run_program(deb_install_command(package, geteuid() == 0), false);
  if (!code) return std::unexpected(code.error());
  if (*code != 0) return std::unexpected("the package tool failed with status " + std::to_string(*code));
  return {};
}

}  // namespace

std::string_view kind_word(InstallKind kind) { return kind == InstallKind::Deb ? "deb" : ""; }

InstallKind detect_install_kind(const fs::path& program) {
  if (access("/usr/bin/dpkg-query", X_OK) != 0) return InstallKind::File;
  auto code = run_program({"/usr/bin/dpkg-query", "--search", program.string()}, true);
  return code && *code == 0 ? InstallKind::Deb : InstallKind::File;
}

std::vector<std::string> deb_install_command(const fs::path& package, bool as_root) {
  std::vector<std::string> argv;
  if (!as_root) argv.push_back("/usr/bin/pkexec");
  for (const char* a : {"/usr/bin/apt-get", "install", "--yes", "--allow-downgrades"}) argv.emplace_back(a);
  argv.push_back(package.string());
  return argv;
}

std::expected<void, std::string> download_verify_install(const InstallTarget& target, const Download& download,
                                                         const minisign::PublicKey& key,
                                                         const minisign::Signature& signature) {
  return target.kind == InstallKind::Deb ? install_deb(download, key, signature)
                                         : install_file(target.program, download, key, signature);
}

}  // namespace qov::platform::update
