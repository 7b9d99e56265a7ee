#include "update/privileged_install.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/unique_fd.h"
#include "update/debian_version.h"
#include "update/package_kind.h"
#include "update/process.h"
#include "update/release.h"
#include "update/remove_guard.h"
#include "update/stale_files.h"
#include "update/standard_state.h"
#include "update/stop_signals.h"

namespace qov::platform::update {
namespace {

namespace fs = std::filesystem;

int fail(int status, const std::string& text) {
  std::fprintf(stderr, "qov-connect: update not installed: %s\n", text.c_str());
  return status;
}

int stopped(int signal) { return fail(128 + signal, "stopped by signal " + std::to_string(signal)); }

// Copies standard input into `fd`, at most `limit` bytes, until its end or a stop
// signal; the number of bytes copied.
std::expected<std::size_t, std::string> copy_input(int fd, std::size_t limit, StopSignals& stop) {
  std::vector<char> buffer(1 << 16);
  std::size_t total = 0;
  for (;;) {
    pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("cannot wait for the package"));
    }
    if (stop.received() != 0) return std::unexpected("stopped");
    const ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::unexpected(os_error("cannot read the package"));
    if (n == 0) return total;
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

// The checks that need nothing but the arguments and the package database.
struct Offered {
  std::string version;         // canonical
  std::string debian_version;  // as the package must carry it
  minisign::Signature signature;
};

std::expected<Offered, std::pair<int, std::string>> check_arguments(std::span<const std::string> args,
                                                                     const PrivilegedInstallSettings& settings) {
  using Failure = std::pair<int, std::string>;
  if (args.size() != 2) return std::unexpected(Failure{kUsage, "expected a version and a signature"});
  const auto version = semver::parse(args[0]);
  if (!version) return std::unexpected(Failure{kUsage, "invalid version: " + version.error()});
  Offered offered{version->to_string(), debian_version(*version), {}};
  if (!semver::is_newer(*version, settings.running)) {
    return std::unexpected(
        Failure{kRefused, offered.version + " is not newer than the installed " + settings.running.to_string()});
  }
  auto signature = minisign::parse_signature(args[1]);
  if (!signature) return std::unexpected(Failure{kUsage, signature.error()});
  if (auto ok = check_release_signature(settings.key, *signature, offered.version); !ok) {
    return std::unexpected(Failure{kRefused, ok.error()});
  }
  offered.signature = std::move(*signature);
  // apt-get would refuse it, or install nothing, after the password was given.
  if (auto ok = check_above_installed(settings.dpkg_tools, kPackageName, offered.debian_version); !ok) {
    return std::unexpected(Failure{kRefused, ok.error()});
  }
  return offered;
}

}  // namespace

int run_privileged_install(std::span<const std::string> args, const PrivilegedInstallSettings& settings) {
  // Before anything is opened: a closed standard input would otherwise become the copy.
  if (!reopen_standard_descriptors()) return fail(kNoCopy, "cannot open the null device");
  // Before anything is written: the caller's file-size limit would cut the copy too,
  // and dpkg's unpacking half-way.
  if (!set_limits_for_package_tools()) {
    return fail(kNoCopy, "cannot lift the caller's file-size or processor-time limit for the package tools");
  }
  StopSignals stop;
  if (!stop.ok()) return fail(kNoCopy, os_error("cannot watch for stop signals"));

  // What ended steps left goes first, whatever becomes of this one.
  remove_stale_entries(settings.work_base, kInstallFolderPrefix, S_IFDIR, geteuid());

  const auto offered = check_arguments(args, settings);
  if (!offered) return fail(offered.error().first, offered.error().second);
  if (isatty(STDIN_FILENO)) return fail(kUsage, "standard input is a terminal; the package must come on it");

  // A new folder of this (root) user, writable by nobody else and locked while in
  // use; the copy in it is the only file checked and installed.
  umask(022);
  std::string dir = (settings.work_base / (std::string(kInstallFolderPrefix) + "XXXXXX")).string();
  if (!mkdtemp(dir.data())) return fail(kNoCopy, os_error("cannot create a work folder"));
  RemoveGuard remove_dir{fs::path(dir)};
  const UniqueFd in_use = lock_folder(dir);
  if (!in_use) return fail(kNoCopy, os_error("cannot lock the work folder"));
  const fs::path copy = fs::path(dir) / "qov-connect.deb";
  UniqueFd fd(open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(kNoCopy, os_error("cannot create the copy"));
  const auto copied = copy_input(fd.get(), settings.max_package_size, stop);
  if (const int signal = stop.received()) return stopped(signal);
  if (!copied) return fail(kNoCopy, copied.error());
  if (*copied == 0) return fail(kNoCopy, "no package on standard input");
  if (fsync(fd.get()) != 0) return fail(kNoCopy, os_error("cannot write the copy"));
  if (auto ok = minisign::verify_fd(fd.get(), settings.key, offered->signature); !ok) return fail(kRefused, ok.error());
  if (const int signal = stop.received()) return stopped(signal);
  if (auto ok = check_deb_package(copy, kPackageName, offered->debian_version, settings.dpkg_tools); !ok) {
    return fail(kRefused, ok.error());
  }
  // The package tool's unprivileged download user may read, never write.
  fchmod(fd.get(), 0644);
  chmod(dir.c_str(), 0755);
  fd.reset();
  if (const int signal = stop.received()) return stopped(signal);

  // Stop signals stay held from here: the tool runs to its end and the folder goes
  // after it. No --allow-downgrades: the version was checked above and the tool
  // refuses an older one on its own as well.
  auto run = run_program({.argv = {settings.package_tool.string(), "install", "--yes", copy.string()}});
  if (!run) return fail(kToolFailed, run.error());
  if (run->status != 0) return fail(kToolFailed, "the package tool failed with status " + std::to_string(run->status));
  // dpkg takes an equal version for a reinstallation and reports success.
  const auto installed = installed_version(settings.dpkg_tools, kPackageName);
  if (!installed) return fail(kToolFailed, installed.error());
  if (*installed != offered->debian_version) {
    return fail(kToolFailed, "the package tool ended, but dpkg has " + std::string(kPackageName) + " " + *installed +
                                 " installed, not " + offered->debian_version);
  }
  return kInstalled;
}

}  // namespace qov::platform::update
