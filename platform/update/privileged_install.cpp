#include "update/privileged_install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/unique_fd.h"
#include "update/package_kind.h"
#include "update/process.h"
#include "update/release.h"
#include "update/remove_guard.h"

namespace qov::platform::update {
namespace {

namespace fs = std::filesystem;

int fail(int status, const std::string& text) {
  std::fprintf(stderr, "qov-connect: update not installed: %s\n", text.c_str());
  return status;
}

// Copies standard input into `fd`, at most `limit` bytes.
std::expected<void, std::string> copy_input(int fd, std::size_t limit) {
  std::vector<char> buffer(1 << 16);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error("cannot read the package"));
    if (n == 0) return {};
    total += static_cast<std::size_t>(n);
    if (total > limit) return std::unexpected("the package is larger than " + std::to_string(limit) + " bytes");
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(os_error("cannot copy the package"));
      done += w;
    }
  }
}

}  // namespace

int run_privileged_install(std::span<const std::string> args, const PrivilegedInstallSettings& settings) {
  if (args.size() != 2) return fail(kUsage, "expected a version and a signature");
  const auto version = semver::parse(args[0]);
  if (!version) return fail(kUsage, "invalid version: " + version.error());
  const std::string offered = version->to_string();
  if (!semver::is_newer(*version, settings.running)) {
    return fail(kRefused, offered + " is not newer than the installed " + settings.running.to_string());
  }
  const auto signature = minisign::parse_signature(args[1]);
  if (!signature) return fail(kUsage, signature.error());
  if (auto ok = check_release_signature(settings.key, *signature, offered); !ok) return fail(kRefused, ok.error());

  // A new folder of this (root) user, writable by nobody else; the copy in it is
  // the only file checked and installed.
  umask(022);
  std::string dir = (settings.work_base / "qov-connect-install-XXXXXX").string();
  if (!mkdtemp(dir.data())) return fail(kNoCopy, os_error("cannot create a work folder"));
  RemoveGuard remove_dir{fs::path(dir)};
  const fs::path copy = fs::path(dir) / "qov-connect.deb";
  UniqueFd fd(open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(kNoCopy, os_error("cannot create the copy"));
  if (auto ok = copy_input(fd.get(), settings.max_package_size); !ok) return fail(kNoCopy, ok.error());
  if (fsync(fd.get()) != 0) return fail(kNoCopy, os_error("cannot write the copy"));
  if (auto ok = minisign::verify_fd(fd.get(), settings.key, *signature); !ok) return fail(kRefused, ok.error());
  if (auto ok = check_deb_package(copy, kPackageName, offered, settings.dpkg_deb); !ok) return fail(kRefused, ok.error());
  // The package tool's unprivileged download user may read, never write.
  fchmod(fd.get(), 0644);
  chmod(dir.c_str(), 0755);
  fd.reset();

  // No --allow-downgrades: the version was checked above and the tool refuses an
  // older one on its own as well.
  auto run = run_program({.argv = {settings.package_tool.string(), "install", "--yes", copy.string()}});
  if (!run) return fail(kToolFailed, run.error());
  if (run->status != 0) return fail(kToolFailed, "the package tool failed with status " + std::to_string(run->status));
  return kInstalled;
}

}  // namespace qov::platform::update
