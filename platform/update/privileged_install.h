#pragma once
// The privileged step of a Debian update, run as root through pkexec as
// "<program> --install-update <version> <signature>" with the package on standard
// input. Nothing it is given is trusted: it copies the package into a new folder
// that only root can write, checks that copy with the key compiled into the
// program (signature, trusted comment naming <version>, <version> newer than the
// program's own, a Debian archive of this package at <version>) and hands only
// that copy to the package tool. No unprivileged process can change the bytes
// between the check and the installation.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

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
  kToolFailed = 67,   // the package tool failed
};

struct PrivilegedInstallSettings {
  minisign::PublicKey key;
  semver::Version running;
  std::size_t max_package_size = std::size_t{1} << 30;
  // Fixed by the program, never taken from the caller; tests build stand-ins in.
  std::filesystem::path package_tool = "/usr/bin/apt-get";
  std::filesystem::path dpkg_deb = "/usr/bin/dpkg-deb";
  std::filesystem::path work_base = "/var/cache";
};

// `args`: what follows the flag. Reads standard input; writes one line to standard
// error on failure. Returns the exit status.
int run_privileged_install(std::span<const std::string> args, const PrivilegedInstallSettings& settings);

}  // namespace qov::platform::update
