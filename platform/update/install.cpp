#include "update/install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/unique_fd.h"
#include "update/debian_version.h"
#include "update/package_kind.h"
#include "update/privileged_install.h"
#include "update/process.h"
#include "update/release.h"
#include "update/remove_guard.h"
#include "update/stale_files.h"

namespace qov::platform::update {
namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> cancelled_check(const DownloadGate& gate) {
  if (gate.closed()) return std::unexpected("the update was cancelled");
  return {};
}

std::expected<void, std::string> write_verified(int fd, const Download& download, const minisign::PublicKey& key,
                                                const ExpectedRelease& release, const DownloadGate& gate) {
  if (auto ok = download(fd); !ok) return ok;
  if (auto ok = cancelled_check(gate); !ok) return ok;
  if (fsync(fd) != 0) return std::unexpected(os_error("cannot write the package"));
  return minisign::verify_fd(fd, key, release.signature);
}

std::expected<void, std::string> install_file(const fs::path& program, const Download& download,
                                              const minisign::PublicKey& key, const ExpectedRelease& release,
                                              const DownloadGate& gate) {
  struct stat old {};
  if (stat(program.c_str(), &old) != 0) return std::unexpected(os_error("cannot find the program"));
  std::string temp = (program.parent_path() / (file_update_prefix(program) + "XXXXXX")).string();
  UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(os_error("cannot write beside the program"));
  RemoveGuard remove_temp{fs::path(temp)};

  if (auto ok = write_verified(fd.get(), download, key, release, gate); !ok) return ok;
  // A signed file of another kind (a .deb under the plain entry) would leave no
  // program that can start.
  if (auto ok = check_elf_for_this_machine(fd.get()); !ok) return ok;
  // The new program keeps the old one's permissions, and stays runnable by its owner.
  if (fchmod(fd.get(), (old.st_mode & 07777) | S_IRUSR | S_IXUSR) != 0) {
    return std::unexpected(os_error("cannot make the new program executable"));
  }
  if (auto ok = cancelled_check(gate); !ok) return ok;
  if (rename(temp.c_str(), program.c_str()) != 0) return std::unexpected(os_error("cannot replace the program"));
  remove_temp.release();
  // The rename is durable once the folder is synced; a failure here changes nothing.
  UniqueFd dir(open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) fsync(dir.get());
  return {};
}

fs::path download_base(const InstallTarget& target) {
  if (!target.download_base.empty()) return target.download_base;
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : base;
}

std::expected<void, std::string> install_deb(const InstallTarget& target, const Download& download,
                                             const minisign::PublicKey& key, const ExpectedRelease& release,
                                             const DownloadGate& gate, DownloadGate::Hold& hold) {
  const auto version = semver::parse(release.version);
  if (!version) return std::unexpected("invalid version " + release.version + ": " + version.error());
  // A folder only this user can enter.
  std::string dir = (download_base(target) / (std::string(kDebDownloadPrefix) + "XXXXXX")).string();
  if (!mkdtemp(dir.data())) return std::unexpected(os_error("cannot create a download folder"));
  RemoveGuard remove_dir{fs::path(dir)};
  const fs::path package = fs::path(dir) / "qov-connect.deb";
  UniqueFd fd(open(package.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(os_error("cannot write the package"));
  if (auto ok = write_verified(fd.get(), download, key, release, gate); !ok) return ok;
  if (auto ok = check_deb_package(package, kPackageName, debian_version(*version), target.dpkg_tools); !ok) return ok;

  // The privileged step reads the package from its standard input and checks its
  // own copy again: any process of this user could still change this file.
  UniqueFd input(open(package.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!input) return std::unexpected(os_error("cannot read the package"));
  fd.reset();
  remove_dir.remove_now();
  if (auto ok = cancelled_check(gate); !ok) return ok;
  // Nothing is left to remove from here on, and the end of the process need not
  // wait for an administrator's password.
  hold.release();

  auto run = run_program({.argv = deb_install_command(target, release, geteuid() == 0 && !target.pkexec_as_root), .stdin_fd = input.get()});
  if (!run) return std::unexpected(run.error());
  if (run->status != 0) {
    return std::unexpected("the privileged install step failed with status " + std::to_string(run->status));
  }
  return {};
}

}  // namespace

std::string_view kind_word(InstallKind kind) { return kind == InstallKind::Deb ? "deb" : ""; }

InstallKind detect_install_kind(const fs::path& program) {
  if (access("/usr/bin/dpkg-query", X_OK) != 0) return InstallKind::File;
  auto run = run_program({.argv = {"/usr/bin/dpkg-query", "--search", program.string()}, .quiet = true});
  return run && run->status == 0 ? InstallKind::Deb : InstallKind::File;
}

std::vector<std::string> deb_install_command(const InstallTarget& target, const ExpectedRelease& release,
                                             bool as_root) {
  std::vector<std::string> argv;
  if (!as_root) argv.push_back(target.pkexec.string());
  argv.push_back((target.installer.empty() ? target.program : target.installer).string());
  argv.emplace_back(kInstallUpdateFlag);
  argv.push_back(release.version);
  argv.push_back(release.signature_text);
  return argv;
}

std::string file_update_prefix(const fs::path& program) { return "." + program.filename().string() + ".update-"; }

std::size_t remove_stale_update_files(const InstallTarget& target) {
  return remove_stale_entries(target.program.parent_path(), file_update_prefix(target.program), S_IFREG, getuid()) +
         remove_stale_entries(download_base(target), kDebDownloadPrefix, S_IFDIR, getuid());
}

std::expected<void, std::string> download_verify_install(const InstallTarget& target, const Download& download,
                                                         const minisign::PublicKey& key, const ExpectedRelease& release,
                                                         const DownloadGate& gate, DownloadGate::Hold& hold) {
  return target.kind == InstallKind::Deb ? install_deb(target, download, key, release, gate, hold)
                                         : install_file(target.program, download, key, release, gate);
}

}  // namespace qov::platform::update
