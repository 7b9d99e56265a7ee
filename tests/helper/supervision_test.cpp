// The start at launch and the supervisor with real companions. The supervisor
// looks every 5 seconds and restarts on the third failed probe in a row, so these
// cases take tens of seconds.

#include <nlohmann/json.hpp>

#include "helper/health_probe.h"
#include "helper/process_control.h"
#include "helper/supervision.h"
#include "helper_fixture.h"

namespace qov::test {
namespace {

using namespace std::chrono_literals;
using helper::helper_proc_state;
using helper::helper_startup;
using helper::probe_helper;

// Three passes of 5 seconds, each probe up to 8.1 seconds, and the start.
constexpr auto kRestartLimit = 60s;

std::optional<pid_t> managed_pid(const platform::App& app) {
  auto& proc = helper_proc_state(app);
  std::lock_guard guard(proc.lock);
  if (!proc.child) return std::nullopt;
  return proc.child->pid;
}

std::optional<helper::HealthAnswer> answer_from_other_than(pid_t pid) {
  auto answer = probe_helper();
  if (!answer || answer->health["pid"] == pid) return std::nullopt;
  return answer;
}

class SupervisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    helper::keep_helper_running = false;
    helper::helper_installing = false;
    const fs::path node = tmp_.path() / "res" / "resources" / "node" / "bin" / "node";
    fs::create_directories(node.parent_path());
    fs::create_symlink(program_path("node"), node);
  }
  void TearDown() override {
    // The supervisor thread lives on with the test program; it must not start more.
    helper::keep_helper_running = false;
    for (pid_t pid : started_) kill_and_reap(pid);
    if (auto pid = managed_pid(*app_)) kill_and_reap(*pid);
  }

  TempDir tmp_;
  ScopedEnv data_{"XDG_DATA_HOME", (tmp_.path() / "data").string()};
  ScopedEnv resources_{"QOV_RESOURCE_DIR", (tmp_.path() / "res").string()};
  std::shared_ptr<platform::App> app_ = make_helper_app();
  std::vector<pid_t> started_;
};

TEST_F(SupervisionTest, AtLaunchWithNothingInstalledNothingStarts) {
  helper_startup(app_);
  EXPECT_FALSE(helper::keep_helper_running);
  EXPECT_FALSE(managed_pid(*app_));
  EXPECT_FALSE(probe_helper());
}

TEST_F(SupervisionTest, AtLaunchACompanionThatAnswersIsNotWatched) {
  install_standin(tmp_.path() / "data");
  auto outside = run_standin(4488);
  helper_startup(app_);
  EXPECT_FALSE(helper::keep_helper_running);
  EXPECT_FALSE(managed_pid(*app_));
}

TEST_F(SupervisionTest, NoProbesWhileNotKeptOrWhileAnInstallRuns) {
  FixedAnswerServer companion(4488, FixedAnswerServer::reply(200, R"({"app":"qov-helper"})"));
  helper_startup(app_);
  ASSERT_EQ(companion.connections(), 1) << "the launch probe";
  ASSERT_FALSE(helper::keep_helper_running) << "a companion answered at launch";
  // Two passes with the flag clear.
  std::this_thread::sleep_for(11s);
  EXPECT_EQ(companion.connections(), 1);

  helper::helper_installing = true;
  helper::keep_helper_running = true;
  std::this_thread::sleep_for(11s);
  EXPECT_EQ(companion.connections(), 1);

  helper::helper_installing = false;
  EXPECT_TRUE(wait_until([&] { return companion.connections() > 1; }, 20s));
}

TEST_F(SupervisionTest, AKilledCompanionComesBack) {
  install_standin(tmp_.path() / "data");
  helper_startup(app_);
  EXPECT_TRUE(helper::keep_helper_running);
  const auto first = managed_pid(*app_);
  ASSERT_TRUE(first);
  started_.push_back(*first);
  ASSERT_TRUE(wait_until([&] { return probe_helper().has_value(); }));

  ::kill(*first, SIGKILL);  // not collected here: the supervisor does that
  std::optional<helper::HealthAnswer> again;
  ASSERT_TRUE(wait_until([&] { return (again = answer_from_other_than(*first)).has_value(); }, kRestartLimit));
  started_.push_back(again->health["pid"].get<pid_t>());
  EXPECT_EQ(again->port, 4488);
  EXPECT_EQ(managed_pid(*app_), again->health["pid"].get<pid_t>());
  EXPECT_EQ(process_state(*first), 0) << "the ended child was collected";
  EXPECT_TRUE(helper::keep_helper_running);
}

TEST_F(SupervisionTest, AHungCompanionIsEndedBeforeTheNextStarts) {
  // Were the hung one left running, the new companion would find its port taken
  // and take the next.
  ScopedEnv next("STANDIN_NEXT_FREE_PORT", "1");
  install_standin(tmp_.path() / "data");
  helper_startup(app_);
  const auto first = managed_pid(*app_);
  ASSERT_TRUE(first);
  started_.push_back(*first);
  ASSERT_TRUE(wait_until([&] { return probe_helper().has_value(); }));

  ::kill(*first, SIGSTOP);  // alive, connections accepted by the system, no answer
  std::optional<helper::HealthAnswer> again;
  ASSERT_TRUE(wait_until([&] { return (again = answer_from_other_than(*first)).has_value(); }, kRestartLimit));
  started_.push_back(again->health["pid"].get<pid_t>());
  EXPECT_EQ(again->port, 4488);
  EXPECT_EQ(managed_pid(*app_), again->health["pid"].get<pid_t>());
  EXPECT_EQ(process_state(*first), 0) << "the hung companion was ended and collected";
  EXPECT_EQ(running_companions(), std::vector<pid_t>{again->health["pid"].get<pid_t>()});
}

TEST_F(SupervisionTest, AFailedStartAtLaunchIsRetriedBySupervision) {
  install_standin(tmp_.path() / "data");
  const fs::path node = tmp_.path() / "res" / "resources" / "node" / "bin" / "node";
  fs::remove(node);
  fs::create_directories(node);  // found, but cannot run
  helper_startup(app_);
  EXPECT_TRUE(helper::keep_helper_running) << "set before the start";
  EXPECT_FALSE(managed_pid(*app_));

  fs::remove(node);
  fs::create_symlink(program_path("node"), node);
  ASSERT_TRUE(wait_until([&] { return probe_helper().has_value(); }, kRestartLimit));
  if (auto pid = managed_pid(*app_)) started_.push_back(*pid);
  EXPECT_TRUE(managed_pid(*app_));
}

TEST_F(SupervisionTest, NoRestartWhileAnInstallRuns) {
  install_standin(tmp_.path() / "data");
  helper_startup(app_);
  const auto first = managed_pid(*app_);
  ASSERT_TRUE(first);
  started_.push_back(*first);
  ASSERT_TRUE(wait_until([&] { return probe_helper().has_value(); }));

  helper::helper_installing = true;
  kill_and_reap(*first);
  // Long enough for three passes and a restart, had there been no install.
  std::this_thread::sleep_for(25s);
  EXPECT_FALSE(probe_helper());
  EXPECT_EQ(managed_pid(*app_), first) << "the supervisor did not touch the handle";

  helper::helper_installing = false;
  ASSERT_TRUE(wait_until([&] { return probe_helper().has_value(); }, kRestartLimit));
  if (auto pid = managed_pid(*app_)) started_.push_back(*pid);
}

}  // namespace
}  // namespace qov::test
