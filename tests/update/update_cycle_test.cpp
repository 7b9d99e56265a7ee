// Whole update cycles of a real application against a loopback HTTPS server, with
// keys and signatures made by the minisign tool: what is offered, what is asked,
// what gets installed, whether the companion is stopped and the program restarted.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/unique_fd.h"
#include "update/manifest.h"
#include "update_fixture.h"

namespace qov::test::update {
namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;

constexpr const char* kOldProgram = "#!/bin/sh\necho old program\n";

// How the running program was installed.
enum class Kind { File, Deb };
// What the offered package is.
enum class Pkg { Right, OtherKind, DebOfOtherVersion, DebOfOtherPackage, DebOfOtherArchitecture };
enum class Sig { Prehashed, Legacy, OtherKey, TamperedComment, TamperedPackage, Rollback, FreeComment };
// The pkexec stand-in: passes straight on, or first rewrites every copy of the
// package that a process of this user can reach.
enum class Pkexec { Plain, RacingWriter };

struct Case {
  const char* name;
  Kind kind = Kind::File;
  const char* version = "0.4.0";
  const char* answer = "yes";
  Pkg pkg = Pkg::Right;
  Sig sig = Sig::Prehashed;
  std::string package_path = "/pkg/package";  // under the server
  bool top_level = false;                      // url and signature without "platforms"
  const char* platform = nullptr;              // another target key than this build's
  const char* raw_manifest = nullptr;          // served as it stands
  bool huge_manifest = false;                  // a valid manifest over the size limit
  const char* raw_signature = nullptr;         // the manifest's "signature" as it stands
  bool unreachable = false;                    // no server at the manifest's port
  bool plain_http = false;
  Pkexec pkexec = Pkexec::Plain;
  const char* deb_version = nullptr;       // the archive's Version when not `version`
  const char* installed = "0.3.4";          // what dpkg has installed before the update
  const char* package_tool = "apt-get";     // the stand-in's name under tools/
  const char* low_speed_seconds = nullptr;  // a shorter low-speed cut-off
  const char* max_package = nullptr;        // a smaller size cap
  // Expected:
  bool asked = true;
  const char* outcome = "restarting";  // the outcome starts with this text
  const char* detail = "";             // and holds this one
  bool fetched = true;                 // the package was requested (when asked and accepted)
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

struct DriverRun {
  int exit_code = -1;
  std::string out;
  pid_t companion = -1;
};

bool process_gone(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

constexpr fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;

class UpdateCycleTest : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { keys_ = new UpdateKeys(); }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(keys_->ok()) << "could not make keys with openssl and minisign";
    for (const auto& folder : {www(), app_dir(), tools(), downloads(), work(), out()}) fs::create_directories(folder);
    new_program_ = read_file(QOV_UPDATE_NEW_PROGRAM);
    ASSERT_FALSE(new_program_.empty());
    // The stand-ins for pkexec and the package tool. The tool keeps what it was
    // asked to install for the test to read back.
    write_file(tools() / "pkexec", "#!/bin/sh\nexec \"$@\"\n", kExecutable);
    write_file(tools() / "pkexec-racing",
               "#!/bin/sh\n"
               "# A process of the same user, busy while the password prompt would wait.\n"
               "for f in \"$QOV_TEST_DOWNLOADS\"/qov-connect-update-*/*; do\n"
               "  [ -f \"$f\" ] && cat \"$QOV_TEST_SWAPPED\" > \"$f\"\n"
               "done\n"
               "[ -f /proc/self/fd/0 ] && cat \"$QOV_TEST_SWAPPED\" > /proc/self/fd/0\n"
               "exec \"$@\"\n",
               kExecutable);
    // dpkg-query answers from the file the package tool writes; the tool keeps what
    // it was asked to install, its limits and blocked signals, and waits while
    // out/hold exists.
    write_file(tools() / "dpkg-query",
               "#!/bin/sh\n"
               "v=0.3.4\n"
               "[ -f \"$QOV_TEST_OUT/installed\" ] && v=$(cat \"$QOV_TEST_OUT/installed\")\n"
               "printf 'installed %s\\n' \"$v\"\n",
               kExecutable);
    write_file(tools() / "apt-get",
               "#!/bin/sh\n"
               "if [ -f \"$QOV_TEST_OUT/hold\" ]; then\n"
               "  : > \"$QOV_TEST_OUT/tool-started\"\n"
               "  while [ -f \"$QOV_TEST_OUT/hold\" ]; do sleep 0.05; done\n"
               "fi\n"
               "{ ulimit -f; ulimit -t; ulimit -c; sed -n 's/^SigBlk:\\t//p' /proc/self/status; } > \"$QOV_TEST_OUT/apt-limits\"\n"
               "printf '%s\\n' \"$@\" > \"$QOV_TEST_OUT/apt-args\"\n"
               "cp \"$3\" \"$QOV_TEST_OUT/received.deb\"\n"
               "dpkg-deb --field \"$3\" Version > \"$QOV_TEST_OUT/installed\"\n",
               kExecutable);
    // A tool that succeeds without installing anything, as for an equal version.
    write_file(tools() / "apt-get-noop", "#!/bin/sh\nexit 0\n", kExecutable);
    ASSERT_TRUE(build_deb(tools() / "swapped.deb", "qov-connect", "0.4.0", "swapped"));
  }

  fs::path www() const { return dir_.path() / "www"; }
  fs::path app_dir() const { return dir_.path() / "app"; }
  fs::path program() const { return app_dir() / "qov-connect"; }
  fs::path tools() const { return dir_.path() / "tools"; }
  fs::path downloads() const { return dir_.path() / "downloads"; }
  fs::path work() const { return dir_.path() / "work"; }
  fs::path out() const { return dir_.path() / "out"; }
  fs::path package() const { return www() / "package"; }

  // The package the case offers, written to www/package.
  bool write_package(const Case& c) {
    const bool deb = (c.kind == Kind::Deb) == (c.pkg != Pkg::OtherKind);
    if (!deb) {
      write_file(package(), new_program_);
      return true;
    }
    const std::string version = c.pkg == Pkg::DebOfOtherVersion ? "0.2.0" : c.deb_version ? c.deb_version : c.version;
    const std::string name = c.pkg == Pkg::DebOfOtherPackage ? "qov-other" : "qov-connect";
    const std::string arch = c.pkg == Pkg::DebOfOtherArchitecture ? foreign_architecture() : "";
    return build_deb(package(), name, version, "", arch);
  }

  std::string signature(const Case& c) {
    const std::string release = std::string("qov-connect ") + c.version;
    switch (c.sig) {
      case Sig::Prehashed:
        return keys_->sign(package(), "key", false, release);
      case Sig::Legacy:
        return keys_->sign(package(), "key", true, release);
      case Sig::OtherKey:
        return keys_->sign(package(), "other", false, release);
      case Sig::Rollback:
        return keys_->sign(package(), "key", false, "qov-connect 0.2.0");
      case Sig::FreeComment:
        return keys_->sign(package(), "key", false, "timestamp:1765700000\tfile:package");
      case Sig::TamperedComment: {
        (void)keys_->sign(package(), "key", false, release);
        std::string text = read_file(package().string() + ".minisig");
        text.insert(text.find("\ntrusted comment: ") + 18, "0.4.0 ");
        return base64(text);
      }
      case Sig::TamperedPackage: {
        auto s = keys_->sign(package(), "key", false, release);
        write_file(package(), read_file(package()) + "# one more line\n");
        return s;
      }
    }
    return {};
  }

  void write_manifest(const Case& c, const std::string& base) {
    if (c.raw_manifest) {
      write_file(www() / "updater.json", c.raw_manifest);
      return;
    }
    const nlohmann::json entry = {{"url", base + c.package_path},
                                  {"signature", c.raw_signature ? std::string(c.raw_signature) : signature(c)}};
    nlohmann::json manifest = {{"version", c.version},
                               {"notes", c.huge_manifest ? std::string(2 << 20, 'n') : std::string("test")},
                               {"pub_date", "2026-12-01T00:00:00Z"}};
    if (c.top_level) {
      manifest.update(entry);
    } else {
      const std::string key =
          c.platform ? c.platform : platform::update::target_keys(c.kind == Kind::Deb ? "deb" : "")[0];
      manifest["platforms"] = {{key, entry}, {"windows-x86_64", {{"url", base + "/pkg/none"}, {"signature", "x"}}}};
    }
    write_file(www() / "updater.json", manifest.dump());
  }

  std::vector<std::string> driver_environment(const Case& c, const std::string& manifest_url) {
    std::vector<std::pair<std::string, std::optional<std::string>>> vars{
        {"QOV_TEST_MANIFEST", manifest_url},
        {"QOV_TEST_CA", keys_->ca_file().string()},
        {"QOV_TEST_PUBKEY", keys_->pubkey()},
        {"QOV_TEST_PROGRAM", program().string()},
        {"QOV_TEST_ANSWER", std::string(c.answer)},
        {"QOV_TEST_KIND", c.kind == Kind::Deb ? "deb" : "file"},
        {"QOV_TEST_PKEXEC", (tools() / (c.pkexec == Pkexec::Plain ? "pkexec" : "pkexec-racing")).string()},
        {"QOV_TEST_DOWNLOADS", downloads().string()},
        {"QOV_TEST_PACKAGE_TOOL", (tools() / c.package_tool).string()},
        {"QOV_TEST_DPKG_QUERY", (tools() / "dpkg-query").string()},
        {"QOV_TEST_WORK_BASE", work().string()},
        {"QOV_TEST_SWAPPED", (tools() / "swapped.deb").string()},
        {"QOV_TEST_OUT", out().string()},
        {"QOV_TEST_RESTARTED", restarted().string()},
        {"XDG_DATA_HOME", (dir_.path() / "data").string()},
        {"XDG_CACHE_HOME", (dir_.path() / "cache").string()}};
    if (c.low_speed_seconds) vars.emplace_back("QOV_TEST_LOW_SPEED_SECONDS", std::string(c.low_speed_seconds));
    if (c.max_package) vars.emplace_back("QOV_TEST_MAX_PACKAGE", std::string(c.max_package));
    return environment_with(vars);
  }

  DriverRun run_driver(const Case& c, const std::string& manifest_url) {
    ChildOptions options;
    options.argv = {QOV_UPDATE_DRIVER, "--an", "qov://open/x"};
    options.env = driver_environment(c, manifest_url);
    options.output_dir = dir_.path();
    ChildProcess driver(options);
    DriverRun run;
    run.exit_code = driver.exit_code();
    run.out = driver.stdout_text() + driver.stderr_text();
    if (const auto at = run.out.find("companion "); at != std::string::npos) {
      run.companion = std::stoi(run.out.substr(at + 10));
    }
    return run;
  }

  fs::path restarted() const { return dir_.path() / "restarted.txt"; }

  void TearDown() override {
    if (companion_ > 0 && !process_gone(companion_)) kill(companion_, SIGKILL);
  }

  static inline UpdateKeys* keys_ = nullptr;
  TempDir dir_;
  std::string new_program_;
  pid_t companion_ = -1;
};

TEST_P(UpdateCycleTest, Cycle) {
  const Case& c = GetParam();
  std::optional<UpdateServer> server;
  std::string manifest_url;
  // A Debian install restarts the program the package tool put in place; here the
  // stand-in tool leaves the file as it is, so it is already the new program.
  write_file(program(), c.kind == Kind::Deb ? new_program_ : kOldProgram, kExecutable);
  const std::string old_program = read_file(program());
  write_file(out() / "installed", std::string(c.installed) + "\n");
  ASSERT_TRUE(write_package(c));
  if (c.unreachable) {
    manifest_url = "https://127.0.0.1:" + std::to_string(unused_port()) + "/app/updater.json";
  } else {
    server.emplace(*keys_, www());
    ASSERT_TRUE(server->ok()) << "the HTTPS test server did not start";
    write_manifest(c, server->base());
    manifest_url = (c.plain_http ? "http://127.0.0.1:1" : server->base()) + "/app/updater.json";
  }
  const std::string offered_package = read_file(package());

  const DriverRun run = run_driver(c, manifest_url);
  companion_ = run.companion;
  ASSERT_GT(run.companion, 0) << run.out;

  const std::string asked = "asked 0.4.0 0.3.4 Đã có QOV Connect 0.4.0 (máy đang dùng 0.3.4). Cập nhật ngay? App tự mở lại sau khi cài.";
  if (c.asked) {
    EXPECT_NE(run.out.find(std::string("asked ") + c.version + " 0.3.4 "), std::string::npos) << run.out;
  } else {
    EXPECT_EQ(run.out.find("asked"), std::string::npos) << run.out;
  }
  if (c.asked && std::string(c.version) == "0.4.0") {
    EXPECT_NE(run.out.find(asked), std::string::npos) << run.out;
  }
  const auto outcome_at = run.out.find(std::string("outcome ") + c.outcome);
  ASSERT_NE(outcome_at, std::string::npos) << run.out;
  EXPECT_NE(run.out.find(c.detail, outcome_at), std::string::npos) << run.out;

  struct stat st {};
  ASSERT_EQ(stat(program().c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the program must stay executable";
  // Nothing but the program is left in its folder, no download folder stays, and
  // the privileged step removed its copy.
  EXPECT_EQ(entries(app_dir()), 1u);
  EXPECT_EQ(entries(downloads()), 0u);
  EXPECT_EQ(entries(work()), 0u);

  const std::string requests = read_file(www() / "requests.log");
  const bool accepted = c.asked && std::string(c.answer) == "yes";
  if (accepted && !c.fetched) {
    EXPECT_EQ(requests.find(c.package_path), std::string::npos) << "downloaded a package that cannot be installed";
  } else if (accepted && !c.raw_signature) {
    EXPECT_NE(requests.find(c.package_path), std::string::npos) << requests;
  }

  const bool installed = std::string(c.outcome) == "restarting";
  if (installed) {
    EXPECT_EQ(run.exit_code, 0);
    if (c.kind == Kind::File) {
      EXPECT_EQ(read_file(program()), new_program_);
      EXPECT_EQ(st.st_mode & 0777, 0750u) << "the new program keeps the old one's mode";
    } else {
      // Exactly the offered, verified bytes reached the package tool, without leave
      // to downgrade.
      EXPECT_EQ(read_file(out() / "received.deb"), offered_package);
      const std::string args = read_file(out() / "apt-args");
      EXPECT_TRUE(args.starts_with("install\n--yes\n/")) << args;
      EXPECT_TRUE(args.ends_with("/qov-connect.deb\n")) << args;
      EXPECT_EQ(args.find("downgrade"), std::string::npos) << args;
      EXPECT_EQ(read_file(out() / "installed"), std::string(c.deb_version ? c.deb_version : c.version) + "\n");
    }
    // The new program, started with this run's arguments after the old process ended.
    EXPECT_TRUE(wait_until([&] { return read_file(restarted()) == "--an\nqov://open/x\n"; }))
        << "restarted with: " << read_file(restarted());
    const pid_t companion = run.companion;
    EXPECT_TRUE(wait_until([companion] { return process_gone(companion); })) << "the companion was not stopped";
  } else {
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(read_file(program()), old_program);
    EXPECT_FALSE(fs::exists(out() / "received.deb")) << "the package tool was given a package";
    EXPECT_FALSE(fs::exists(restarted()));
    EXPECT_FALSE(process_gone(run.companion)) << "the companion must keep running";
  }
}

TEST_F(UpdateCycleTest, KeyThatDoesNotParseFailsSetUp) {
  for (const std::string& key : {std::string("not base64"), base64("untrusted comment: x\nRWQ=\n")}) {
    ChildOptions options;
    options.argv = {QOV_UPDATE_DRIVER};
    options.env = environment_with({{"QOV_TEST_MANIFEST", "https://127.0.0.1:1/app/updater.json"},
                                    {"QOV_TEST_PUBKEY", key},
                                    {"QOV_TEST_PROGRAM", program().string()},
                                    {"XDG_DATA_HOME", (dir_.path() / "data").string()}});
    options.output_dir = dir_.path();
    ChildProcess driver(options);
    EXPECT_NE(driver.exit_code(), 0);
    EXPECT_NE(driver.stderr_text().find(
                  "Failed to setup app: error encountered during setup hook: failed to decode pubkey: "),
              std::string::npos)
        << driver.stderr_text();
    EXPECT_EQ(driver.stdout_text().find("companion"), std::string::npos) << "set-up went on";
  }
}

// Log-out or Quit in the middle of a download: the process ends cleanly, with the
// companion stopped, and leaves no partial package behind.
TEST_F(UpdateCycleTest, EndSignalDuringDownloadLeavesNothingBehind) {
  for (const Kind kind : {Kind::File, Kind::Deb}) {
    SCOPED_TRACE(kind == Kind::File ? "file" : "deb");
    const Case c{.name = "", .kind = kind, .package_path = "/stall/package"};
    write_file(program(), kOldProgram, kExecutable);
    ASSERT_TRUE(write_package(c));
    UpdateServer server(*keys_, www());
    ASSERT_TRUE(server.ok());
    write_manifest(c, server.base());
    ChildOptions options;
    options.argv = {QOV_UPDATE_DRIVER};
    options.env = driver_environment(c, server.base() + "/app/updater.json");
    options.output_dir = dir_.path();
    ChildProcess driver(options);
    const auto downloading = [&] {
      return kind == Kind::File ? entries(app_dir()) == 2 : entries(downloads()) == 1;
    };
    ASSERT_TRUE(wait_until(downloading)) << driver.stdout_text() << driver.stderr_text();
    ASSERT_TRUE(wait_until([&] { return read_file(www() / "requests.log").find("/stall/") != std::string::npos; }));
    kill(driver.pid(), SIGTERM);
    const auto status = driver.wait_for();
    ASSERT_TRUE(status) << "still running after SIGTERM";
    EXPECT_TRUE(status->exited) << "ended by signal " << status->code;
    EXPECT_EQ(status->code, 0) << driver.stdout_text() << driver.stderr_text();
    EXPECT_EQ(entries(app_dir()), 1u) << "a partial package is left beside the program";
    EXPECT_EQ(entries(downloads()), 0u) << "a download folder is left";
    EXPECT_EQ(read_file(program()), kOldProgram);
    const std::string out = driver.stdout_text();
    const pid_t companion = std::stoi(out.substr(out.find("companion ") + 10));
    EXPECT_TRUE(wait_until([companion] { return process_gone(companion); })) << "the companion was not stopped";
    fs::remove(www() / "requests.log");
  }
}

// How the privileged step is started: its standard input, the caller's limits, and
// stop signals sent while it waits for the package or while the tool runs.
enum class Input { Package, Closed, Terminal, Held };

// The privileged step trusts nothing it is given: it installs only a Debian
// archive of this package for this machine, signed for the named version, which
// must be newer and ranked newer by dpkg, and confirms dpkg then has it. It never
// leaves its folder, nor the package tool running unwaited.
TEST_F(UpdateCycleTest, PrivilegedStepInstallsOnlyASignedNewerRelease) {
  struct Step {
    const char* name;
    std::string version;      // the argument
    std::string deb_version;  // in the archive's control file
    std::string comment;      // the signature's trusted comment
    std::string key = "key";
    int status;
    bool tampered = false;  // the archive changed after it was signed
    std::string message = "";  // in the step's error output
    std::string arch = "";     // the archive's; this machine's when empty
    std::string installed = "0.3.4";
    std::string tool = "apt-get";
    Input input = Input::Package;
    int signal_waiting = 0;     // sent while the step waits for the package
    bool signals_during_tool = false;
    bool tight_limits = false;  // the caller's file-size, CPU and core limits
    bool hard_limit = false;    // a file-size limit the caller also made its hard one
  };
  const std::string foreign = foreign_architecture();
  // Root may raise a hard limit only where it holds CAP_SYS_RESOURCE; a step that
  // cannot lift the limit must refuse, not be cut off half-way.
  const bool liftable = std::system("sh -c 'ulimit -f 16; ulimit -f unlimited' 2>/dev/null") == 0;
  const std::vector<Step> steps{
      {"newer signed release", "0.4.0", "0.4.0", "qov-connect 0.4.0", "key", 0},
      {"same version", "0.3.4", "0.3.4", "qov-connect 0.3.4", "key", 65},
      {"older version", "0.2.0", "0.2.0", "qov-connect 0.2.0", "key", 65},
      {"signed for another version", "0.4.0", "0.4.0", "qov-connect 0.2.0", "key", 65},
      {"another key", "0.4.0", "0.4.0", "qov-connect 0.4.0", "other", 65},
      {"archive of another version", "0.4.0", "0.2.0", "qov-connect 0.4.0", "key", 65},
      {"archive changed after signing", "0.4.0", "0.4.0", "qov-connect 0.4.0", "key", 65, true},
      {"archive for another architecture", "0.4.0", "0.4.0", "qov-connect 0.4.0", "key", 65, false,
       "is for the architecture \"" + foreign + "\"", foreign},
      {"pre-release in its Debian form", "0.4.0-beta.1", "0.4.0~beta.1", "qov-connect 0.4.0-beta.1", "key", 0},
      {"release after its pre-release", "0.4.0", "0.4.0", "qov-connect 0.4.0", "key", 0, false, "", "",
       "0.4.0~beta.1"},
      {"pre-release with dpkg's revision separator", "0.4.0-beta.1", "0.4.0-beta.1", "qov-connect 0.4.0-beta.1",
       "key", 65, false, "version is \"0.4.0-beta.1\", not 0.4.0~beta.1"},
      {"dpkg ranks the installed version higher", "0.4.0", "0.4.0", "qov-connect 0.4.0", "key", 65, false,
       "dpkg does not rank 0.4.0 above the installed qov-connect 0.4.0-beta.1", "", "0.4.0-beta.1"},
      {"tool installs nothing", "0.4.0", "0.4.0", "qov-connect 0.4.0", "key", 67, false,
       "dpkg has qov-connect 0.3.4 installed, not 0.4.0", "", "0.3.4", "apt-get-noop"},
      {"standard input closed", "0.4.0", "0.4.0", "qov-connect 0.4.0", "key", 66, false,
       "no package on standard input", "", "0.3.4", "apt-get", Input::Closed},
      {"standard input a terminal", "0.4.0", "0.4.0", "qov-connect 0.4.0", "key", 64, false,
       "standard input is a terminal", "", "0.3.4", "apt-get", Input::Terminal},
      {"SIGTERM while waiting for the package", "0.4.0", "0.4.0", "qov-connect 0.4.0", "key", 128 + SIGTERM, false,
       "stopped by signal", "", "0.3.4", "apt-get", Input::Held, SIGTERM},
      {"SIGHUP while waiting for the package", "0.4.0", "0.4.0", "qov-connect 0.4.0", "key", 128 + SIGHUP, false,
       "stopped by signal", "", "0.3.4", "apt-get", Input::Held, SIGHUP},
      {"SIGINT while waiting for the package", "0.4.0", "0.4.0", "qov-connect 0.4.0", "key", 128 + SIGINT, false,
       "stopped by signal", "", "0.3.4", "apt-get", Input::Held, SIGINT},
      {"stop signals while the tool runs", "0.4.0", "0.4.0", "qov-connect 0.4.0", "key", 0, false, "", "", "0.3.4",
       "apt-get", Input::Package, 0, true},
      {"caller's tight limits", "0.4.0", "0.4.0", "qov-connect 0.4.0", "key", 0, false, "", "", "0.3.4", "apt-get",
       Input::Package, 0, false, true},
      {"caller's hard file-size limit", "0.4.0", "0.4.0", "qov-connect 0.4.0", "key", liftable ? 0 : 66, false,
       liftable ? "" : "cannot lift the caller's file-size or processor-time limit", "", "0.3.4", "apt-get",
       Input::Package, 0, false, liftable, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (const char* file : {"received.deb", "apt-limits", "tool-started"}) fs::remove(out() / file);
    write_file(out() / "installed", step.installed + "\n");
    ASSERT_TRUE(build_deb(package(), "qov-connect", step.deb_version, "", step.arch));
    const std::string signature = keys_->sign(package(), step.key, false, step.comment);
    if (step.tampered) {
      ASSERT_TRUE(build_deb(package(), "qov-connect", step.deb_version, "changed", step.arch));
    }
    UniqueFd terminal;
    std::string input = package().string();
    if (step.input == Input::Terminal) {
      terminal = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY));
      ASSERT_TRUE(terminal && grantpt(terminal.get()) == 0 && unlockpt(terminal.get()) == 0);
      input = ptsname(terminal.get());
    }
    std::string limits = step.tight_limits ? "ulimit -S -f 16; ulimit -S -t 1000; ulimit -S -c 1024 2>/dev/null; " : "";
    if (step.hard_limit) limits += "ulimit -f 16; ";
    const std::string redirect = step.input == Input::Closed ? " <&-" : step.input == Input::Held ? "" : " < \"$3\"";
    ChildOptions options;
    options.argv = {"/bin/sh", "-c", limits + "exec \"$0\" --install-update \"$1\" \"$2\"" + redirect,
                    QOV_UPDATE_DRIVER, step.version, signature, input};
    Case c{.name = "", .package_tool = step.tool.c_str()};
    options.env = driver_environment(c, "https://127.0.0.1:1/app/updater.json");
    options.output_dir = dir_.path();
    options.pipe_stdin = step.input == Input::Held;
    if (step.signals_during_tool) write_file(out() / "hold", "");
    ChildProcess installer(options);
    if (step.signal_waiting != 0) {
      ASSERT_TRUE(wait_until([&] { return entries(work()) == 1; })) << "the step made no work folder";
      kill(installer.pid(), step.signal_waiting);
    }
    if (step.signals_during_tool) {
      ASSERT_TRUE(wait_until([&] { return fs::exists(out() / "tool-started"); })) << installer.stderr_text();
      for (const int signal : {SIGTERM, SIGHUP, SIGINT}) kill(installer.pid(), signal);
      fs::remove(out() / "hold");
    }
    EXPECT_EQ(installer.exit_code(), step.status) << installer.stderr_text();
    if (step.status == 0) {
      EXPECT_EQ(read_file(out() / "received.deb"), read_file(package()));
      EXPECT_EQ(read_file(out() / "installed"), step.deb_version + "\n");
    } else {
      EXPECT_NE(installer.stderr_text().find("update not installed: "), std::string::npos) << installer.stderr_text();
      EXPECT_NE(installer.stderr_text().find(step.message), std::string::npos) << installer.stderr_text();
    }
    if (step.status != 0 && step.tool == "apt-get") {
      EXPECT_FALSE(fs::exists(out() / "received.deb")) << "the package tool was started";
    }
    if (step.tight_limits) {
      // No file-size or CPU limit and no core files for the tools, and no signal
      // held back from them.
      EXPECT_EQ(read_file(out() / "apt-limits"), "unlimited\nunlimited\n0\n0000000000000000\n");
    }
    EXPECT_EQ(entries(work()), 0u) << "the privileged copy is left";
  }
}

// A step that ended without cleaning up left its folder; the next one removes it,
// and nothing else: no other name, no link, no folder a running step holds.
TEST_F(UpdateCycleTest, PrivilegedStepRemovesFoldersEarlierStepsLeft) {
  struct Entry {
    const char* name;
    bool removed;
  };
  const std::vector<Entry> table{
      {"qov-connect-install-Ab12Cd", true},
      {"qov-connect-install-Ab12C", false},
      {"qov-connect-install-Ab12Cde", false},
      {"qov-connect-update-Ab12Cd", false},
      {"qov-connect-install-Held00", false},
  };
  for (const auto& e : table) {
    fs::create_directories(work() / e.name);
    write_file(work() / e.name / "qov-connect.deb", "partial");
  }
  fs::create_symlink(out(), work() / "qov-connect-install-L1nk00");
  const UniqueFd held(open((work() / "qov-connect-install-Held00").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held && flock(held.get(), LOCK_EX) == 0);

  // A step that is refused at once clears them as well as one that installs.
  for (const auto& [version, status] : {std::pair{"0.2.0", 65}, std::pair{"0.4.0", 0}}) {
    SCOPED_TRACE(version);
    ASSERT_TRUE(build_deb(package(), "qov-connect", version));
    const std::string signature = keys_->sign(package(), "key", false, std::string("qov-connect ") + version);
    ChildOptions options;
    options.argv = {"/bin/sh", "-c", "exec \"$0\" --install-update \"$1\" \"$2\" < \"$3\"", QOV_UPDATE_DRIVER,
                    version, signature, package().string()};
    options.env = driver_environment(Case{.name = ""}, "https://127.0.0.1:1/app/updater.json");
    options.output_dir = dir_.path();
    ChildProcess installer(options);
    EXPECT_EQ(installer.exit_code(), status) << installer.stderr_text();
    for (const auto& e : table) EXPECT_EQ(fs::exists(work() / e.name), !e.removed) << e.name;
    EXPECT_TRUE(fs::is_symlink(work() / "qov-connect-install-L1nk00"));
  }
  EXPECT_TRUE(fs::exists(out() / "installed"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCycleTest,
    ::testing::Values(
        Case{.name = "NewerVersionIsInstalledAndRestarted"},
        Case{.name = "LegacySignatureAndTopLevelEntry", .sig = Sig::Legacy, .top_level = true},
        Case{.name = "PreReleaseOfNextPatchIsOffered", .version = "0.3.5-beta.1"},
        Case{.name = "EqualVersionIsNotAsked", .version = "0.3.4", .asked = false, .outcome = "no update"},
        Case{.name = "OlderVersionIsNotAsked", .version = "0.3.3", .asked = false, .outcome = "no update"},
        Case{.name = "PreReleaseOfRunningVersionIsNotAsked", .version = "0.3.4-beta.1", .asked = false,
             .outcome = "no update"},
        Case{.name = "DeclinedChangesNothing", .answer = "no", .outcome = "declined"},
        Case{.name = "TamperedPackage", .sig = Sig::TamperedPackage,
             .outcome = "install failed: the signature does not verify"},
        Case{.name = "OtherKeysSignature", .sig = Sig::OtherKey,
             .outcome = "install failed: the signature was made with another key", .fetched = false},
        Case{.name = "TamperedTrustedComment", .sig = Sig::TamperedComment,
             .outcome = "install failed: the trusted comment's signature does not verify", .fetched = false},
        Case{.name = "RollbackToAnOlderSignedRelease", .sig = Sig::Rollback,
             .outcome = "install failed: the signature is not for version 0.4.0", .fetched = false},
        Case{.name = "SignatureWithoutReleaseComment", .sig = Sig::FreeComment,
             .outcome = "install failed: the signature is not for version 0.4.0", .fetched = false},
        Case{.name = "DebianArchiveUnderThePlainEntry", .pkg = Pkg::OtherKind,
             .outcome = "install failed: the package is not an ELF program"},
        Case{.name = "PackageNotFound", .package_path = "/pkg/missing",
             .outcome = "install failed: cannot download the package: the server answered with HTTP status 404"},
        Case{.name = "DownloadCutHalfWay", .package_path = "/cut/package",
             .outcome = "install failed: cannot download the package"},
        Case{.name = "StalledDownloadIsCutOff", .package_path = "/stall/package", .low_speed_seconds = "2",
             .outcome = "install failed: cannot download the package (", .detail = "too slow"},
        Case{.name = "EndlessDownloadIsCapped", .package_path = "/endless/package", .max_package = "1048576",
             .outcome = "install failed: cannot download the package: it is larger than 1048576 bytes"},
        Case{.name = "UnreachableHost", .unreachable = true, .asked = false,
             .outcome = "check failed: cannot fetch the update manifest"},
        Case{.name = "NoEntryForThisPlatform", .platform = "linux-riscv32", .asked = false,
             .outcome = "check failed: the manifest has no entry for this platform"},
        Case{.name = "MalformedManifest", .raw_manifest = "{\"version\": \"0.4.0\", ", .asked = false,
             .outcome = "check failed: the manifest is not a JSON object"},
        Case{.name = "HugeManifest", .huge_manifest = true, .asked = false,
             .outcome = "check failed: cannot fetch the update manifest"},
        Case{.name = "SignatureNotBase64", .raw_signature = "not base64!", .outcome = "install failed: the signature is not base64"},
        Case{.name = "ManifestWithoutVersion", .raw_manifest = "{\"url\": \"https://127.0.0.1/x\"}", .asked = false,
             .outcome = "check failed: the manifest has no version"},
        Case{.name = "PlainHttpEndpointIsRefused", .plain_http = true, .asked = false,
             .outcome = "cannot build the updater"},
        // A shell installed from the Debian package.
        Case{.name = "DebNewerVersionIsInstalledAndRestarted", .kind = Kind::Deb},
        Case{.name = "DebLegacySignature", .kind = Kind::Deb, .sig = Sig::Legacy},
        Case{.name = "DebTamperedPackage", .kind = Kind::Deb, .sig = Sig::TamperedPackage,
             .outcome = "install failed: the signature does not verify"},
        Case{.name = "DebRollbackToAnOlderSignedRelease", .kind = Kind::Deb, .sig = Sig::Rollback,
             .outcome = "install failed: the signature is not for version 0.4.0", .fetched = false},
        Case{.name = "DebArchiveOfAnOlderVersionSignedAsNewer", .kind = Kind::Deb, .pkg = Pkg::DebOfOtherVersion,
             .outcome = "install failed: the Debian package's version is \"0.2.0\", not 0.4.0"},
        Case{.name = "DebArchiveOfAnotherPackage", .kind = Kind::Deb, .pkg = Pkg::DebOfOtherPackage,
             .outcome = "install failed: the Debian package is \"qov-other\""},
        Case{.name = "DebProgramFileUnderTheDebEntry", .kind = Kind::Deb, .pkg = Pkg::OtherKind,
             .outcome = "install failed: the package is not a Debian archive"},
        Case{.name = "DebStalledDownloadIsCutOff", .kind = Kind::Deb, .package_path = "/stall/package",
             .low_speed_seconds = "2", .outcome = "install failed: cannot download the package (", .detail = "too slow"},
        Case{.name = "DebEndlessDownloadIsCapped", .kind = Kind::Deb, .package_path = "/endless/package",
             .max_package = "1048576",
             .outcome = "install failed: cannot download the package: it is larger than 1048576 bytes"},
        Case{.name = "DebPreReleaseIsInstalledInItsDebianForm", .kind = Kind::Deb, .version = "0.3.5-beta.1",
             .deb_version = "0.3.5~beta.1"},
        Case{.name = "DebReleaseAfterItsPreRelease", .kind = Kind::Deb, .installed = "0.4.0~beta.1"},
        Case{.name = "DebArchiveWithDpkgsRevisionSeparator", .kind = Kind::Deb, .version = "0.3.5-beta.1",
             .deb_version = "0.3.5-beta.1",
             .outcome = "install failed: the Debian package's version is \"0.3.5-beta.1\", not 0.3.5~beta.1"},
        // A beta installed from a package that still carried the version's hyphen.
        Case{.name = "DebUpdateDpkgRanksBelowTheInstalledPackage", .kind = Kind::Deb, .installed = "0.4.0-beta.1",
             .asked = false,
             .outcome = "check failed: the update to 0.4.0 cannot be installed: dpkg does not rank 0.4.0 above the "
                        "installed qov-connect 0.4.0-beta.1"},
        Case{.name = "DebArchiveForAnotherArchitecture", .kind = Kind::Deb, .pkg = Pkg::DebOfOtherArchitecture,
             .outcome = "install failed: the Debian package is for the architecture \""},
        Case{.name = "DebToolThatInstallsNothing", .kind = Kind::Deb, .package_tool = "apt-get-noop",
             .outcome = "install failed: the privileged install step failed with status 67",
             .detail = "dpkg has qov-connect 0.3.4 installed, not 0.4.0"},
        Case{.name = "DebWriterRacingThePrivilegedStep", .kind = Kind::Deb, .pkexec = Pkexec::RacingWriter,
             .outcome = "install failed: the privileged install step failed with status 65",
             .detail = "the signature does not verify"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qov::test::update
