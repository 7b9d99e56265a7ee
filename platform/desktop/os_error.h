#pragma once
// The text of a failed system operation: the system's description followed by the
// error number, "No such file or directory (os error 2)".

#include <string>
#include <string_view>
#include <system_error>

namespace qov::platform {

inline std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

inline std::string os_error_text(int errno_value) {
  return os_error_text(std::error_code(errno_value, std::generic_category()));
}

// "<what>: " followed by the text above, for a step that names what failed.
inline std::string os_error_text(std::string_view what, int errno_value) {
  return std::string(what) + ": " + os_error_text(errno_value);
}

}  // namespace qov::platform
