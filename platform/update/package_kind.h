#pragma once
// What a downloaded package is, judged from its bytes: the plain kind must be an
// ELF executable for the machine this program runs on, the Debian kind a Debian
// archive of this package at the offered version for this machine's architecture.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "update/dpkg_tools.h"

namespace qov::platform::update {

// An ELF executable of the same class, byte order and machine as the running
// program: ET_EXEC, or ET_DYN with a program interpreter (a position-independent
// executable; a shared library has none). Reads `fd` with pread.
std::expected<void, std::string> check_elf_for_this_machine(int fd);

// The same for a file by path.
std::expected<void, std::string> check_elf_file(const std::filesystem::path& file);

// A Debian archive ("!<arch>" with "debian-binary" first) whose control fields, as
// `dpkg-deb --field` reads them, are Package `package`, Version `version` (a
// Debian version) and Architecture the one dpkg installs for on this machine.
std::expected<void, std::string> check_deb_package(const std::filesystem::path& file, std::string_view package,
                                                   std::string_view version, const DpkgTools& tools);

}  // namespace qov::platform::update
