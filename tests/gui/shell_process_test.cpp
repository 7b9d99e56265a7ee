// The real program under the suite's X display, with a temporary home and a
// session bus of the test's own.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "child_process.h"
#include "private_bus.h"
#include "x11_windows.h"

namespace qov::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;
const std::string kBusName = "com.vantoria.connect.SingleInstance";

class ShellProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x11_.ok()) << "the suite runs on an X display (xvfb-run)";
    char tmpl[] = "/tmp/qov-shell-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
  }
  void TearDown() override {
    children_.clear();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::map<std::string, std::string> environment(const std::string& bus_address) {
    std::map<std::string, std::string> env{
        {"HOME", (root_ / "home").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
        {"PATH", "/usr/bin:/bin"},
        {"DBUS_SESSION_BUS_ADDRESS", bus_address},
        // No accessibility bus and no web-engine sandbox in the test environment.
        {"NO_AT_BRIDGE", "1"},
        {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
        {"LANG", "C.UTF-8"},
    };
    if (const char* display = std::getenv("DISPLAY")) env["DISPLAY"] = display;
    if (const char* xauth = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = xauth;
    return env;
  }

  ChildProcess& launch(std::vector<std::string> args, const std::string& bus_address) {
    args.insert(args.begin(), std::string(QOV_BINARY_DIR) + "/src/qov-connect");
    children_.push_back(std::make_unique<ChildProcess>(args, environment(bus_address), root_ / "out", root_));
    return *children_.back();
  }

  std::optional<X11Window> main_window(ChildProcess& p) { return x11_.window_titled(p.pid(), "QOV Connect"); }

  bool window_viewable(ChildProcess& p) {
    auto w = main_window(p);
    return w && w->viewable;
  }

  fs::path root_;
  X11Display x11_;
  std::vector<std::unique_ptr<ChildProcess>> children_;
};

// A GDBus connection to the test's bus.
std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return {c, g_object_unref};
}

bool name_owned(GDBusConnection* c, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

TEST_F(ShellProcessTest, OpensTheMainWindowWithItsTitle) {
  PrivateBus bus;
  auto& shell = launch({}, bus.address());
  ASSERT_TRUE(wait_until([&] { return window_viewable(shell); }, kStartTimeout))
      << "stderr: " << shell.stderr_text();
  EXPECT_TRUE(shell.running());
}

TEST_F(ShellProcessTest, StartsHiddenForTheTrayWithAn) {
  PrivateBus bus;
  auto& shell = launch({"--an"}, bus.address());
  auto conn = connect(bus.address());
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
  x11_.request_close(main_window(shell)->id);
  EXPECT_TRUE(wait_until([&] { return !window_viewable(shell); }, 10s));
  EXPECT_TRUE(main_window(shell).has_value()) << "the window is hidden, not destroyed";
  EXPECT_TRUE(shell.running());
}

TEST_F(ShellProcessTest, SecondLaunchHandsOverAndBringsTheWindowBack) {
  PrivateBus bus;
  auto& first = launch({"--an"}, bus.address());
  auto conn = connect(bus.address());
  ASSERT_TRUE(wait_until([&] { return name_owned(conn.get(), kBusName) && main_window(first).has_value(); },
                         kStartTimeout))
      << first.stderr_text();
  ASSERT_FALSE(window_viewable(first));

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
  const std::string no_bus = "unix:path=" + (root_ / "no-bus-here").string();
  auto& first = launch({}, no_bus);
  auto& second = launch({}, no_bus);
  EXPECT_TRUE(wait_until([&] { return window_viewable(first) && window_viewable(second); }, kStartTimeout))
      << first.stderr_text() << second.stderr_text();
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(second.running());
}

}  // namespace
}  // namespace qov::test
