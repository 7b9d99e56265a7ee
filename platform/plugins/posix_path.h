#pragma once
// Path text operations with the usual POSIX rules ("/" separates, a leading "/"
// makes a path absolute, "." and ".." are resolved textually). Nothing here looks
// at the file system.

#include <span>
#include <string>
#include <string_view>

namespace qov::platform::posix_path {

bool is_absolute(std::string_view path);
// Resolves "." and "..", collapses repeated slashes, keeps one trailing slash;
// "" becomes ".".
std::string normalize(std::string_view path);
// The non-empty parts joined with "/" and normalized; "." when nothing is left.
std::string join(std::span<const std::string> parts);
// The parts resolved right to left into an absolute path, starting from `cwd` when
// no part is absolute; normalized, without a trailing slash.
std::string resolve(std::span<const std::string> parts, std::string_view cwd);
// The path without its last part: "/a/b/" -> "/a", "a" -> ".", "/" -> "/".
std::string dirname(std::string_view path);
// The last part, without trailing slashes; `ext` is removed from its end when the
// part is longer than `ext` and ends with it.
std::string basename(std::string_view path, std::string_view ext = {});
// The last part's extension from its last ".", or "" when it has none (a leading
// dot alone, as in ".profile", is no extension).
std::string extname(std::string_view path);

}  // namespace qov::platform::posix_path
