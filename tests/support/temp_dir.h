#pragma once
// A fresh folder for one test, removed with everything in it when the holder goes
// away (read-only modes a test left behind are undone first).

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace qov::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qov-test-XXXXXX").string();
    std::error_code ec;
    if (::mkdtemp(pattern.data())) path_ = std::filesystem::canonical(pattern, ec);
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    const auto writable = [&](const std::filesystem::path& p) {
      std::filesystem::permissions(p, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    };
    writable(path_);
    for (std::filesystem::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_symlink(ec)) writable(it->path());
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made (the test then fails on its first use).
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qov::test
