#pragma once
// Whole-file reads and replacements for small private files. A replacement is
// written to a new file beside the target (mode 0600 from its creation), flushed to
// disk and renamed over the target, so a reader sees the old text or the new one,
// never a part, and a failed write leaves the old file as it was.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qov::devlogin {

// Creates the file's folder (and missing ancestors) and replaces the file's whole
// content with `text`. The error is the system's text, "No space left on device
// (os error 28)".
std::expected<void, std::string> replace_private_file(const std::filesystem::path& path, std::string_view text);

// The whole content of a regular file; nothing when it is missing, unreadable or
// not a regular file (a folder, a pipe).
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace qov::devlogin
