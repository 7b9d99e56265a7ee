#pragma once
// What an ended process left of its update work: entries named by mkstemp or
// mkdtemp from a fixed prefix, found again and removed by a later run.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/unique_fd.h"

namespace qov::platform::update {

// Removes the entries of `folder` named `prefix` and six letters or digits, of file
// type `type` (S_IFREG or S_IFDIR, never a link) and owned by `owner`. A folder
// that a running process holds locked (lock_folder) is left alone. The number removed.
std::size_t remove_stale_entries(const std::filesystem::path& folder, std::string_view prefix, mode_t type,
                                 uid_t owner);

// An exclusive lock on `folder` for as long as the descriptor is open; an empty
// descriptor when it cannot be had.
UniqueFd lock_folder(const std::filesystem::path& folder);

}  // namespace qov::platform::update
