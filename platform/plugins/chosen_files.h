#pragma once
// The files the user chose in a save dialog during this run: the only files that
// pages may write. Shared by the dialog plug-in, which adds them, and the file-system
// plug-in, which checks every path against them.

#include <sys/types.h>

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qov::platform {

struct ChosenFile {
  std::string folder;  // absolute, as the dialog gave it
  std::string name;    // one path component
  // The folder's identity when the file was chosen: a folder (or one above it) swapped
  // for a link or another folder later no longer matches.
  dev_t folder_dev = 0;
  ino_t folder_ino = 0;
};

class ChosenFiles {
 public:
  // Records a chosen absolute path; reads the folder's identity (a file-system call:
  // not on the main thread).
  std::expected<void, std::string> remember(const std::string& path);
  // The chosen file whose path is exactly `path`, byte for byte.
  std::optional<ChosenFile> find(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ChosenFile, std::less<>> files_;
};

}  // namespace qov::platform
