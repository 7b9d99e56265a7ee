// Where the companion lives, whether it is installed, which Node.js runs it and the
// PATH it gets.

#include <unistd.h>

#include "helper/process_control.h"
#include "helper_fixture.h"

namespace qov::test {
namespace {

using helper::find_node;
using helper::helper_installed;
using helper::helper_path_env;
using helper::helper_root;

class ProcessPathsTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  ScopedEnv data_{"XDG_DATA_HOME", (tmp_.path() / "data").string()};
  ScopedEnv resources_{"QOV_RESOURCE_DIR", (tmp_.path() / "res").string()};
  std::shared_ptr<platform::App> app_ = make_helper_app();

  fs::path root() const { return tmp_.path() / "data" / kIdentifier / "helper"; }
  fs::path res(const std::string& rel) const { return tmp_.path() / "res" / "resources" / rel; }
};

TEST_F(ProcessPathsTest, HelperRootAndInstalledEntry) {
  ASSERT_EQ(helper_root(*app_), root());
  EXPECT_FALSE(helper_installed(*app_));

  fs::create_directories(root() / "helper");
  fs::create_symlink(root() / "helper" / "missing.mjs", root() / "helper" / "index.mjs");
  EXPECT_FALSE(helper_installed(*app_)) << "a broken link is no entry";
  fs::remove(root() / "helper" / "index.mjs");

  // A folder cannot be run: the child would die at once, again and again.
  fs::create_directories(root() / "helper" / "index.mjs");
  EXPECT_FALSE(helper_installed(*app_)) << "a folder is no entry";
  fs::remove(root() / "helper" / "index.mjs");
  fs::create_directories(tmp_.path() / "folder.mjs");
  fs::create_symlink(tmp_.path() / "folder.mjs", root() / "helper" / "index.mjs");
  EXPECT_FALSE(helper_installed(*app_)) << "a link to a folder is no entry";
  fs::remove(root() / "helper" / "index.mjs");

  write_file(tmp_.path() / "real.mjs", "");
  fs::create_symlink(tmp_.path() / "real.mjs", root() / "helper" / "index.mjs");
  EXPECT_TRUE(helper_installed(*app_));
}

TEST_F(ProcessPathsTest, FindNodeTriesTheCandidatesInOrder) {
  const fs::path a = tmp_.path() / "a", b = tmp_.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  ScopedEnv path("PATH", a.string() + ":" + b.string());

  // Only the fixed folders at first: the first of them that holds "node".
  {
    const auto found = find_node(*app_);
    ASSERT_TRUE(found);
    EXPECT_TRUE(*found == "/opt/homebrew/bin/node" || *found == "/usr/local/bin/node" || *found == "/usr/bin/node")
        << *found;
  }
  // A PATH entry; a folder named "node" counts, no execute permission needed.
  fs::create_directories(b / "node");
  EXPECT_EQ(find_node(*app_), b / "node");
  write_file(a / "node", "not a program");
  EXPECT_EQ(find_node(*app_), a / "node");
  // The resource folder comes first, "node/node" after "node/bin/node"; broken
  // links are not there.
  fs::create_directories(res("node/bin"));
  fs::create_symlink(tmp_.path() / "nowhere", res("node/bin/node"));
  EXPECT_EQ(find_node(*app_), a / "node");
  write_file(res("node/node"), "");
  EXPECT_EQ(find_node(*app_), res("node/node"));
  fs::remove(res("node/bin/node"));
  write_file(res("node/bin/node"), "");
  EXPECT_EQ(find_node(*app_), res("node/bin/node"));
}

TEST_F(ProcessPathsTest, AnEmptyPathEntryMeansTheWorkingFolder) {
  const fs::path cwd = tmp_.path() / "cwd";
  fs::create_directories(cwd);
  write_file(cwd / "node", "");
  ScopedCwd in(cwd);
  {
    ScopedEnv path("PATH", "/nonexistent::/also-not");
    EXPECT_EQ(find_node(*app_), fs::path("node"));
  }
  {
    ScopedEnv path("PATH", "");
    EXPECT_EQ(find_node(*app_), fs::path("node"));
  }
  {
    // Without PATH only the resource folder and the fixed folders are tried.
    ScopedEnv path("PATH", std::nullopt);
    const auto found = find_node(*app_);
    ASSERT_TRUE(found);
    EXPECT_NE(*found, fs::path("node"));
  }
}

struct PathEnvCase {
  std::string what;
  std::optional<std::string> shell_path;
  std::string node;
  std::string expected;  // "<root>" stands for the ffmpeg-static folder
};

TEST_F(ProcessPathsTest, CompanionPathTable) {
  const std::vector<PathEnvCase> cases = {
      {"the duplicate stays", "/usr/bin:/bin", "/usr/local/bin/node",
       "/usr/local/bin:<ff>:/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin"},
      {"PATH unset", std::nullopt, "/usr/local/bin/node", "/usr/local/bin:<ff>:/opt/homebrew/bin:/usr/local/bin"},
      {"empty PATH entry kept", "/usr/bin::/bin", "/usr/bin/node",
       "/usr/bin:<ff>:/usr/bin::/bin:/opt/homebrew/bin:/usr/local/bin"},
      {"PATH set empty", "", "/usr/bin/node", "/usr/bin:<ff>::/opt/homebrew/bin:/usr/local/bin"},
      {"node in the working folder", "/bin", "node", ":<ff>:/bin:/opt/homebrew/bin:/usr/local/bin"},
      {"node folder with ':'", "/bin", "/opt/a:b/node", ""},
      {"the Windows folder", "/bin", "C:\\Program Files\\nodejs/node", ""},
  };
  const std::string ff = (root() / "node_modules" / "ffmpeg-static").string();
  for (const auto& c : cases) {
    ScopedEnv path("PATH", c.shell_path);
    std::string expected = c.expected;
    if (auto at = expected.find("<ff>"); at != std::string::npos) expected.replace(at, 4, ff);
    EXPECT_EQ(helper_path_env(*app_, c.node), expected) << c.what;
  }
}

TEST_F(ProcessPathsTest, AHelperRootWithAColonGivesAnEmptyPath) {
  ScopedEnv data("XDG_DATA_HOME", (tmp_.path() / "da:ta").string());
  ScopedEnv path("PATH", "/usr/bin");
  EXPECT_EQ(helper_path_env(*app_, "/usr/bin/node"), "");
}

}  // namespace
}  // namespace qov::test
