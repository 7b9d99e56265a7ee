#pragma once
// Writing values of the Desktop Entry format: the escapes of string values and the
// quoting of command-line arguments in the Exec key.

#include <string>
#include <string_view>
#include <vector>

namespace qov::platform {

// A string value: backslash, newline, tab and carriage return as escapes, and a
// leading space as "\s" so that it is not trimmed away.
std::string desktop_entry_escape(std::string_view value);

// One Exec argument: quoted when it holds a reserved character (or is empty), with
// '"', '`', '$' and '\' escaped inside the quotes, and '%' written as "%%" so that it
// is not read as a field code. The string escapes still have to be applied on top.
std::string desktop_entry_exec_argument(std::string_view argument);

// The full Exec value, string escapes included.
std::string desktop_entry_exec_value(const std::vector<std::string>& argv);

// Whether text can stand in an entry at all: UTF-8 without control characters other
// than tab, newline and carriage return (which have escapes).
bool desktop_entry_representable(std::string_view text);

}  // namespace qov::platform
