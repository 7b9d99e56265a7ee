#pragma once
// The shell core's shared records and flags.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qov::shell {

// The optional path of "last-start.txt" in the application data directory; none
// when that directory cannot be resolved. Read-only after registration.
struct LastStart {
  static constexpr std::string_view kTypeName = "qov_connect_lib::LastStart";
  std::optional<std::filesystem::path> path;
};

// The last deep link that arrived before the remote page was reached, waiting for
// the boot page's next start_url call.
struct PendingDeep {
  static constexpr std::string_view kTypeName = "qov_connect_lib::PendingDeep";
  std::mutex lock;
  std::optional<std::string> url;
};

// Set at the first allowed navigation away from the embedded pages; never cleared.
extern std::atomic<bool> page_reached;

}  // namespace qov::shell
