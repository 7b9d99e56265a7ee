// The real program under the suite's X display, with a temporary home and a
// session bus of the test's own.

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus_calls.h"
#include "child_process.h"
#include "private_bus.h"
#include "status_notifier_watcher.h"
#include "x11_windows.h"

namespace qov::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bounds every wait for the program to start, register its tray item or exit; later steps that
// only follow a started program allow 10 seconds instead.
constexpr auto kStartTimeout = 30s;
// The name a running instance owns on the session bus; a later launch that finds it owned forwards
// its arguments there instead of opening a window, as the hand-over tests check.
const std::string kBusName = "com.vantoria.connect.SingleInstance";
// The two tray menu labels, compared byte for byte, in the order the menu lists them.
constexpr char kOpenText[] = "Mở QOV Connect";
constexpr char kQuitText[] = "Thoát QOV Connect (tắt cả QOV Helper)";

// Each test gets a fresh temporary root holding the program's home and runtime folders, and an X
// connection that finds the program's windows by process id and title.
class ShellProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x11_.ok()) << "the suite runs on an X display (xvfb-run)";
    char tmpl[] = "/tmp/qov-shell-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "runtime");
    // The runtime folder is made owner-only, as the XDG base directory rules require of
    // XDG_RUNTIME_DIR.
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
  }
  void TearDown() override {
    // The child objects are destroyed first, while their working directory and output folder still
    // exist; errors from removing the root are ignored so teardown itself never fails.
    children_.clear();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::vector<std::string> environment(const std::string& bus_address) {
    // The list is built from scratch: home, runtime folder and bus point into the test's own root
    // and bus, and of the runner's variables only DISPLAY and XAUTHORITY are copied, each only
    // when set.
    std::vector<std::string> env{
        "HOME=" + (root_ / "home").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
        "PATH=/usr/bin:/bin",
        "DBUS_SESSION_BUS_ADDRESS=" + bus_address,
        // No accessibility bus and no web-engine sandbox in the test environment.
        "NO_AT_BRIDGE=1",
        "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
        "LANG=C.UTF-8",
    };
    if (const char* display = std::getenv("DISPLAY")) env.push_back(std::string("DISPLAY=") + display);
    if (const char* xauth = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + xauth);
    return env;
  }

  ChildProcess& launch(std::vector<std::string> args, const std::string& bus_address) {
    ChildOptions options;
    options.argv = std::move(args);
    options.argv.insert(options.argv.begin(), std::string(QOV_BINARY_DIR) + "/src/qov-connect");
    options.env = environment(bus_address);
    options.cwd = root_.string();
    options.output_dir = root_ / "out";
    // Children are held by pointer, so the returned reference stays valid when later launches grow
    // the vector.
    children_.push_back(std::make_unique<ChildProcess>(options));
    return *children_.back();
  }

  std::optional<X11Window> main_window(ChildProcess& p) { return x11_.window_titled(p.pid(), "QOV Connect"); }

  // A window that does not exist counts as not viewable, so this is false both before the window
  // is made and while it is hidden.
  bool window_viewable(ChildProcess& p) {
    auto w = main_window(p);
    return w && w->viewable;
  }

  fs::path root_;
  X11Display x11_;
  std::vector<std::unique_ptr<ChildProcess>> children_;
};

// The program's tray menu as a desktop finds it: through the item that registered
// with the watcher.
std::optional<TrayMenu> tray_menu(StatusNotifierWatcher& watcher) {
  // Waits up to the start timeout for an item to register with the watcher; nullopt when none
  // does, otherwise the menu is read over the watcher's own connection.
  const auto item = watcher.wait_for_item(kStartTimeout);
  if (!item) return std::nullopt;
  return read_tray_menu(watcher.connection(), *item);
}

TEST_F(ShellProcessTest, OpensTheMainWindowWithItsTitle) {
  PrivateBus bus;
  auto& shell = launch({}, bus.address());
  // The window must be mapped and viewable, not merely created; stderr is printed to explain a
  // timeout.
  ASSERT_TRUE(wait_until([&] { return window_viewable(shell); }, kStartTimeout))
      << "stderr: " << shell.stderr_text();
  EXPECT_TRUE(shell.running());
  const auto window = main_window(shell);
  EXPECT_EQ(window->width, 1280);
  EXPECT_EQ(window->height, 820);
}

TEST_F(ShellProcessTest, SecondLaunchThatCannotHandOverStopsWithTheBusError) {
  PrivateBus bus;
  // The test owns the hand-over name and serves nothing behind it.
  auto squatter = connect_to_bus(bus.address());
  ASSERT_TRUE(squatter);
  // Taking the name before the launch makes the program find an owner that never answers its
  // forwarded call.
  platform::VariantPtr taken(g_dbus_connection_call_sync(
      squatter.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kBusName.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr));
  ASSERT_TRUE(taken);

  auto& shell = launch({}, bus.address());
  // The launch must end on its own within the start timeout; a missing status means it is still
  // running.
  const auto status = shell.wait_for(kStartTimeout);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_NE(status->code, 0);
  const std::string err = shell.stderr_text();
  // Only the fixed parts of the message are matched with find, since the source line and the bus
  // error text that follow them can vary.
  EXPECT_NE(err.find("thread 'main' stopped at src/lib/run.cpp:"), std::string::npos) << err;
  EXPECT_NE(err.find(": không chạy được QOV Connect: failed to forward arguments to the running instance: "),
            std::string::npos)
      << err;
  EXPECT_FALSE(main_window(shell).has_value());
}

TEST_F(ShellProcessTest, StartsHiddenForTheTrayWithAn) {
  PrivateBus bus;
  // With --an the program makes its main window but keeps it unmapped, so the wait is for the
  // window to exist, not to be viewable.
  auto& shell = launch({"--an"}, bus.address());
  auto conn = connect_to_bus(bus.address());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(wait_until([&] { return main_window(shell).has_value(); }, kStartTimeout)) << shell.stderr_text();
  // Give the window every chance to show; it must stay hidden.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(window_viewable(shell));
  EXPECT_TRUE(shell.running());
}

TEST_F(ShellProcessTest, ClosingTheWindowHidesIt) {
  PrivateBus bus;
  auto& shell = launch({}, bus.address());
  ASSERT_TRUE(wait_until([&] { return window_viewable(shell); }, kStartTimeout)) << shell.stderr_text();
  // The close request goes to the window found by the wait above, by its X id.
  x11_.request_close(main_window(shell)->id);
  EXPECT_TRUE(wait_until([&] { return !window_viewable(shell); }, 10s));
  EXPECT_TRUE(main_window(shell).has_value()) << "the window is hidden, not destroyed";
  EXPECT_TRUE(shell.running());
}

TEST_F(ShellProcessTest, SecondLaunchHandsOverAndBringsTheWindowBack) {
  PrivateBus bus;
  auto& first = launch({"--an"}, bus.address());
  auto conn = connect_to_bus(bus.address());
  // Both the bus name and the window must exist before the second launch, or the second could take
  // the name itself and start as a first instance.
  ASSERT_TRUE(wait_until([&] { return name_has_owner(conn.get(), kBusName) && main_window(first).has_value(); },
                         kStartTimeout))
      << first.stderr_text();
  ASSERT_FALSE(window_viewable(first));

  // The second launch carries a link as its argument; it must exit with status 0 after forwarding
  // and never make a window of its own.
  auto& second = launch({"qov://site/news"}, bus.address());
  auto status = second.wait_for(kStartTimeout);
  ASSERT_TRUE(status) << second.stderr_text();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0) << second.stderr_text();
  EXPECT_FALSE(main_window(second).has_value());
  // The first instance presents its window, which also shows it.
  EXPECT_TRUE(wait_until([&] { return window_viewable(first); }, 10s));
}

TEST_F(ShellProcessTest, WithoutASessionBusEveryLaunchRunsOnItsOwn) {
  // The address names a socket path that is never created, so every connection attempt fails; each
  // launch then runs as its own instance with its own visible window.
  const std::string no_bus = "unix:path=" + (root_ / "no-bus-here").string();
  auto& first = launch({}, no_bus);
  auto& second = launch({}, no_bus);
  EXPECT_TRUE(wait_until([&] { return window_viewable(first) && window_viewable(second); }, kStartTimeout))
      << first.stderr_text() << second.stderr_text();
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(second.running());
}

// These tests serve the tray's watcher before the program starts, as a desktop's tray
// host runs before the session's programs, so that the item registers at once; on a
// thread of its own, as this thread only waits.

TEST_F(ShellProcessTest, QuitInTheTrayMenuEndsWithStatusZero) {
  PrivateBus bus;
  // An empty address means the private bus did not start, so nothing below could connect.
  ASSERT_FALSE(bus.address().empty());
  StatusNotifierWatcher watcher(bus.address(), StatusNotifierWatcher::Serving::OnItsOwnThread);
  ASSERT_TRUE(watcher.ready());
  auto& shell = launch({}, bus.address());
  const auto menu = tray_menu(watcher);
  ASSERT_TRUE(menu) << "no tray menu; stderr: " << shell.stderr_text();
  // Exactly two entries are expected, open first and quit second; the quit entry's id is clicked
  // below, so a wrong label stops the test.
  ASSERT_EQ(menu->entries.size(), 2u);
  EXPECT_EQ(menu->entries[0].label, kOpenText);
  ASSERT_EQ(menu->entries[1].label, kQuitText);
  ASSERT_TRUE(shell.running());
  // Counts entries of the runtime folder whose name contains "-tray-"; one must exist while the
  // program runs and none after a clean exit.
  const auto tray_folders = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(root_ / "runtime")) {
      if (entry.path().filename().string().find("-tray-") != std::string::npos) found.push_back(entry.path());
    }
    return found;
  };
  ASSERT_EQ(tray_folders().size(), 1u) << "the tray keeps its icon in the runtime directory";

  // The program may be gone before its acknowledgement is sent: only the exit counts.
  click_menu_entry(watcher.connection(), menu->service, menu->path, menu->entries[1].id);
  const auto status = shell.wait_for(kStartTimeout);
  ASSERT_TRUE(status) << "still running after quit; stderr: " << shell.stderr_text();
  // exited is false when a signal ended the process, and code then holds the signal number, as the
  // message prints it.
  EXPECT_TRUE(status->exited) << "ended by signal " << status->code;
  EXPECT_EQ(status->code, 0) << shell.stderr_text();
  EXPECT_TRUE(tray_folders().empty()) << "the tray's icon folder is left behind";
}

// Log-out (SIGTERM), Ctrl+C (SIGINT) and a closed terminal (SIGHUP) end the shell
// the way Quit does: status 0 and the tray's icon folder removed.
TEST_F(ShellProcessTest, EndSignalsCleanUpLikeQuit) {
  // Each signal gets a fresh bus, watcher and program; earlier programs stay in children_ until
  // teardown.
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    StatusNotifierWatcher watcher(bus.address(), StatusNotifierWatcher::Serving::OnItsOwnThread);
    ASSERT_TRUE(watcher.ready());
    auto& shell = launch({"--an"}, bus.address());
    ASSERT_TRUE(tray_menu(watcher)) << "no tray menu; stderr: " << shell.stderr_text();
    const auto tray_folders = [&] {
      std::size_t found = 0;
      for (const auto& entry : fs::directory_iterator(root_ / "runtime")) {
        if (entry.path().filename().string().find("-tray-") != std::string::npos) ++found;
      }
      return found;
    };
    ASSERT_EQ(tray_folders(), 1u);
    // The signal goes straight to the child's process id; status 0 with the folder gone shows the
    // program caught it and shut down as Quit does.
    kill(shell.pid(), signal_number);
    const auto status = shell.wait_for(kStartTimeout);
    ASSERT_TRUE(status) << "still running; stderr: " << shell.stderr_text();
    EXPECT_TRUE(status->exited) << "ended by signal " << status->code;
    EXPECT_EQ(status->code, 0) << shell.stderr_text();
    EXPECT_EQ(tray_folders(), 0u) << "the tray's icon folder is left behind";
  }
}

TEST_F(ShellProcessTest, OpenInTheTrayMenuShowsTheHiddenWindow) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  StatusNotifierWatcher watcher(bus.address(), StatusNotifierWatcher::Serving::OnItsOwnThread);
  ASSERT_TRUE(watcher.ready());
  auto& shell = launch({"--an"}, bus.address());
  const auto menu = tray_menu(watcher);
  ASSERT_TRUE(menu) << "no tray menu; stderr: " << shell.stderr_text();
  ASSERT_EQ(menu->entries.size(), 2u);
  ASSERT_EQ(menu->entries[0].label, kOpenText);
  EXPECT_EQ(menu->entries[1].label, kQuitText);
  // "open" has nothing to show before the window exists.
  ASSERT_TRUE(wait_until([&] { return main_window(shell).has_value(); }, kStartTimeout)) << shell.stderr_text();
  ASSERT_FALSE(window_viewable(shell));

  // Unlike the quit click, this one is asserted, since the program stays running to acknowledge
  // it.
  ASSERT_TRUE(click_menu_entry(watcher.connection(), menu->service, menu->path, menu->entries[0].id));
  EXPECT_TRUE(wait_until([&] { return window_viewable(shell); }, 10s)) << shell.stderr_text();
  EXPECT_TRUE(shell.running());
}

}  // namespace
}  // namespace qov::test
