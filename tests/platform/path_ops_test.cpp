#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/paths.h"
#include "plugins/base_directory.h"
#include "plugins/bundle_type.h"
#include "plugins/posix_path.h"

namespace {

namespace pp = qov::platform::posix_path;

struct OneCase {
  const char* in;
  const char* out;
};

TEST(PosixPath, NormalizeDirnameBasenameExtnameOnATable) {
  for (const auto& [in, out] : std::vector<OneCase>{{"", "."},
                                                     {".", "."},
                                                     {"./", "./"},
                                                     {"/", "/"},
                                                     {"//", "/"},
                                                     {"/a//b/./c/..", "/a/b"},
                                                     {"a/b/../../..", ".."},
                                                     {"/../a", "/a"},
                                                     {"a/./b/", "a/b/"},
                                                     {"../../x/", "../../x/"},
                                                     {"/tệp/./ảnh", "/tệp/ảnh"}}) {
    EXPECT_EQ(pp::normalize(in), out) << "normalize " << in;
  }
  for (const auto& [in, out] : std::vector<OneCase>{{"", "."},
                                                     {"/", "/"},
                                                     {"a", "."},
                                                     {"a/", "."},
                                                     {"/a", "/"},
                                                     {"/a/b/", "/a"},
                                                     {"/a/b//", "/a"},
                                                     {"a/b", "a"},
                                                     {"/a//b", "/a"},
                                                     {"../x", ".."}}) {
    EXPECT_EQ(pp::dirname(in), out) << "dirname " << in;
  }
  for (const auto& [in, out] : std::vector<OneCase>{{"", ""},
                                                     {"/", ""},
                                                     {"/a/b.txt", "b.txt"},
                                                     {"/a/b/", "b"},
                                                     {"b", "b"},
                                                     {"/a/..", ".."}}) {
    EXPECT_EQ(pp::basename(in), out) << "basename " << in;
  }
  EXPECT_EQ(pp::basename("/a/b.html", ".html"), "b");
  EXPECT_EQ(pp::basename("/a/.html", ".html"), ".html");
  EXPECT_EQ(pp::basename("/a/b.html", "html"), "b.");
  EXPECT_EQ(pp::basename("/a/b.html", ".txt"), "b.html");
  for (const auto& [in, out] : std::vector<OneCase>{{"index.html", ".html"},
                                                     {"/a/b.tar.gz", ".gz"},
                                                     {"index.", "."},
                                                     {"index", ""},
                                                     {".profile", ""},
                                                     {".profile.sh", ".sh"},
                                                     {"/a.b/c", ""},
                                                     {"a.txt/", ".txt"},
                                                     {"..", ""},
                                                     {"", ""}}) {
    EXPECT_EQ(pp::extname(in), out) << "extname " << in;
  }
  EXPECT_TRUE(pp::is_absolute("/x"));
  EXPECT_TRUE(pp::is_absolute("//"));
  EXPECT_FALSE(pp::is_absolute("x/"));
  EXPECT_FALSE(pp::is_absolute(""));
  EXPECT_FALSE(pp::is_absolute("~/x"));
}

struct ListCase {
  std::vector<std::string> in;
  const char* out;
};

TEST(PosixPath, JoinAndResolveOnATable) {
  for (const auto& [in, out] : std::vector<ListCase>{{{}, "."},
                                                      {{"", ""}, "."},
                                                      {{"/a", "b", "../c"}, "/a/c"},
                                                      {{"a", "", "b/"}, "a/b/"},
                                                      {{"a", "/b"}, "a/b"},
                                                      {{"/", ".."}, "/"},
                                                      {{"..", "x"}, "../x"}}) {
    EXPECT_EQ(pp::join(in), out) << "join of " << in.size();
  }
  const std::string cwd = "/home/u/work";
  for (const auto& [in, out] : std::vector<ListCase>{{{}, "/home/u/work"},
                                                      {{""}, "/home/u/work"},
                                                      {{"a/b", "../c"}, "/home/u/work/a/c"},
                                                      {{"/x", "y", "/z", "w/"}, "/z/w"},
                                                      {{"/x", ".."}, "/"},
                                                      {{"../../../.."}, "/"},
                                                      {{"/a/./b//"}, "/a/b"}}) {
    EXPECT_EQ(pp::resolve(in, cwd), out) << "resolve of " << in.size();
  }
}

TEST(BundleType, FoundInDpkgsFileLists) {
  const auto info = std::filesystem::temp_directory_path() / ("qov-dpkg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(info);
  std::ofstream(info / "other.list") << "/.\n/usr\n/usr/bin\n/usr/bin/other\n";
  std::ofstream(info / "qov-connect.list") << "/.\n/usr/bin/qov-connect\n";
  std::ofstream(info / "merged.list") << "/bin/merged-tool\n";
  std::ofstream(info / "notes.txt") << "/usr/bin/not-a-list\n";

  EXPECT_TRUE(qov::platform::listed_by_dpkg("/usr/bin/qov-connect", info, "qov-connect"));
  EXPECT_TRUE(qov::platform::listed_by_dpkg("/usr/bin/other", info, "qov-connect"));
  EXPECT_TRUE(qov::platform::listed_by_dpkg("/usr/bin/merged-tool", info, "qov-connect"));
  EXPECT_FALSE(qov::platform::listed_by_dpkg("/usr/bin/not-a-list", info, "qov-connect"));
  EXPECT_FALSE(qov::platform::listed_by_dpkg("/usr/bin/qov-connect-x", info, "qov-connect"));
  EXPECT_FALSE(qov::platform::listed_by_dpkg("/opt/qov-connect", info / "missing", "qov-connect"));
  std::filesystem::remove_all(info);
}

}  // namespace

namespace {

TEST(BaseDirectory, FollowsTheXdgVariablesAndTheHome) {
  using qov::platform::BaseDirectory;
  ::setenv("HOME", "/home/tester", 1);
  ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  ::unsetenv("XDG_BIN_HOME");
  const qov::platform::PathResolver paths("com.example.app");
  struct Case {
    BaseDirectory directory;
    const char* path;
  };
  for (const auto& [directory, path] : std::vector<Case>{
           {BaseDirectory::Config, "/x/config"},
           {BaseDirectory::AppConfig, "/x/config/com.example.app"},
           {BaseDirectory::Cache, "/home/tester/.cache"},
           {BaseDirectory::AppCache, "/home/tester/.cache/com.example.app"},
           {BaseDirectory::Data, "/x/data"},
           {BaseDirectory::LocalData, "/x/data"},
           {BaseDirectory::AppData, "/x/data/com.example.app"},
           {BaseDirectory::AppLocalData, "/x/data/com.example.app"},
           {BaseDirectory::AppLog, "/x/data/com.example.app/logs"},
           {BaseDirectory::Font, "/x/data/fonts"},
           {BaseDirectory::Home, "/home/tester"},
           {BaseDirectory::Executable, "/home/tester/.local/bin"},
           {BaseDirectory::Runtime, "/run/user/1000"},
       }) {
    const auto resolved = qov::platform::resolve_base_directory(directory, paths, "com.example.app");
    ASSERT_TRUE(resolved.has_value()) << path;
    EXPECT_EQ(resolved->string(), path);
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(qov::platform::resolve_base_directory(BaseDirectory::Runtime, paths, "com.example.app").error(),
            "unknown path");
  EXPECT_TRUE(qov::platform::resolve_base_directory(BaseDirectory::Temp, paths, "com.example.app")->is_absolute());
}

}  // namespace
