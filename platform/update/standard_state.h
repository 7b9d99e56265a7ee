#pragma once
// The state the privileged step puts itself in before it reads anything, whatever
// state its caller left: standard descriptors that are really there, and resource
// limits under which the package tools (its children) can finish their work.

namespace qov::platform::update {

// Opens the null device on whichever of descriptors 0, 1 and 2 is closed, so that
// no file opened later takes their place. False when that is not possible.
bool reopen_standard_descriptors();

// No file-size or CPU-time limit and no core files, for this process and the
// programs it starts; a limit this process may not lift is raised as far as allowed.
// False when a file-size or CPU-time limit remains: a package tool could then be
// cut off half-way through its work.
[[nodiscard]] bool set_limits_for_package_tools();

}  // namespace qov::platform::update
