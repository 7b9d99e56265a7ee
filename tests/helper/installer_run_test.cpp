// The install script's run: real Node.js scripts, their output relayed as
// "helper-progress" events, their exit judged.

#include "helper/installer_process.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helper_test_support.h"

namespace {

namespace it = qov::install_test;

using qov::helper::InstallerCommand;
using qov::helper::run_installer;
using it::only;
using it::ProgressLog;
using qov::test::TempDir;

struct ScriptCase {
  const char* what;
  std::string script;  // the body of the .mjs file
  bool succeeded;
  std::vector<std::string> out_events;  // from standard output, in order
  std::vector<std::string> err_events;  // the standard-error tail, in order
  std::string stderr_text;
};

const std::string kWrite = "import fs from 'node:fs';\n";

TEST(RunInstaller, RelaysOutputAndJudgesTheExit) {
  const std::vector<ScriptCase> cases = {
      {"crlf lines, exit 0", kWrite + "fs.writeSync(1, 'one\\r\\ntwo\\r\\n');", true, {"one", "two"}, {}, ""},
      {"last line without a feed, empty line", kWrite + "fs.writeSync(1, 'a\\n\\nlast');", true, {"a", "", "last"},
       {}, ""},
      {"exit 1 with two error lines",
       kWrite + "fs.writeSync(1, 'step\\n'); fs.writeSync(2, 'first problem\\nsecond problem\\n'); process.exit(1);",
       false, {"step"}, {"second problem", "first problem"}, "first problem\nsecond problem\n"},
      {"seven error lines: the last five, last first",
       kWrite + "fs.writeSync(2, [1,2,3,4,5,6,7].map(n => 'e' + n).join('\\n') + '\\n'); process.exit(3);", false, {},
       {"e7", "e6", "e5", "e4", "e3"}, "e1\ne2\ne3\ne4\ne5\ne6\ne7\n"},
      {"error lines on success are shown too", kWrite + "fs.writeSync(2, 'warning\\r\\n');", true, {}, {"warning"},
       "warning\r\n"},
      {"invalid UTF-8 on standard output stops the relay only",
       kWrite + "fs.writeSync(1, Buffer.from([0x6f, 0x6b, 0x0a, 0x62, 0xff, 0x0a, 0x61, 0x0a]));", true, {"ok"}, {},
       ""},
      {"invalid UTF-8 on standard error counts as empty",
       kWrite + "fs.writeSync(2, Buffer.from([0x62, 0x61, 0x64, 0xfe, 0x0a])); process.exit(1);", false, {}, {}, ""},
      {"error text ending in two feeds has an empty last line",
       kWrite + "fs.writeSync(2, 'problem\\n\\n'); process.exit(1);", false, {}, {"", "problem"}, "problem\n\n"},
      {"killed by a signal", kWrite + "fs.writeSync(1, 'before\\n'); process.kill(process.pid, 'SIGKILL');", false,
       {"before"}, {}, ""},
      {"Vietnamese text", kWrite + "fs.writeSync(1, 'Đang tải gói…\\n');", true, {"Đang tải gói…"}, {}, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto app = qov::test::make_helper_app();
    ProgressLog log(*app);
    const auto script = dir.path() / "script.mjs";
    qov::test::write_file(script, c.script);
    const InstallerCommand command{std::filesystem::path(qov::test::program_path("node")), script, dir.path() / "root", "https://x/p.tgz", "/usr/bin"};
    const auto outcome = run_installer(*app, command);
    ASSERT_TRUE(outcome.has_value()) << c.what << ": " << outcome.error();
    EXPECT_EQ(outcome->succeeded, c.succeeded) << c.what;
    EXPECT_EQ(outcome->stderr_text, c.stderr_text) << c.what;
    // The two streams are read on two threads; each keeps its own order, and
    // nothing else is sent.
    const auto events = log.texts();
    EXPECT_EQ(events.size(), c.out_events.size() + c.err_events.size()) << c.what;
    EXPECT_EQ(only(events, c.out_events), c.out_events) << c.what;
    EXPECT_EQ(only(events, c.err_events), c.err_events) << c.what;
  }
}

TEST(RunInstaller, GivesTheScriptItsArgumentsAndTheShellsEnvironmentWithPathReplaced) {
  TempDir dir;
  setenv("QOV_TEST_INHERITED", "kept", 1);
  const auto script = dir.path() / "script.mjs";
  qov::test::write_file(script,
                        "console.log(JSON.stringify({args: process.argv.slice(2), path: process.env.PATH ?? null,\n"
                        "  inherited: process.env.QOV_TEST_INHERITED ?? null, cwd: process.cwd()}));\n");
  for (const std::string path_env : {"/opt/x/bin:/helper/node_modules/ffmpeg-static:/usr/bin", ""}) {
    auto app = qov::test::make_helper_app();
    ProgressLog log(*app);
    const auto root = dir.path() / "data" / "helper";
    const InstallerCommand command{std::filesystem::path(qov::test::program_path("node")), script, root,
                                   "https://app.qov.example/helper/qov-helper-latest.tgz", path_env};
    const auto outcome = run_installer(*app, command);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->succeeded);
    ASSERT_EQ(log.texts().size(), 1u);
    const auto seen = nlohmann::json::parse(log.texts()[0]);
    EXPECT_EQ(seen["args"], (nlohmann::json{root.string(), "https://app.qov.example/helper/qov-helper-latest.tgz"}));
    EXPECT_EQ(seen["path"], path_env);
    EXPECT_EQ(seen["inherited"], "kept");
    EXPECT_EQ(seen["cwd"], std::filesystem::current_path().string());
  }
}

TEST(RunInstaller, AProgramThatCannotStartIsReportedWithTheSystemsText) {
  TempDir dir;
  auto app = qov::test::make_helper_app();
  ProgressLog log(*app);
  const InstallerCommand missing{dir.path() / "no-node", dir.path() / "s.mjs", dir.path(), "https://x/p.tgz", ""};
  auto outcome = run_installer(*app, missing);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Không chạy được bộ cài: No such file or directory (os error 2)");

  // A folder is found but cannot be executed.
  const InstallerCommand folder{dir.path(), dir.path() / "s.mjs", dir.path(), "https://x/p.tgz", ""};
  outcome = run_installer(*app, folder);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Không chạy được bộ cài: Permission denied (os error 13)");
  EXPECT_TRUE(log.texts().empty());
}

TEST(RunInstaller, AMissingScriptFailsLikeAnyFailedScript) {
  TempDir dir;
  auto app = qov::test::make_helper_app();
  ProgressLog log(*app);
  const InstallerCommand command{std::filesystem::path(qov::test::program_path("node")), dir.path() / "resources" / "helper-bootstrap.mjs",
                                 dir.path(), "https://x/p.tgz", ""};
  const auto outcome = run_installer(*app, command);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->succeeded);
  EXPECT_NE(outcome->stderr_text.find("helper-bootstrap.mjs"), std::string::npos);
}

}  // namespace
