#pragma once
// What a downloaded package is, judged from its bytes: the plain kind must be an
// ELF executable for the machine this program runs on, the Debian kind a Debian
// archive of this package at the offered version.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qov::platform::update {

// An ELF executable (or position-independent executable) of the same class, byte
// order and machine as the running program. Reads from the start of `fd` with pread.
std::expected<void, std::string> check_elf_for_this_machine(int fd);

// The same for a file by path.
std::expected<void, std::string> check_elf_file(const std::filesystem::path& file);

// A Debian archive ("!<arch>" with "debian-binary" first) whose control fields, as
// `dpkg_deb --field` reads them, are Package `package` and Version `version`.
std::expected<void, std::string> check_deb_package(const std::filesystem::path& file, std::string_view package,
                                                   std::string_view version,
                                                   const std::filesystem::path& dpkg_deb = "/usr/bin/dpkg-deb");

}  // namespace qov::platform::update
