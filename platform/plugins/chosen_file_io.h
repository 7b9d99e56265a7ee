#pragma once
// Opening and writing the files the user chose, so that nothing else is touched:
// the path must be one that was chosen, its folder must still be the folder that was
// chosen, and the file itself must not be a link or anything but a regular file.
// Every function here does file work: pool threads only.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "core/unique_fd.h"
#include "plugins/chosen_files.h"

namespace qov::platform {

struct OpenFileOptions {
  bool read = false;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;
  std::optional<mode_t> mode;  // for a file that is created
};

struct WriteFileOptions {
  bool append = false;  // add to the end instead of replacing the file
  bool create = true;
  bool create_new = false;  // fail when the file exists
  std::optional<mode_t> mode;
};

std::expected<UniqueFd, std::string> open_chosen_file(const ChosenFiles& chosen, const std::string& path,
                                                     const OpenFileOptions& options);

// Replaces the file's content as a whole: the bytes go to a new file in the same
// folder, which then takes the file's name, so a failure leaves the old file as it
// was and no partial file behind. With `append` the bytes are added in place.
std::expected<void, std::string> write_chosen_file(const ChosenFiles& chosen, const std::string& path,
                                                   std::span<const std::uint8_t> data,
                                                   const WriteFileOptions& options);

// Writes every byte (retrying short writes); the count written.
std::expected<std::size_t, std::string> write_all(int fd, std::span<const std::uint8_t> data);

}  // namespace qov::platform
