// The real program, under the suite's X display, starts the installed companion at
// launch.

#include <sstream>

#include <nlohmann/json.hpp>

#include "config.h"
#include "helper/health_probe.h"
#include "helper_fixture.h"

namespace qov::test {
namespace {

using namespace std::chrono_literals;

pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  char state = 0;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

TEST(ShellLaunch, StartsTheInstalledCompanion) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display) << "the suite runs on an X display (xvfb-run)";
  TempDir tmp;
  fs::create_directories(tmp.path() / "home");
  fs::create_directories(tmp.path() / "runtime");
  fs::permissions(tmp.path() / "runtime", fs::perms::owner_all);
  const fs::path root = install_standin(tmp.path() / "data");

  ChildOptions options;
  options.argv = {std::string(QOV_BINARY_DIR) + "/src/qov-connect", "--an"};
  options.env = {
      "HOME=" + (tmp.path() / "home").string(),
      "XDG_DATA_HOME=" + (tmp.path() / "data").string(),
      "XDG_RUNTIME_DIR=" + (tmp.path() / "runtime").string(),
      "PATH=/usr/bin:/bin",
      // No session bus: the program runs on its own.
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (tmp.path() / "no-bus").string(),
      "NO_AT_BRIDGE=1",
      "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
      "LANG=C.UTF-8",
      std::string("DISPLAY=") + display,
  };
  if (const char* xauth = std::getenv("XAUTHORITY")) options.env.push_back(std::string("XAUTHORITY=") + xauth);
  options.cwd = tmp.path().string();
  options.output_dir = tmp.path() / "out";
  ChildProcess shell(options);
  ASSERT_TRUE(shell.started());

  std::optional<helper::HealthAnswer> answer;
  const bool answered = wait_until([&] { return (answer = helper::probe_port(4488)).has_value(); }, 60s);
  const pid_t companion = answered ? answer->health["pid"].get<pid_t>() : -1;
  // Read before the shell ends, while the companion is still its child.
  const pid_t companion_parent = answered ? parent_of(companion) : -1;
  shell.terminate();
  if (companion > 0) ::kill(companion, SIGKILL);

  ASSERT_TRUE(answered) << "stderr: " << shell.stderr_text();
  EXPECT_EQ(companion_parent, shell.pid());
  EXPECT_EQ(answer->health["env"]["managed"], std::string(config::kHelperManagedMarker));
  EXPECT_EQ(answer->health["env"]["supervised"], "1");
  EXPECT_EQ(answer->health["cwd"], root.string());
  const std::string log = read_file(tmp.path() / "data" / kIdentifier / "logs" / "helper.log");
  EXPECT_NE(log.find("listening 4488"), std::string::npos) << log;
}

}  // namespace
}  // namespace qov::test
