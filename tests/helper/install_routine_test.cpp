// The page commands helper_install, helper_keep and helper_migrate, run as the
// dispatcher runs them, with real install scripts, the real stand-in companion
// and recording stand-ins for the stop commands. Each case has a network of its
// own, so the companion's ports are the test's.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "helper/health_probe.h"
#include "helper/helper_proc.h"
#include "helper/install_helper.h"
#include "helper/process_control.h"
#include "helper_fixture.h"
#include "helper_test_support.h"
#include "helper/commands.h"
#include "lib/dispatch_command.h"

namespace {

namespace fs = std::filesystem;
namespace it = qov::install_test;
using it::CallAnswer;
using it::only;
using it::ProgressLog;
using qov::test::ScopedEnv;

const std::string kPackageUrl = "https://app.qov.example/helper/qov-helper-latest.tgz";
const std::string kStopCommands =
    "systemctl --user disable --now qov-helper\n"
    "pkill -f .qov-helper/helper/index.mjs\n";

// A data base, a resource folder whose install script the test writes, and the
// flags back at rest after each case.
class CompanionCommands : public testing::Test {
 protected:
  void SetUp() override {
    qov::helper::keep_helper_running = false;
    qov::helper::helper_installing = false;
    app_ = qov::test::make_helper_app();
    log_ = std::make_unique<ProgressLog>(*app_);
  }
  void TearDown() override {
    auto& proc = app_->state<qov::helper::HelperProc>();
    std::optional<qov::helper::ChildHandle> child;
    {
      std::lock_guard lock(proc.lock);
      child = std::exchange(proc.child, std::nullopt);
    }
    if (child) qov::test::kill_and_reap(child->pid);
  }

  fs::path root() const { return dir_.path() / "data" / "com.vantoria.connect" / "helper"; }
  fs::path script_path() const { return dir_.path() / "res" / "resources" / "helper-bootstrap.mjs"; }
  fs::path record() const { return dir_.path() / "record.txt"; }

  void install_script(const std::string& body) { qov::test::write_file(script_path(), "import fs from 'node:fs';\n" + body); }

  // Recording stand-ins for "systemctl" and "pkill", first on PATH.
  void fake_stop_commands() {
    for (const char* name : {"systemctl", "pkill"}) {
      it::write_program(dir_.path() / "bin" / name,
                     "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + record().string() + "'\nexit 1\n");
    }
  }

  CallAnswer call(const std::string& command, std::optional<bool> on = std::nullopt) {
    auto recorder = std::make_shared<it::AnswerRecorder>();
    qov::platform::Call c = it::make_call(app_, command, recorder);
    if (command == "helper_install") {
      qov::platform::runtime::spawn(qov::helper::helper_install(std::move(c)));
    } else if (command == "helper_migrate") {
      qov::platform::runtime::spawn(qov::helper::helper_migrate(std::move(c)));
    } else {
      qov::platform::runtime::spawn(qov::helper::helper_keep(std::move(c), on.value_or(false)));
    }
    const auto answer = recorder->wait();
    EXPECT_TRUE(answer.has_value()) << command << " did not answer";
    return answer.value_or(CallAnswer{false, "<no answer>"});
  }

  std::optional<pid_t> managed_pid() {
    auto& proc = app_->state<qov::helper::HelperProc>();
    std::lock_guard lock(proc.lock);
    if (!proc.child) return std::nullopt;
    return proc.child->pid;
  }

  qov::test::TempDir dir_;
  ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  ScopedEnv resources_{"QOV_RESOURCE_DIR", (dir_.path() / "res").string()};
  ScopedEnv path_{"PATH", (dir_.path() / "bin").string() + ":" + std::getenv("PATH")};
  std::shared_ptr<qov::platform::App> app_;
  std::unique_ptr<ProgressLog> log_;
};

// Places the stand-in companion where the shell looks for it, as the real script
// does, after two progress lines with CR LF and one line on standard error.
std::string installing_script() {
  return "const [root, url] = process.argv.slice(2);\n"
         "fs.writeFileSync(root + '/../seen.json', JSON.stringify({root, url, path: process.env.PATH}));\n"
         "fs.writeSync(1, 'step 1\\r\\nstep 2\\r\\n');\n"
         "fs.mkdirSync(root + '/helper', {recursive: true});\n"
         "fs.copyFileSync('" + qov::test::kStandin.string() + "', root + '/helper/index.mjs');\n"
         "fs.writeSync(2, 'note\\n');\n";
}

TEST_F(CompanionCommands, InstallRunsTheScriptThenKeepsAndStartsTheCompanion) {
  install_script(installing_script());
  const CallAnswer answer = call("helper_install");
  EXPECT_TRUE(answer.resolved) << answer.text;
  EXPECT_EQ(answer.text, "null");

  const auto events = log_->texts();
  EXPECT_EQ(events.size(), 4u);
  EXPECT_EQ(only(events, {"step 1", "step 2"}), (std::vector<std::string>{"step 1", "step 2"}));
  EXPECT_EQ(only(events, {"note"}), std::vector<std::string>{"note"});
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "✓ Xong — QOV Helper đang chạy trong app");

  const auto seen = nlohmann::json::parse(qov::test::read_file(root().parent_path() / "seen.json"));
  EXPECT_EQ(seen["root"], root().string());
  EXPECT_EQ(seen["url"], kPackageUrl);
  const auto node = qov::helper::find_node(*app_);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(seen["path"], qov::helper::helper_path_env(*app_, *node));

  EXPECT_TRUE(qov::helper::keep_helper_running);
  EXPECT_FALSE(qov::helper::helper_installing);
  EXPECT_TRUE(managed_pid().has_value());
  EXPECT_TRUE(qov::test::wait_until([] { return qov::helper::probe_helper().has_value(); }));
}

TEST_F(CompanionCommands, AFailedScriptRejectsWithItsLastErrorLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fs.writeSync(1, 'step\\n'); fs.writeSync(2, 'first\\nsecond\\n'); process.exit(1);",
       "Cài QOV Helper lỗi: second"},
      {"process.exit(1);", "Cài QOV Helper lỗi: không rõ"},
      {"fs.writeSync(2, Buffer.from([0xff, 0x0a])); process.exit(2);", "Cài QOV Helper lỗi: không rõ"},
      {"fs.writeSync(2, 'problem\\n\\n'); process.exit(1);", "Cài QOV Helper lỗi: "},
      {"process.kill(process.pid, 'SIGKILL');", "Cài QOV Helper lỗi: không rõ"},
  };
  for (const auto& [body, rejection] : cases) {
    install_script(body);
    const std::size_t before = log_->texts().size();
    const CallAnswer answer = call("helper_install");
    EXPECT_FALSE(answer.resolved) << body;
    EXPECT_EQ(answer.text, rejection) << body;
    const auto events = log_->texts();
    ASSERT_GT(events.size(), before) << body;
    EXPECT_EQ(events.back(), "✖ Chưa cài xong") << body;
    EXPECT_FALSE(qov::helper::keep_helper_running) << body;
    EXPECT_FALSE(qov::helper::helper_installing) << body;
    EXPECT_TRUE(fs::is_directory(root())) << "the helper root is made before the script runs";
  }
  // The first case's events, in full: output, the error tail last first, the verdict.
  const auto events = log_->texts();
  EXPECT_EQ(only(events, {"step", "second", "first"}), (std::vector<std::string>{"step", "second", "first"}));
}

TEST_F(CompanionCommands, AMissingScriptFailsLikeAFailedOne) {
  const CallAnswer answer = call("helper_install");
  EXPECT_FALSE(answer.resolved);
  EXPECT_TRUE(answer.text.starts_with("Cài QOV Helper lỗi: ")) << answer.text;
  EXPECT_NE(answer.text, "Cài QOV Helper lỗi: không rõ");
  EXPECT_EQ(log_->texts().back(), "✖ Chưa cài xong");
}

TEST_F(CompanionCommands, ASuccessfulScriptWithoutTheEntryFailsWithTheStartsText) {
  install_script("fs.writeSync(1, 'nothing placed\\n');");
  const CallAnswer answer = call("helper_install");
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.text, "Chưa cài QOV Helper trong app");
  EXPECT_EQ(log_->texts(), (std::vector<std::string>{"nothing placed", "✖ Chưa cài xong"}));
  EXPECT_TRUE(qov::helper::keep_helper_running) << "set once the script succeeded";
  EXPECT_FALSE(managed_pid().has_value());
}

TEST_F(CompanionCommands, AHelperRootThatCannotBeMadeFailsBeforeTheScript) {
  qov::test::write_file(dir_.path() / "plain-file", "x");
  ScopedEnv data("XDG_DATA_HOME", (dir_.path() / "plain-file").string());
  install_script("fs.writeSync(1, 'ran\\n');");
  const CallAnswer answer = call("helper_install");
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.text, "Not a directory (os error 20)");
  EXPECT_EQ(log_->texts(), std::vector<std::string>{"✖ Chưa cài xong"});
  EXPECT_FALSE(qov::helper::helper_installing);
}

TEST_F(CompanionCommands, ASecondInstallIsRefusedWhileOneRuns) {
  fake_stop_commands();
  const auto go = dir_.path() / "go";
  install_script("fs.writeSync(1, 'waiting\\n');\n"
                 "const pause = new Int32Array(new SharedArrayBuffer(4));\n"
                 "while (!fs.existsSync('" + go.string() + "')) Atomics.wait(pause, 0, 0, 20);\n"
                 "fs.writeSync(1, 'released\\n'); fs.writeSync(2, 'first install failed\\n'); process.exit(1);\n");
  auto first = std::make_shared<it::AnswerRecorder>();
  qov::platform::runtime::spawn(qov::helper::helper_install(it::make_call(app_, "helper_install", first)));
  ASSERT_TRUE(log_->wait_for(1));
  EXPECT_TRUE(qov::helper::helper_installing);

  const CallAnswer second = call("helper_install");
  EXPECT_FALSE(second.resolved);
  EXPECT_EQ(second.text, "Đang cài QOV Helper");
  // Not installed, so a migration would install: refused too, after the stop commands.
  const CallAnswer migrate = call("helper_migrate");
  EXPECT_FALSE(migrate.resolved);
  EXPECT_EQ(migrate.text, "Đang cài QOV Helper");
  EXPECT_EQ(qov::test::read_file(record()), kStopCommands);
  EXPECT_EQ(log_->texts(), std::vector<std::string>{"waiting"}) << "a refusal sends no event";
  EXPECT_TRUE(qov::helper::helper_installing) << "the flag belongs to the running install";

  qov::test::write_file(go, "");
  const auto answer = first->wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->text, "Cài QOV Helper lỗi: first install failed");
  const auto events = log_->texts();
  EXPECT_EQ(events.size(), 4u);
  EXPECT_EQ(events.back(), "✖ Chưa cài xong");
  EXPECT_FALSE(qov::helper::helper_installing);
}

TEST_F(CompanionCommands, KeepFalseStopsTheManagedCompanionAndClearsTheFlag) {
  // Nothing managed: it only clears the flag.
  qov::helper::keep_helper_running = true;
  CallAnswer answer = call("helper_keep", false);
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.text, "null");
  EXPECT_FALSE(qov::helper::keep_helper_running);

  qov::test::install_standin(dir_.path() / "data");
  answer = call("helper_keep", true);
  EXPECT_TRUE(answer.resolved) << answer.text;
  EXPECT_TRUE(qov::helper::keep_helper_running);
  const auto pid = managed_pid();
  ASSERT_TRUE(pid.has_value());
  ASSERT_TRUE(qov::test::wait_until([] { return qov::helper::probe_helper().has_value(); }));

  answer = call("helper_keep", false);
  EXPECT_TRUE(answer.resolved);
  EXPECT_FALSE(qov::helper::keep_helper_running);
  EXPECT_FALSE(managed_pid().has_value());
  EXPECT_TRUE(qov::test::wait_until([&] {
    const char state = qov::test::process_state(*pid);
    return state == 0 || state == 'Z';
  })) << "the companion was not killed";
  qov::test::kill_and_reap(*pid);
  EXPECT_TRUE(log_->texts().empty());
}

TEST_F(CompanionCommands, TwoKeepsAtOnceRunOneCompanionWhichKeepFalseEnds) {
  ScopedEnv next("STANDIN_NEXT_FREE_PORT", "1");  // a second companion would take 4489
  qov::test::install_standin(dir_.path() / "data");
  auto first = std::make_shared<it::AnswerRecorder>();
  auto second = std::make_shared<it::AnswerRecorder>();
  qov::platform::runtime::spawn(qov::helper::helper_keep(it::make_call(app_, "helper_keep", first), true));
  qov::platform::runtime::spawn(qov::helper::helper_keep(it::make_call(app_, "helper_keep", second), true));
  for (const auto& recorder : {first, second}) {
    const auto answer = recorder->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->resolved) << answer->text;
  }
  const auto pid = managed_pid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(qov::test::running_companions(), std::vector<pid_t>{*pid});

  EXPECT_TRUE(call("helper_keep", false).resolved);
  EXPECT_TRUE(qov::test::wait_until([] { return qov::test::running_companions().empty(); }))
      << qov::test::running_companions().size() << " companions left running";
  EXPECT_FALSE(qov::helper::probe_helper().has_value());
}

TEST_F(CompanionCommands, AReinstallRestartsTheShellsOwnCompanionOnlyOnTheNewFiles) {
  install_script(installing_script());
  // One the shell did not start stays as it is.
  {
    auto outside = qov::test::run_standin(4488);
    const CallAnswer answer = call("helper_install");
    EXPECT_TRUE(answer.resolved) << answer.text;
    EXPECT_FALSE(managed_pid().has_value());
    const auto health = qov::helper::probe_helper();
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->health["pid"], outside->pid());
  }
  ASSERT_TRUE(qov::test::wait_until([] { return !qov::helper::probe_helper().has_value(); }));

  ASSERT_TRUE(call("helper_keep", true).resolved);
  const auto old_pid = managed_pid();
  ASSERT_TRUE(old_pid.has_value());
  ASSERT_TRUE(qov::test::wait_until([] { return qov::helper::probe_helper().has_value(); }));

  const CallAnswer answer = call("helper_install");
  EXPECT_TRUE(answer.resolved) << answer.text;
  const auto new_pid = managed_pid();
  ASSERT_TRUE(new_pid.has_value());
  EXPECT_NE(*new_pid, *old_pid);
  EXPECT_EQ(qov::test::process_state(*old_pid), 0) << "the old companion was ended and collected";
  std::optional<qov::helper::HealthAnswer> health;
  ASSERT_TRUE(qov::test::wait_until([&] { return (health = qov::helper::probe_helper()).has_value(); }));
  EXPECT_EQ(health->health["pid"], *new_pid);
  EXPECT_EQ(health->port, 4488);
}

TEST_F(CompanionCommands, KeepTrueWithoutAnInstallRejectsAndStaysKept) {
  const CallAnswer answer = call("helper_keep", true);
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.text, "Chưa cài QOV Helper trong app");
  EXPECT_TRUE(qov::helper::keep_helper_running);
}

TEST_F(CompanionCommands, KeepTrueStartsNothingWhenACompanionAlreadyAnswers) {
  qov::test::install_standin(dir_.path() / "data");
  auto outside = qov::test::run_standin(4490);
  const CallAnswer answer = call("helper_keep", true);
  EXPECT_TRUE(answer.resolved) << answer.text;
  EXPECT_TRUE(qov::helper::keep_helper_running);
  EXPECT_FALSE(managed_pid().has_value());
}

TEST_F(CompanionCommands, MigrateOfAnInstalledCompanionStopsTheOldOneThenStartsAfterTwoSeconds) {
  fake_stop_commands();
  qov::test::install_standin(dir_.path() / "data");
  const auto started = std::chrono::steady_clock::now();
  const CallAnswer answer = call("helper_migrate");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(answer.resolved) << answer.text;
  EXPECT_GE(took, std::chrono::seconds(2)) << "the start waits two seconds after the stop commands";
  EXPECT_EQ(qov::test::read_file(record()), kStopCommands);
  EXPECT_TRUE(qov::helper::keep_helper_running);
  EXPECT_TRUE(managed_pid().has_value());
  EXPECT_TRUE(log_->texts().empty()) << "a migration of an installed companion sends no event";
}

TEST_F(CompanionCommands, MigrateWithoutAnInstallInstallsIt) {
  fake_stop_commands();
  install_script(installing_script());
  const CallAnswer answer = call("helper_migrate");
  EXPECT_TRUE(answer.resolved) << answer.text;
  EXPECT_EQ(qov::test::read_file(record()), kStopCommands);
  ASSERT_FALSE(log_->texts().empty());
  EXPECT_EQ(log_->texts().back(), "✓ Xong — QOV Helper đang chạy trong app");
  EXPECT_TRUE(managed_pid().has_value());
}

TEST_F(CompanionCommands, MigrateGoesOnWithoutSystemctlOrPkill) {
  // Only Node.js can be found: neither stop command exists.
  fs::create_directories(dir_.path() / "only-node");
  fs::create_symlink(std::filesystem::path(qov::test::program_path("node")), dir_.path() / "only-node" / "node");
  ScopedEnv path("PATH", (dir_.path() / "only-node").string());
  qov::test::install_standin(dir_.path() / "data");
  const CallAnswer answer = call("helper_migrate");
  EXPECT_TRUE(answer.resolved) << answer.text;
  EXPECT_TRUE(managed_pid().has_value());
}

TEST_F(CompanionCommands, TheDispatcherHandsTheCommandsToTheirBodies) {
  fake_stop_commands();
  install_script("fs.writeSync(2, 'dispatched\\n'); process.exit(1);");
  const std::vector<std::tuple<std::string, nlohmann::json, CallAnswer>> cases = {
      {"helper_keep", {{"on", false}}, {true, "null"}},
      {"helper_install", nlohmann::json::object(), {false, "Cài QOV Helper lỗi: dispatched"}},
      {"helper_migrate", nlohmann::json::object(), {false, "Cài QOV Helper lỗi: dispatched"}},
  };
  for (const auto& [command, args, expected] : cases) {
    auto recorder = std::make_shared<it::AnswerRecorder>();
    qov::platform::Call c = it::make_call(app_, command, recorder);
    c.message.payload = args;
    ASSERT_TRUE(qov::shell::dispatch_command(c)) << command;
    const auto answer = recorder->wait();
    ASSERT_TRUE(answer.has_value()) << command;
    EXPECT_EQ(answer->resolved, expected.resolved) << command;
    EXPECT_EQ(answer->text, expected.text) << command;
  }
  EXPECT_EQ(qov::test::read_file(record()), kStopCommands);
}

}  // namespace
