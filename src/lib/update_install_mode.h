#pragma once
// The program's install mode: "qov-connect --install-update <version> <signature>",
// started as root through pkexec by the update of a Debian install. It trusts only
// what is compiled in: the update-signing key, its own version and the package tools.

namespace qov::shell {

// True when the arguments ask for the install mode.
bool is_install_mode(int argc, char** argv);

// Runs it; the process's exit status.
int install_mode_main(int argc, char** argv);

}  // namespace qov::shell
