// The second-launch hand-over against a private message bus, with real second
// processes: this test binary started again as "another launch of the program".

#include "desktop/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>

#include "bus_calls.h"
#include "child_process.h"
#include "core/gobject_ptr.h"
#include "private_bus.h"
#include "temp_dir.h"

namespace qov::platform {
namespace {

using test::ChildOptions;
using test::ChildProcess;
using test::connect_to_bus;
using test::environment_with;
using test::name_has_owner;
using test::PrivateBus;
using test::self_executable;

constexpr char kModeVar[] = "QOV_TEST_SINGLE_INSTANCE_MODE";
constexpr char kIdVar[] = "QOV_TEST_SINGLE_INSTANCE_ID";
constexpr char kId[] = "com.vantoria.connect";
constexpr char kBusName[] = "com.vantoria.connect.SingleInstance";
constexpr char kObjectPath[] = "/com/vantoria/connect/SingleInstance";
constexpr char kForwardFailed[] = "failed to forward arguments to the running instance: ";

// ---- The other launch: runs before main() when the environment asks for it. ----

void say(std::string line) {
  line += '\n';
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The parent ends a lingering child by closing its input.
void wait_for_end_of_input() {
  char c = 0;
  while (true) {
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

// Owns the name without serving anything on it.
int squat(const char* name) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ErrorOut error;
  auto connection = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address ? address : "",
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!connection) {
    say(std::string("error: ") + error.message());
    return 1;
  }
  VariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, error.out()));
  if (!reply) {
    say(std::string("error: ") + error.message());
    return 1;
  }
  say("owned");
  wait_for_end_of_input();
  return 0;
}

int act_as_launch(std::string_view mode, const char* id) {
  if (id == nullptr) return 2;
  if (mode == "squat") return squat((std::string(id) + ".SingleInstance").c_str());
  SingleInstanceOptions options;
  options.identifier = id;
  auto started = SingleInstance::start(std::move(options));
  if (!started) {
    say("error: " + started.error());
    return 1;
  }
  switch (started->role) {
    case InstanceRole::First:
      say("first");
      wait_for_end_of_input();
      return 0;
    case InstanceRole::Independent:
      say("independent");
      return 0;
    case InstanceRole::HandedOver:
      say("handed-over");
      return 0;
  }
  return 2;
}

[[maybe_unused]] const bool kActedAsLaunch = [] {
  const char* mode = std::getenv(kModeVar);
  if (mode == nullptr) return false;
  std::_Exit(act_as_launch(mode, std::getenv(kIdVar)));
}();

// ---- Helpers of the tests. ----

class Received {
 public:
  SecondLaunchHandler handler() {
    return [this](SecondLaunch launch) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(launch));
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test::kWaitLimit, [&] { return launches_.size() >= count; });
  }
  std::vector<SecondLaunch> launches() {
    std::lock_guard lock(mutex_);
    return launches_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SecondLaunch> launches_;
  std::vector<std::thread::id> threads_;
};

// The bus notices a vanished owner on its own time; wait for it, within limits.
bool wait_until_unowned(GDBusConnection* connection, const char* name) {
  return test::wait_until([&] { return !name_has_owner(connection, name); });
}

// The remote error name of a failed call, or "" when it did not fail remotely.
std::string call_error_name(GDBusConnection* connection, const char* method, GVariant* args) {
  ErrorOut error;
  VariantPtr reply(g_dbus_connection_call_sync(connection, kBusName, kObjectPath,
                                               "org.SingleInstance.DBus", method, args, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (reply || !error) return "";
  GCharPtr name(g_dbus_error_get_remote_error(error.get()));
  return name ? name.get() : "";
}

using qov::test::TempDir;

std::expected<InstanceStart, std::string> start_on(std::string address,
                                                   SecondLaunchHandler handler = {},
                                                   std::optional<SecondLaunch> self = {}) {
  SingleInstanceOptions options;
  options.identifier = kId;
  options.on_second_launch = std::move(handler);
  options.self = std::move(self);
  options.bus_address = std::move(address);
  return SingleInstance::start(std::move(options));
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start"; }

  std::expected<InstanceStart, std::string> start_here(SecondLaunchHandler handler,
                                                       std::optional<SecondLaunch> self = {}) {
    return start_on(bus_.address(), std::move(handler), std::move(self));
  }

  // This binary started again as a launch of the program on the private bus.
  ChildOptions launch_options(std::vector<std::string> args, const char* mode = "launch") {
    ChildOptions options;
    options.argv = {self_executable()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = environment_with(
        {{kModeVar, mode}, {kIdVar, kId}, {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}});
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    return options;
  }

  PrivateBus bus_;
};

// ---- Tests. ----

TEST(SingleInstanceNames, NameAndPathComeFromTheIdentifier) {
  EXPECT_EQ(single_instance_bus_name("com.vantoria.connect"), kBusName);
  EXPECT_EQ(single_instance_object_path("com.vantoria.connect"), kObjectPath);
  EXPECT_EQ(single_instance_bus_name("org.example.my-app"), "org.example.my-app.SingleInstance");
  EXPECT_EQ(single_instance_object_path("org.example.my-app"),
            "/org/example/my_app/SingleInstance");
}

TEST(SingleInstanceNames, CurrentLaunchIsThisProcess) {
  const SecondLaunch self = current_launch();
  ASSERT_FALSE(self.argv.empty());
  EXPECT_EQ(std::filesystem::canonical(self.argv[0]),
            std::filesystem::canonical(self_executable()));
  EXPECT_EQ(self.cwd, std::filesystem::current_path().string());
}

TEST_F(SingleInstanceTest, InvalidIdentifierIsAnError) {
  SingleInstanceOptions options;
  options.identifier = "not a name";
  options.bus_address = bus_.address();
  auto bad = SingleInstance::start(std::move(options));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid application identifier for the single-instance name: not a name");
}

TEST_F(SingleInstanceTest, FirstStartOwnsTheNameAndPublishesTheMethod) {
  auto started = start_here({});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->role, InstanceRole::First);
  ASSERT_NE(started->instance, nullptr);

  auto client = connect_to_bus(bus_.address());
  ASSERT_TRUE(client);
  EXPECT_TRUE(name_has_owner(client.get(), kBusName));

  VariantPtr reply(g_dbus_connection_call_sync(
      client.get(), kBusName, kObjectPath, "org.freedesktop.DBus.Introspectable", "Introspect",
      nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  ASSERT_TRUE(reply);
  const gchar* xml = nullptr;
  g_variant_get(reply.get(), "(&s)", &xml);
  const std::string text(xml);
  EXPECT_NE(text.find("org.SingleInstance.DBus"), std::string::npos) << text;
  EXPECT_NE(text.find("ExecuteCallback"), std::string::npos) << text;
  EXPECT_NE(text.find("name=\"argv\""), std::string::npos) << text;
  EXPECT_NE(text.find("name=\"cwd\""), std::string::npos) << text;

  // Giving the instance up gives the name back.
  started->instance.reset();
  EXPECT_TRUE(wait_until_unowned(client.get(), kBusName));
}

TEST_F(SingleInstanceTest, SecondLaunchHandsOverItsArgumentsAndDirectoryAndEnds) {
  Received received;
  auto started = start_here(received.handler());
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(started->role, InstanceRole::First);

  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ChildOptions options = launch_options({"qov://app/welcome?x=1", "--an", "two words", ""});
  options.cwd = dir.path().string();
  ChildProcess second(options);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.read_line(), "handed-over");
  EXPECT_EQ(second.exit_code(), 0);

  ASSERT_TRUE(received.wait_for(1));
  const auto launches = received.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].argv, options.argv);  // program path first
  EXPECT_EQ(launches[0].cwd, dir.path().string());
  // Served on the instance's own bus thread, not on the caller's.
  EXPECT_NE(received.threads()[0], std::this_thread::get_id());
}

TEST_F(SingleInstanceTest, EveryLaterLaunchIsHandedOver) {
  Received received;
  auto started = start_here(received.handler());
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(started->role, InstanceRole::First);
  for (const char* arg : {"one", "two", "three"}) {
    ChildProcess later(launch_options({arg}));
    EXPECT_EQ(later.read_line(), "handed-over");
    EXPECT_EQ(later.exit_code(), 0);
  }
  ASSERT_TRUE(received.wait_for(3));
  const auto launches = received.launches();
  ASSERT_EQ(launches.size(), 3u);
  EXPECT_EQ(launches[0].argv.back(), "one");
  EXPECT_EQ(launches[1].argv.back(), "two");
  EXPECT_EQ(launches[2].argv.back(), "three");
}

TEST_F(SingleInstanceTest, ArgumentsThatAreNotUtf8AreHandedOverRepaired) {
  Received received;
  auto first = start_here(received.handler());
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->role, InstanceRole::First);

  auto second = start_here({}, SecondLaunch{{"/opt/qov/qov-connect",
                                             "a\xff"
                                             "b"},
                                            "/srv"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role, InstanceRole::HandedOver);
  EXPECT_EQ(second->instance, nullptr);
  ASSERT_TRUE(received.wait_for(1));
  const auto launches = received.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].argv, (std::vector<std::string>{"/opt/qov/qov-connect",
                                                        "a\xef\xbf\xbd"
                                                        "b"}));
  EXPECT_EQ(launches[0].cwd, "/srv");
}

TEST_F(SingleInstanceTest, WithoutAUsableBusEveryLaunchIsIndependent) {
  auto here = start_on("unix:path=/nonexistent");
  ASSERT_TRUE(here) << here.error();
  EXPECT_EQ(here->role, InstanceRole::Independent);
  EXPECT_EQ(here->instance, nullptr);

  ChildOptions nowhere = launch_options({});
  nowhere.env = environment_with({{kModeVar, "launch"},
                                  {kIdVar, kId},
                                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
  ChildProcess first(nowhere);
  ChildProcess second(nowhere);
  EXPECT_EQ(first.read_line(), "independent");
  EXPECT_EQ(second.read_line(), "independent");
  EXPECT_EQ(first.exit_code(), 0);
  EXPECT_EQ(second.exit_code(), 0);

  // No address at all, no bus socket in the runtime folder and no display to start
  // one for.
  TempDir runtime;
  ChildOptions unset = launch_options({});
  unset.env = environment_with({{kModeVar, "launch"},
                                {kIdVar, kId},
                                {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                {"DISPLAY", std::nullopt},
                                {"WAYLAND_DISPLAY", std::nullopt},
                                {"XDG_RUNTIME_DIR", runtime.path().string()}});
  ChildProcess unaddressed(unset);
  EXPECT_EQ(unaddressed.read_line(), "independent");
  EXPECT_EQ(unaddressed.exit_code(), 0);
}

TEST_F(SingleInstanceTest, NextStartIsFirstOnceTheOwnerIsGone) {
  ChildProcess owner(launch_options({}));
  ASSERT_EQ(owner.read_line(), "first");
  auto client = connect_to_bus(bus_.address());
  ASSERT_TRUE(client);
  ASSERT_TRUE(name_has_owner(client.get(), kBusName));

  owner.kill_now();  // gone without giving anything back
  ASSERT_TRUE(wait_until_unowned(client.get(), kBusName));

  Received received;
  auto started = start_here(received.handler());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->role, InstanceRole::First);

  // And it serves the next launch.
  ChildProcess later(launch_options({"again"}));
  EXPECT_EQ(later.read_line(), "handed-over");
  EXPECT_EQ(later.exit_code(), 0);
  ASSERT_TRUE(received.wait_for(1));
}

TEST_F(SingleInstanceTest, ANameOwnerThatDoesNotServeTheMethodFailsTheHandOver) {
  ChildProcess squatter(launch_options({}, "squat"));
  ASSERT_EQ(squatter.read_line(), "owned");

  auto here = start_here({}, SecondLaunch{{"/usr/bin/qov-connect"}, "/"});
  ASSERT_FALSE(here);
  EXPECT_TRUE(here.error().starts_with(kForwardFailed)) << here.error();
  EXPECT_GT(here.error().size(), std::string_view(kForwardFailed).size());

  ChildProcess later(launch_options({}));
  const auto line = later.read_line();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with(std::string("error: ") + kForwardFailed)) << *line;
  EXPECT_EQ(later.exit_code(), 1);
}

TEST_F(SingleInstanceTest, MalformedCallsAreRefusedWithABusError) {
  Received received;
  auto started = start_here(received.handler());
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(started->role, InstanceRole::First);
  auto client = connect_to_bus(bus_.address());
  ASSERT_TRUE(client);

  EXPECT_EQ(call_error_name(client.get(), "ExecuteCallback", g_variant_new("(s)", "x")),
            "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(call_error_name(client.get(), "ExecuteCallback", nullptr),
            "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(call_error_name(client.get(), "Other", nullptr),
            "org.freedesktop.DBus.Error.UnknownMethod");

  // A well-formed call still works, and is the only one delivered.
  const gchar* argv[] = {"/usr/bin/qov-connect", nullptr};
  EXPECT_EQ(
      call_error_name(client.get(), "ExecuteCallback", g_variant_new("(^ass)", argv, "/home")), "");
  ASSERT_TRUE(received.wait_for(1));
  const auto launches = received.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].argv, std::vector<std::string>{"/usr/bin/qov-connect"});
  EXPECT_EQ(launches[0].cwd, "/home");
}

// A bus that admits every user, so that another user's launch can reach the
// instance at all; the instance itself must turn it away.
TEST(SingleInstanceUsers, ALaunchByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a launch as another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) GTEST_SKIP() << "no unprivileged user";
  const uid_t other = nobody->pw_uid;

  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const auto config = dir.path() / "bus.conf";
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:abstract="
        << dir.path().filename().string()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
  }
  PrivateBus bus(config.string());
  ASSERT_FALSE(bus.address().empty());

  Received received;
  auto started = start_on(bus.address(), received.handler());
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(started->role, InstanceRole::First);

  ChildOptions options;
  options.argv = {self_executable(), "qov://app/x"};
  options.env = environment_with(
      {{kModeVar, "launch"}, {kIdVar, kId}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  options.cwd = "/";
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  options.uid = other;
  ChildProcess stranger(options);
  const auto line = stranger.read_line();
  ASSERT_TRUE(line) << "the launch as another user produced no answer";
  EXPECT_EQ(*line, std::string("error: ") + kForwardFailed +
                       "org.freedesktop.DBus.Error.AccessDenied: the caller runs as another user");
  EXPECT_EQ(stranger.exit_code(), 1);
  EXPECT_TRUE(received.launches().empty());
}

}  // namespace
}  // namespace qov::platform
