// Starting and stopping the companion as a real child process.

#include <fcntl.h>

#include <nlohmann/json.hpp>

#include "config.h"
#include "helper/health_probe.h"
#include "helper/process_control.h"
#include "helper_fixture.h"

namespace qov::test {
namespace {

using helper::helper_proc_state;
using helper::probe_helper;
using helper::start_helper;
using helper::stop_helper;

std::optional<pid_t> managed_pid(const platform::App& app) {
  auto& proc = helper_proc_state(app);
  std::lock_guard guard(proc.lock);
  if (!proc.child) return std::nullopt;
  return proc.child->pid;
}

std::string fd_target(pid_t pid, int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
}

class StartHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { helper::keep_helper_running = false; }
  void TearDown() override {
    if (auto pid = managed_pid(*app_)) kill_and_reap(*pid);
  }

  // Node.js as the resource folder's candidate, so that its folder is known.
  fs::path provide_node() {
    const fs::path node = tmp_.path() / "res" / "resources" / "node" / "bin" / "node";
    fs::create_directories(node.parent_path());
    fs::create_symlink(program_path("node"), node);
    return node;
  }

  fs::path root() const { return tmp_.path() / "data" / kIdentifier / "helper"; }
  fs::path logs() const { return tmp_.path() / "data" / kIdentifier / "logs"; }

  TempDir tmp_;
  ScopedEnv data_{"XDG_DATA_HOME", (tmp_.path() / "data").string()};
  ScopedEnv resources_{"QOV_RESOURCE_DIR", (tmp_.path() / "res").string()};
  std::shared_ptr<platform::App> app_ = make_helper_app();
};

TEST_F(StartHelperTest, NotInstalled) {
  provide_node();
  auto started = start_helper(*app_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Chưa cài QOV Helper trong app");
  EXPECT_FALSE(managed_pid(*app_));
  EXPECT_FALSE(fs::exists(logs())) << "nothing is touched before Node.js is found";
}

TEST_F(StartHelperTest, ANodeCandidateThatCannotRunFailsWithTheSystemError) {
  install_standin(tmp_.path() / "data");
  fs::create_directories(tmp_.path() / "res" / "resources" / "node" / "bin" / "node");  // a folder
  auto started = start_helper(*app_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Không bật được QOV Helper: Permission denied (os error 13)");
  EXPECT_FALSE(managed_pid(*app_));
  EXPECT_TRUE(fs::is_directory(logs())) << "the log folder stays";
}

TEST_F(StartHelperTest, StartsTheCompanionWithItsEnvironmentFolderAndLog) {
  install_standin(tmp_.path() / "data");
  const fs::path node = provide_node();
  write_file(logs() / "helper.log", "an earlier run\n");
  // A descriptor of the shell without close-on-exec must not reach the child.
  const fs::path leak = tmp_.path() / "not-for-the-child";
  const int leaky = ::open(leak.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(leaky, 0);
  ScopedEnv path("PATH", "/usr/bin:/bin");

  auto started = start_helper(*app_);
  ::close(leaky);
  ASSERT_TRUE(started) << started.error();
  const auto pid = managed_pid(*app_);
  ASSERT_TRUE(pid);
  std::optional<helper::HealthAnswer> answer;
  ASSERT_TRUE(wait_until([&] { return (answer = probe_helper()).has_value(); }));

  const auto& health = answer->health;
  EXPECT_EQ(answer->port, 4488);
  EXPECT_EQ(health["pid"], *pid);
  EXPECT_EQ(health["env"]["managed"], std::string(config::kHelperManagedMarker));
  EXPECT_EQ(health["env"]["supervised"], "1");
  EXPECT_EQ(health["env"]["path"], node.parent_path().string() + ":" +
                                       (root() / "node_modules" / "ffmpeg-static").string() +
                                       ":/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin");
  EXPECT_EQ(health["cwd"], root().string());

  EXPECT_EQ(fd_target(*pid, 0), "/dev/null");
  EXPECT_EQ(fd_target(*pid, 1), (logs() / "helper.log").string());
  EXPECT_EQ(fd_target(*pid, 2), (logs() / "helper.log").string());
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(*pid) + "/fd")) {
    std::error_code ec;
    EXPECT_NE(fs::read_symlink(entry.path(), ec), leak) << entry.path();
  }
  EXPECT_TRUE(wait_until([&] { return read_file(logs() / "helper.log") == "an earlier run\nlistening 4488\n"; }))
      << read_file(logs() / "helper.log");

  // A second start finds it answering and starts nothing.
  ASSERT_TRUE(start_helper(*app_));
  EXPECT_EQ(managed_pid(*app_), pid);

  helper::keep_helper_running = true;
  stop_helper(*app_);
  EXPECT_FALSE(helper::keep_helper_running);
  EXPECT_FALSE(managed_pid(*app_));
  EXPECT_TRUE(wait_until([&] { return process_state(*pid) == 'Z'; })) << "killed, not waited for";
  kill_and_reap(*pid);
  EXPECT_FALSE(probe_helper());
}

TEST_F(StartHelperTest, ACompanionThatAlreadyAnswersIsLeftAlone) {
  auto outside = run_standin(4492);
  auto started = start_helper(*app_);  // not even installed
  EXPECT_TRUE(started);
  EXPECT_FALSE(managed_pid(*app_));
  EXPECT_FALSE(fs::exists(logs()));
}

TEST_F(StartHelperTest, StopWithoutAChildOnlyClearsTheFlag) {
  helper::keep_helper_running = true;
  stop_helper(*app_);
  EXPECT_FALSE(helper::keep_helper_running);
  EXPECT_FALSE(managed_pid(*app_));
}

}  // namespace
}  // namespace qov::test
