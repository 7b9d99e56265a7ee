#pragma once
// Putting a downloaded, verified package in place of the running program.
//
// File kind: the package is the new program file. It is streamed into a hidden
// file beside the running one, checked (signature, then an ELF program for this
// machine), given the old file's mode and renamed over it, so the old program stays
// whole and executable until the one atomic rename.
// Debian kind: the program's file belongs to an installed .deb. The package is
// streamed into a private folder and checked there (signature, then a Debian
// archive of this package at the offered version, in its Debian form, for this
// machine's architecture); the privileged step then gets
// the bytes on its standard input, copies them into a folder only root can write,
// checks that copy again and installs only it (see privileged_install.h). The
// user's own copy is removed before that step starts.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "update/download_gate.h"
#include "update/dpkg_tools.h"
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
  // The Debian kind's tools; tests put stand-ins here.
  std::filesystem::path pkexec = "/usr/bin/pkexec";
  // Go through pkexec also when running as root (tests that run as root).
  bool pkexec_as_root = false;
  DpkgTools dpkg_tools{};
  // The program that runs the privileged step; the running program when empty.
  std::filesystem::path installer{};
  // Where the Debian kind downloads to; the temporary folder when empty.
  std::filesystem::path download_base{};
};

// The release a package must belong to.
struct ExpectedRelease {
  std::string version;         // canonical form, as offered
  std::string signature_text;  // the manifest's signature, handed on to the privileged step
  minisign::Signature signature;
};

// Downloads through `download`, verifies what was written and installs it. On any
// failure nothing is replaced and the temporary files are gone. `hold` is released
// once nothing is left to clean up (before the privileged step of the Debian kind);
// a closed gate stops the work before anything is installed.
std::expected<void, std::string> download_verify_install(const InstallTarget& target, const Download& download,
                                                         const minisign::PublicKey& key, const ExpectedRelease& release,
                                                         const DownloadGate& gate, DownloadGate::Hold& hold);

// The command line of the privileged step for a .deb: this program in its install
// mode, through pkexec unless running as root.
std::vector<std::string> deb_install_command(const InstallTarget& target, const ExpectedRelease& release,
                                             bool as_root);

// The names the update leaves while it works, so that a later start can remove
// what an ended process left: ".<program>.update-XXXXXX" beside the program and
// "qov-connect-update-XXXXXX" in the download folder.
std::string file_update_prefix(const std::filesystem::path& program);
inline constexpr std::string_view kDebDownloadPrefix = "qov-connect-update-";

// Removes such leftovers that belong to this user; the number removed.
std::size_t remove_stale_update_files(const InstallTarget& target);

}  // namespace qov::platform::update
