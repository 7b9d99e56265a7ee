#pragma once
// Putting a downloaded, verified package in place of the running program.
//
// File kind: the package is the new program file. It is streamed into a hidden
// file beside the running one, checked, given the old file's mode and renamed over
// it, so the old program stays whole and executable until the one atomic rename.
// Debian kind: the program's file belongs to an installed .deb; the package is
// streamed into a private temporary folder, checked and handed to the system's
// package tool (through pkexec when this process is not root).

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "update/minisign.h"

namespace qov::platform::update {

enum class InstallKind { File, Deb };

// The kind word of the manifest's target keys ("deb"), empty for a plain file.
std::string_view kind_word(InstallKind kind);

// Deb when `program` is a file of an installed Debian package (asked of dpkg-query),
// else File.
InstallKind detect_install_kind(const std::filesystem::path& program);

// Writes the package body into the descriptor it is given; an error text when the
// download failed (the descriptor's content is then thrown away).
using Download = std::function<std::expected<void, std::string>(int fd)>;

struct InstallTarget {
  InstallKind kind = InstallKind::File;
  std::filesystem::path program;  // the running program's file
};

// Downloads through `download`, verifies what was written and installs it. On any
// failure nothing is replaced and the temporary files are gone.
std::expected<void, std::string> download_verify_install(const InstallTarget& target, const Download& download,
                                                         const minisign::PublicKey& key,
                                                         const minisign::Signature& signature);

// The command line that installs a .deb: the package tool, through pkexec unless
// running as root.
std::vector<std::string> deb_install_command(const std::filesystem::path& package, bool as_root);

}  // namespace qov::platform::update
