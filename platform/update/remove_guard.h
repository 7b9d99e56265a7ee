#pragma once
// Removes a file or folder when it goes out of scope, unless released.

#include <filesystem>
#include <system_error>
#include <utility>

namespace qov::platform::update {

class RemoveGuard {
 public:
  explicit RemoveGuard(std::filesystem::path path) : path_(std::move(path)) {}
  RemoveGuard(const RemoveGuard&) = delete;
  RemoveGuard& operator=(const RemoveGuard&) = delete;
  ~RemoveGuard() { remove_now(); }
  void release() { path_.clear(); }
  void remove_now() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace qov::platform::update
