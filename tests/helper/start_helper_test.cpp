// Starting and stopping the companion as a real child process.

#include <fcntl.h>

#include <atomic>
#include <expected>
#include <thread>
#include <vector>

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

  helper::keep_helper_running = true;  // as every caller sets it before a start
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

  stop_helper(*app_);
  EXPECT_FALSE(helper::keep_helper_running);
  EXPECT_FALSE(managed_pid(*app_));
  EXPECT_TRUE(wait_until([&] { return process_state(*pid) == 0; })) << "killed and collected, no zombie left";
  EXPECT_FALSE(probe_helper());
}

TEST_F(StartHelperTest, OnOffCyclesLeaveNoZombies) {
  install_standin(tmp_.path() / "data");
  provide_node();
  std::vector<pid_t> ended;
  for (int cycle = 0; cycle < 5; ++cycle) {
    helper::keep_helper_running = true;
    ASSERT_TRUE(start_helper(*app_));
    const auto pid = managed_pid(*app_);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(wait_until([] { return probe_helper().has_value(); }));
    stop_helper(*app_);
    ended.push_back(*pid);
  }
  for (pid_t pid : ended) {
    EXPECT_TRUE(wait_until([&] { return process_state(pid) == 0; })) << pid << " is left as " << process_state(pid);
  }
}

// Both calls probe before either child has opened its port: without one start at a
// time, both would run a companion and only the second would be managed.
TEST_F(StartHelperTest, StartsAtOnceRunOneCompanionAndTheStopEndsIt) {
  ScopedEnv next("STANDIN_NEXT_FREE_PORT", "1");  // a second companion would take 4489
  install_standin(tmp_.path() / "data");
  provide_node();
  helper::keep_helper_running = true;
  constexpr int kStarts = 4;
  std::atomic<int> ready{0};
  std::vector<std::expected<void, std::string>> results(kStarts);
  std::vector<std::thread> starts;
  for (int i = 0; i < kStarts; ++i) {
    starts.emplace_back([&, i] {
      ++ready;
      while (ready < kStarts) std::this_thread::yield();
      results[i] = start_helper(*app_);
    });
  }
  for (auto& thread : starts) thread.join();
  for (const auto& result : results) EXPECT_TRUE(result) << result.error();
  const auto pid = managed_pid(*app_);
  ASSERT_TRUE(pid);
  EXPECT_EQ(running_companions(), std::vector<pid_t>{*pid});

  stop_helper(*app_);
  EXPECT_TRUE(wait_until([] { return running_companions().empty(); })) << running_companions().size() << " left";
  EXPECT_FALSE(probe_helper());
}

// A stop that comes while a start is under way (here: in its probe of a port that
// never answers) wins: the new child is not kept while the flag is clear.
TEST_F(StartHelperTest, AStopDuringAStartLeavesNoCompanion) {
  ScopedEnv next("STANDIN_NEXT_FREE_PORT", "1");
  install_standin(tmp_.path() / "data");
  provide_node();
  HangingServer hanging(4488);
  helper::keep_helper_running = true;
  std::expected<void, std::string> started;
  std::thread start([&] { started = start_helper(*app_); });
  ASSERT_TRUE(wait_until([&] { return hanging.connections() > 0; })) << "the start's probe";
  stop_helper(*app_);
  start.join();
  EXPECT_TRUE(started) << started.error();
  EXPECT_FALSE(helper::keep_helper_running);
  EXPECT_FALSE(managed_pid(*app_));
  EXPECT_TRUE(wait_until([] { return running_companions().empty(); })) << running_companions().size() << " left";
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

namespace qov::test {
namespace {

// Runs inside a mount namespace in which the account database is empty and the
// system's program folders are hidden: no home folder and no Node.js to be found.
TEST(StartHelperHidden, WithoutDataFolderOrNode) {
  if (!std::getenv("QOV_TEST_HIDDEN_SYSTEM")) GTEST_SKIP() << "run by StartHelperWithout.DataFolderOrNode";
  auto app = make_helper_app();
  {
    ScopedEnv home("HOME", std::nullopt), data("XDG_DATA_HOME", std::nullopt);
    auto started = start_helper(*app);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Không tìm thấy thư mục dữ liệu của app");
  }
  TempDir tmp;
  ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "data").string());
  ScopedEnv resources("QOV_RESOURCE_DIR", (tmp.path() / "res").string());
  ScopedEnv path("PATH", (tmp.path() / "bin").string());
  install_standin(tmp.path() / "data");
  auto started = start_helper(*app);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Không tìm thấy Node.js");
  EXPECT_FALSE(fs::exists(tmp.path() / "data" / kIdentifier / "logs")) << "no log folder without Node.js";
  EXPECT_FALSE(managed_pid(*app));
}

TEST(StartHelperWithout, DataFolderOrNode) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "empty");
  write_file(tmp.path() / "passwd", "");
  write_file(tmp.path() / "nsswitch.conf", "passwd: files\n");
  const std::string script =
      "mount --bind \"$1/passwd\" /etc/passwd && mount --bind \"$1/nsswitch.conf\" /etc/nsswitch.conf && "
      "mount --bind \"$1/empty\" /usr/local/bin && "
      "mount --bind \"$1/empty\" /usr/bin && exec \"$0\" --gtest_filter=StartHelperHidden.*";
  ChildOptions options;
  options.argv = {program_path("unshare"), "--mount", program_path("sh"), "-c", script, self_executable(),
                  tmp.path().string()};
  options.env = environment_with({{"QOV_TEST_HIDDEN_SYSTEM", "1"}});
  options.output_dir = tmp.path() / "out";
  ChildProcess inner(options);
  const auto status = inner.wait_for();
  ASSERT_TRUE(status);
  if (status->exited && status->code != 0 && inner.stdout_text().find("[ RUN") == std::string::npos) {
    GTEST_SKIP() << "no mount namespace here: " << inner.stderr_text();
  }
  EXPECT_TRUE(status->exited && status->code == 0) << inner.stdout_text() << inner.stderr_text();
  EXPECT_NE(inner.stdout_text().find("[  PASSED  ] 1 test"), std::string::npos) << inner.stdout_text();
}

}  // namespace
}  // namespace qov::test
