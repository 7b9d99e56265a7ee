// The autostart entry in a temporary configuration folder; its Exec line is checked
// by having GLib's own desktop-entry launcher ("gio launch") run it.

#include "desktop/autostart.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "core/gobject_ptr.h"
#include "desktop/desktop_entry.h"
#include "temp_dir.h"

namespace qov::platform {
namespace {

namespace fs = std::filesystem;
using test::ChildOptions;
using test::ChildProcess;
using test::environment_with;

// Sets (or removes) an environment variable for one test and puts it back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

using qov::test::TempDir;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

TEST(DesktopEntry, ExecArgumentsAreQuotedOnlyWhenNeeded) {
  EXPECT_EQ(desktop_entry_exec_argument("/usr/bin/qov-connect"), "/usr/bin/qov-connect");
  EXPECT_EQ(desktop_entry_exec_argument("--an"), "--an");
  EXPECT_EQ(desktop_entry_exec_argument(""), "\"\"");
  EXPECT_EQ(desktop_entry_exec_argument("/opt/QOV Connect/bin"), "\"/opt/QOV Connect/bin\"");
  EXPECT_EQ(desktop_entry_exec_argument("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(desktop_entry_exec_argument("a`b"), "\"a\\`b\"");
  EXPECT_EQ(desktop_entry_exec_argument("a$b"), "\"a\\$b\"");
  EXPECT_EQ(desktop_entry_exec_argument("a\\b"), "\"a\\\\b\"");
  EXPECT_EQ(desktop_entry_exec_argument("a'b"), "\"a'b\"");
  EXPECT_EQ(desktop_entry_exec_argument("100%"), "100%%");
  EXPECT_EQ(desktop_entry_exec_argument("100% sure"), "\"100%% sure\"");
}

TEST(DesktopEntry, StringEscapesApplyOnTopOfTheQuoting) {
  // A literal backslash inside quotes takes four backslashes in the file.
  EXPECT_EQ(desktop_entry_exec_value({"/a\\b", "--an"}), "\"/a\\\\\\\\b\" --an");
  EXPECT_EQ(desktop_entry_exec_value({"/a\nb"}), "\"/a\\nb\"");
  EXPECT_EQ(desktop_entry_escape(" lead"), "\\slead");
  EXPECT_EQ(desktop_entry_escape("a\tb\rc"), "a\\tb\\rc");
}

TEST(DesktopEntry, OnlyUtf8WithoutStrayControlCharactersIsRepresentable) {
  EXPECT_TRUE(desktop_entry_representable("/opt/Thư mục/qov\ttab\nline"));
  EXPECT_FALSE(desktop_entry_representable("/opt/\x01/qov"));
  EXPECT_FALSE(desktop_entry_representable("/opt/\x7f/qov"));
  EXPECT_FALSE(desktop_entry_representable("/opt/\xff/qov"));
}

TEST(Autostart, EntryText) {
  const Autostart autostart("QOV Connect", "/usr/bin/qov-connect", {"--an"});
  EXPECT_EQ(autostart.entry_text(),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=QOV Connect\n"
            "Comment=QOV Connectstartup script\n"
            "Exec=/usr/bin/qov-connect --an\n"
            "StartupNotify=false\n"
            "Terminal=false\n");
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path config = dir.path() / "not" / "yet";
  ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
  Autostart autostart("QOV Connect", "/usr/bin/qov-connect", {"--an"});
  const fs::path entry = config / "autostart" / "QOV Connect.desktop";

  ASSERT_EQ(autostart.entry_path(), entry);
  EXPECT_EQ(autostart.is_enabled(), false);

  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);
  EXPECT_EQ(read_file(entry), autostart.entry_text());
  // Only the entry: the temporary file of the atomic write is gone.
  EXPECT_EQ(folder_entries(config / "autostart"), std::vector<std::string>{"QOV Connect.desktop"});

  // Enabling again replaces the entry.
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(read_file(entry), autostart.entry_text());

  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart.is_enabled(), false);
  // Disabling what is not there is fine.
  EXPECT_TRUE(autostart.disable());
}

TEST(Autostart, RelativeConfigHomeFallsBackToTheHomeFolder) {
  TempDir home;
  ASSERT_FALSE(home.path().empty());
  ScopedEnv xdg("XDG_CONFIG_HOME", std::string("relative/config"));
  ScopedEnv home_var("HOME", home.path().string());
  Autostart autostart("QOV Connect", "/usr/bin/qov-connect", {"--an"});
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(fs::exists(home.path() / ".config" / "autostart" / "QOV Connect.desktop"));

  ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(autostart.is_enabled(), true);
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled(), false);
}

TEST(Autostart, FailuresOfTheFileSystemAreErrors) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  Autostart autostart("QOV Connect", "/usr/bin/qov-connect", {"--an"});

  // A file where the folder should be.
  std::ofstream(dir.path() / "autostart") << "not a folder";
  auto enabled = autostart.enable();
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(
      enabled.error().starts_with("failed to create " + (dir.path() / "autostart").string() + ": "))
      << enabled.error();
  EXPECT_NE(enabled.error().find(" (os error "), std::string::npos) << enabled.error();

  // A folder with content where the entry should be.
  fs::remove(dir.path() / "autostart");
  fs::create_directories(dir.path() / "autostart" / "QOV Connect.desktop" / "inside");
  auto disabled = autostart.disable();
  ASSERT_FALSE(disabled);
  EXPECT_TRUE(disabled.error().starts_with("failed to remove ")) << disabled.error();
}

TEST(Autostart, NamesAndPathsThatCannotStandInAnEntryAreRefused) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  auto escape = Autostart("../x", "/usr/bin/qov-connect", {}).enable();
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error(), "invalid application name for an autostart entry: ../x");
  EXPECT_FALSE(Autostart("", "/usr/bin/qov-connect", {}).enable());
  EXPECT_FALSE(Autostart("QOV Connect", "/usr/bin/\x01qov", {"--an"}).enable());
  EXPECT_FALSE(Autostart("QOV Connect", "/usr/bin/qov", {"\xff"}).enable());
  EXPECT_FALSE(fs::exists(dir.path() / "autostart" / "QOV Connect.desktop"));
}

// The real reader of the entry runs it: the program must receive exactly its path
// and its arguments, however odd. ('%' is tried in an argument only: GLib looks for
// the program before it reads "%%" as '%', so it never finds a program named so.)
TEST(Autostart, ExecLineRunsTheProgramWithItsArgumentsWhateverThePath) {
  GCharPtr gio(g_find_program_in_path("gio"));
  ASSERT_TRUE(gio) << "gio (libglib2.0-bin) is needed";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path odd = dir.path() / "QOV Connect \"q\" 'a' \\b $HOME `id` #(x)|y;z&<>~*?";
  fs::create_directories(odd);
  const fs::path program = odd / "run me.sh";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\n"
              "printf '%s\\n' \"$0\" \"$@\" > \"$QOV_TEST_OUT.tmp\" && mv \"$QOV_TEST_OUT.tmp\" "
              "\"$QOV_TEST_OUT\"\n";
  }
  fs::permissions(program, fs::perms::owner_all);

  const fs::path config = dir.path() / "config";
  ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
  Autostart autostart("QOV Connect", program.string(), {"--an", "100% \"sure\" $x"});
  ASSERT_TRUE(autostart.enable());

  const fs::path out = dir.path() / "argv.txt";
  ChildOptions options;
  options.argv = {gio.get(), "launch", (config / "autostart" / "QOV Connect.desktop").string()};
  // No bus and no display: the launcher must not go looking for a session bus.
  options.env = environment_with({{"QOV_TEST_OUT", out.string()},
                                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                                  {"DISPLAY", std::nullopt},
                                  {"WAYLAND_DISPLAY", std::nullopt}});
  ChildProcess launcher(options);
  ASSERT_EQ(launcher.exit_code(), 0);

  // The launcher does not wait for the program; the program writes its file whole.
  const auto deadline = test::Clock::now() + test::kWaitLimit;
  while (!fs::exists(out) && test::Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(out)) << read_file(config / "autostart" / "QOV Connect.desktop");
  EXPECT_EQ(read_file(out), program.string() + "\n--an\n100% \"sure\" $x\n")
      << read_file(config / "autostart" / "QOV Connect.desktop");
}

// The same through GLib's key-file reader, for a path with a line break (which a
// shell script above could not be named by portably).
TEST(Autostart, EntryParsesBackToTheSameCommandLine) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  const std::string program = "/opt/QOV\nConnect/\\$`\"%/qov connect";
  Autostart autostart("QOV Connect", program, {"--an"});
  ASSERT_TRUE(autostart.enable());

  GKeyFile* raw = g_key_file_new();
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(raw, &g_key_file_free);
  ErrorOut error;
  const auto path = dir.path() / "autostart" / "QOV Connect.desktop";
  ASSERT_TRUE(g_key_file_load_from_file(keys.get(), path.c_str(), G_KEY_FILE_NONE, error.out()))
      << error.message();
  GCharPtr exec(g_key_file_get_string(keys.get(), "Desktop Entry", "Exec", error.out()));
  ASSERT_TRUE(exec) << error.message();
  // Field codes: "%%" stands for "%".
  std::string line;
  for (const char* c = exec.get(); *c != '\0'; ++c) {
    line += *c;
    if (c[0] == '%' && c[1] == '%') ++c;
  }
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(line.c_str(), nullptr, &argv, error.out())) << error.message();
  StrvPtr parsed(argv);
  ASSERT_EQ(g_strv_length(argv), 2u);
  EXPECT_EQ(std::string(argv[0]), program);
  EXPECT_EQ(std::string(argv[1]), "--an");

  GCharPtr name(g_key_file_get_string(keys.get(), "Desktop Entry", "Name", nullptr));
  EXPECT_STREQ(name.get(), "QOV Connect");
  EXPECT_FALSE(g_key_file_get_boolean(keys.get(), "Desktop Entry", "Terminal", nullptr));
  EXPECT_FALSE(g_key_file_get_boolean(keys.get(), "Desktop Entry", "StartupNotify", nullptr));
}

}  // namespace
}  // namespace qov::platform
