#pragma once
// The privileged step of a Debian update, run as root through pkexec as
// "<program> --install-update <version> <signature>" with the package on standard
// input. Nothing it is given is trusted: it copies the package into a new folder
// that only root can write, checks that copy with the key compiled into the
// program (signature, trusted comment naming <version>, <version> newer than the
// program's own and, in its Debian form, ranked by dpkg above the installed
// package; a Debian archive of this package at that version for this machine's
// architecture) and hands only that copy to the package tool, then confirms with
// dpkg that the version is installed. No unprivileged process can change the bytes
// between the check and the installation.
//
// A stop signal (SIGTERM, SIGHUP, SIGINT) ends the step, its work folder removed,
// until the package tool starts; from then on the step waits for the tool and
// cleans up after it, so an installation is never left half-way.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "update/dpkg_tools.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace qov::platform::update {

inline constexpr std::string_view kInstallUpdateFlag = "--install-update";

// Exit statuses of the step.
enum PrivilegedStatus : int {
  kInstalled = 0,
  kUsage = 64,
  kRefused = 65,      // the package is not the offered, signed, newer release
  kNoCopy = 66,       // the package could not be read or copied
  kToolFailed = 67,   // the package tool failed, or did not install the version
  // 128 + the signal's number: stopped by a signal before the package tool ran.
};

// "qov-connect-install-XXXXXX" in the work folder: a step's own folder, removed by
// the next step when an ended one left it.
inline constexpr std::string_view kInstallFolderPrefix = "qov-connect-install-";

struct PrivilegedInstallSettings {
  minisign::PublicKey key;
  semver::Version running;
  std::size_t max_package_size = std::size_t{1} << 30;
  // Fixed by the program, never taken from the caller; tests build stand-ins in.
  std::filesystem::path package_tool = "/usr/bin/apt-get";
  DpkgTools dpkg_tools{};
  std::filesystem::path work_base = "/var/cache";
};

// `args`: what follows the flag. Reads standard input, which must not be a
// terminal; writes one line to standard error on failure. Returns the exit status.
int run_privileged_install(std::span<const std::string> args, const PrivilegedInstallSettings& settings);

}  // namespace qov::platform::update
