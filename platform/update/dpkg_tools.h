#pragma once
// What the Debian kind asks of dpkg: the architecture it installs for, the version
// it has installed, and whether an offered package version ranks above that.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qov::platform::update {

// Fixed by the program, never taken from the caller; tests build stand-ins in.
struct DpkgTools {
  std::filesystem::path dpkg = "/usr/bin/dpkg";
  std::filesystem::path dpkg_deb = "/usr/bin/dpkg-deb";
  std::filesystem::path dpkg_query = "/usr/bin/dpkg-query";
};

// "amd64": what `dpkg --print-architecture` names this machine.
std::expected<std::string, std::string> native_architecture(const DpkgTools& tools);

// The Debian version of `package` as dpkg has it installed.
std::expected<std::string, std::string> installed_version(const DpkgTools& tools, std::string_view package);

// Succeeds when dpkg ranks `offered` (a Debian version) above the installed `package`.
std::expected<void, std::string> check_above_installed(const DpkgTools& tools, std::string_view package,
                                                       std::string_view offered);

}  // namespace qov::platform::update
