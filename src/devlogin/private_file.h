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

// The whole content of a regular file of at most `max_bytes`; nothing when it is
// missing, unreadable, not a regular file (a folder, a pipe) or larger. No more than
// `max_bytes` + 1 bytes are read, whatever the file's size.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Removes the file. Succeeds when no file is left at the path (also when there was
// none, or a folder stands there); fails with the system's text when the file
// stays, "Read-only file system (os error 30)".
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

}  // namespace qov::devlogin
