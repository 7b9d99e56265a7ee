// The install script the shell ships, run with Node.js against a local HTTPS
// server whose certificate is made for the test.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "environment.h"
#include "helper/health_probe.h"
#include "helper/process_control.h"
#include "helper_test_support.h"

namespace {

namespace it = qov::install_test;

namespace fs = std::filesystem;
using qov::test::ChildOptions;
using qov::test::ChildProcess;
using qov::test::read_file;
using qov::test::write_file;

const fs::path kScript = fs::path(QOV_SOURCE_DIR) / "resources" / "helper-bootstrap.mjs";

// One run's exit code, -1 when it timed out or a signal ended it, and its full stdout and stderr.
struct ScriptRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Every path under root with what it is: a file's bytes, a link's target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are paths relative to root, so snapshots taken at different times compare directly; a
  // missing root gives an empty map.
  std::map<std::string, std::string> seen;
  if (!fs::exists(fs::symlink_status(root))) return seen;
  // The iterator does not descend through directory links by default, so a link is recorded by its
  // target rather than by what lies behind it; the link check comes first because is_directory
  // follows links.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      seen[name] = "link " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      seen[name] = "folder";
    } else {
      seen[name] = "file " + read_file(entry.path());
    }
  }
  return seen;
}

// Each test gets its own temporary folder, a self-signed certificate and a package server on a
// local port; installs go under data().
class BootstrapScript : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ChildOptions make_cert;
    make_cert.argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key().string(),
                      "-out", cert().string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                      "subjectAltName=IP:127.0.0.1"};
    make_cert.env = qov::test::environment_with({});
    make_cert.quiet_stderr = true;
    ChildProcess openssl(make_cert);
    ASSERT_EQ(openssl.exit_code(), 0) << "openssl could not make the test certificate";
    ChildOptions serve;
    serve.argv = {std::filesystem::path(qov::test::program_path("node")).string(), it::fixture("package-server.mjs").string(), key().string(),
                  cert().string()};
    // The server is given the absolute path the absolute-path escape package aims at, so the test
    // can check that nothing was written there.
    serve.env = qov::test::environment_with({{"ABSOLUTE_TARGET", absolute_target().string()}});
    serve.pipe_stdout = true;
    server_ = std::make_unique<ChildProcess>(serve);
    // The server's first stdout line announces its port: for "listening 43117", substr(10) skips
    // the ten characters of "listening " and leaves "43117".
    const auto line = server_->read_line();
    ASSERT_TRUE(line.has_value() && line->starts_with("listening ")) << "package server did not start";
    port_ = line->substr(10);
  }

  fs::path key() const { return dir_.path() / "key.pem"; }
  fs::path cert() const { return dir_.path() / "cert.pem"; }
  fs::path data() const { return dir_.path() / "data"; }
  // Where the shell looks for the companion with $XDG_DATA_HOME at data().
  fs::path root() const { return data() / "com.vantoria.connect" / "helper"; }
  fs::path absolute_target() const { return dir_.path() / "absolute-target.txt"; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + port_ + path; }

  // Runs the script as the shell does: the helper root and the package URL.
  ScriptRun run(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                std::chrono::milliseconds limit = qov::test::kWaitLimit) {
    // argv is node, the script, then the caller's arguments unchanged, so a test can pass too few
    // or malformed ones.
    std::vector<std::string> argv = {std::filesystem::path(qov::test::program_path("node")).string(), kScript.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto changes = env;
    // Each of the two certificate variables the caller does not set is added with no value, so a
    // run sees only the certificates the test chose; the trust test relies on this.
    for (const char* name : {"NODE_EXTRA_CA_CERTS", "SSL_CERT_FILE"}) {
      if (std::none_of(env.begin(), env.end(), [&](const auto& c) { return c.first == name; })) {
        changes.emplace_back(name, std::nullopt);
      }
    }
    ChildOptions options;
    options.argv = argv;
    options.env = qov::test::environment_with(changes);
    options.output_dir = dir_.path() / "out";
    ChildProcess script(options);
    ScriptRun result;
    const auto status = script.wait_for(limit);
    // A run that times out or ends by signal reports -1, which never equals the expected 0 or 1.
    result.exit_code = status && status->exited ? status->code : -1;
    result.out = script.stdout_text();
    result.err = script.stderr_text();
    return result;
  }

  ScriptRun install(const std::string& path, std::chrono::milliseconds limit = qov::test::kWaitLimit) {
    // The test certificate is given to Node as an extra CA, so the download is trusted without
    // SSL_CERT_FILE.
    return run({root().string(), url(path)}, {{"NODE_EXTRA_CA_CERTS", cert().string()}}, limit);
  }

  // An earlier install with a file of the companion's own beside it.
  void old_install() {
    // The old helper folder holds a file the package lacks, to show the folder is replaced whole,
    // while data/keep.txt must survive.
    write_file(root() / "helper" / "index.mjs", "// old companion\n");
    write_file(root() / "helper" / "old-only.js", "old\n");
    write_file(root() / "package.json", "{\"version\":\"1.0.0\"}\n");
    write_file(root() / "data" / "keep.txt", "the companion's own data\n");
    // This file lies beside the helper root, outside it; the refusal test checks its link count
    // stays 1, so no hard link to it was made.
    write_file(root().parent_path() / "outside-secret", "secret\n");
  }

  qov::test::TempDir dir_;
  std::unique_ptr<ChildProcess> server_;
  std::string port_;
};

// The package's size depends on the stand-in companion it carries.
const std::regex kProgress(
    "Đang tải gói QOV Helper…\n"
    "Đã tải gói \\([0-9]+ KB\\)\n"
    "Đang giải nén…\n"
    "Đang đặt QOV Helper vào thư mục của app…\n"
    "Đã cài QOV Helper\n");

TEST_F(BootstrapScript, InstallsThePackageWhereTheShellLooksForIt) {
  old_install();
  const ScriptRun result = install("/good.tgz");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(std::regex_match(result.out, kProgress)) << result.out;
  EXPECT_EQ(result.err, "");

  EXPECT_EQ(read_file(root() / "helper" / "index.mjs"), read_file(it::fixture("helper-standin.mjs")));
  EXPECT_FALSE(fs::exists(root() / "helper" / "old-only.js")) << "the older helper folder is replaced whole";
  EXPECT_EQ(read_file(root() / "package.json"), "{\"name\":\"qov-helper\",\"version\":\"2.0.0\"}\n");
  EXPECT_EQ(read_file(root() / "data" / "keep.txt"), "the companion's own data\n");
  const auto ffmpeg = root() / "node_modules" / "ffmpeg-static" / "ffmpeg";
  EXPECT_NE(fs::status(ffmpeg).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::read_symlink(root() / "helper" / "lib"), "../node_modules");
  EXPECT_TRUE(fs::exists(root() / "helper" / "lib" / "ffmpeg-static" / "ffmpeg"));
  struct stat copy {};
  ASSERT_EQ(stat((root() / "helper" / "package-copy.json").c_str(), &copy), 0);
  // A link count of 2 shows the package's hard link was made as a link inside the root, not as a
  // copy.
  EXPECT_EQ(copy.st_nlink, 2u);
  // A relative path of 132 characters, "helper/" plus 60 d's, a slash and 60 f's with ".txt", must
  // come through intact.
  EXPECT_EQ(read_file(root() / "helper" / std::string(60, 'd') / (std::string(60, 'f') + ".txt")), "long\n");

  // Nothing of the staging is left, and nothing beside the helper root changed.
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(root())) top.push_back(entry.path().filename().string());
  std::sort(top.begin(), top.end());
  // Only these four names may remain at the top, so no staging folder or partial download is left.
  EXPECT_EQ(top, (std::vector<std::string>{"data", "helper", "node_modules", "package.json"}));
  EXPECT_EQ(read_file(root().parent_path() / "outside-secret"), "secret\n");

  // What it placed is what the shell finds and starts.
  qov::test::ScopedEnv data_base("XDG_DATA_HOME", data().string());
  auto app = qov::test::make_helper_app();
  EXPECT_EQ(qov::helper::helper_root(*app), root());
  EXPECT_TRUE(qov::helper::helper_installed(*app));
  qov::helper::keep_helper_running = true;  // as every caller sets it before a start
  const auto started = qov::helper::start_helper(*app);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_TRUE(qov::test::wait_until([] { return qov::helper::probe_helper().has_value(); }));
  qov::helper::ChildHandle child;
  {
    // The child handle is copied out under the record's lock, and the process is killed and reaped
    // outside it so the started helper does not outlive the test.
    auto& proc = app->state<qov::helper::HelperProc>();
    std::lock_guard lock(proc.lock);
    ASSERT_TRUE(proc.child.has_value());
    child = *proc.child;
  }
  qov::test::kill_and_reap(child.pid);

  // A fresh root that does not exist yet.
  fs::remove_all(root());
  const ScriptRun fresh = install("/good.tgz");
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_TRUE(fs::exists(root() / "helper" / "index.mjs"));
}

TEST_F(BootstrapScript, TrustsTheSystemBundleAndNoOtherCertificate) {
  // Neither certificate variable is set, so the self-signed server is refused and no helper folder
  // appears.
  const ScriptRun untrusted = run({root().string(), url("/good.tgz")}, {});
  EXPECT_EQ(untrusted.exit_code, 1);
  EXPECT_EQ(untrusted.err, "Tải gói thất bại: self-signed certificate\n");
  EXPECT_FALSE(fs::exists(root() / "helper"));

  // With SSL_CERT_FILE at the test certificate the same download succeeds, so the script trusts
  // the bundle that variable names.
  const ScriptRun system = run({root().string(), url("/good.tgz")}, {{"SSL_CERT_FILE", cert().string()}});
  EXPECT_EQ(system.exit_code, 0) << system.err;
  EXPECT_TRUE(fs::exists(root() / "helper" / "index.mjs"));
}

TEST_F(BootstrapScript, RefusesBadPackagesAndKeepsTheOlderInstall) {
  const std::string unsafe = "Gói có mục không an toàn: ";
  // Each case names a package the server serves and the one stderr line the script must print for
  // it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/missing.tgz", "Tải gói thất bại: máy chủ trả về HTTP 404"},
      {"/truncated.tgz", "Gói bị hỏng: unexpected end of file"},
      {"/not-gzip.tgz", "Gói bị hỏng: incorrect header check"},
      {"/cut-short.tgz", "Tải gói thất bại: kết nối bị ngắt giữa chừng"},
      {"/no-entry.tgz", "Gói không có helper/index.mjs"},
      {"/escape-dotdot.tgz", unsafe + "../outside.txt (có thành phần ..)"},
      {"/escape-absolute.tgz", unsafe + absolute_target().string() + " (đường dẫn tuyệt đối)"},
      {"/escape-symlink.tgz", unsafe + "helper/out (liên kết trỏ ra ngoài thư mục)"},
      {"/escape-symlink-abs.tgz", unsafe + "etc (liên kết trỏ ra ngoài thư mục)"},
      {"/escape-symlink-chain.tgz", unsafe + "b (liên kết trỏ ra ngoài thư mục)"},
      {"/escape-through-link.tgz", unsafe + "up/outside.txt (nằm sau một liên kết)"},
      {"/escape-hardlink.tgz", unsafe + "helper/secret (liên kết cứng trỏ ra ngoài thư mục)"},
      {"/escape-hardlink-link.tgz", unsafe + "stolen (liên kết cứng trỏ ra ngoài thư mục)"},
      {"/device.tgz", unsafe + "tty (loại mục không hỗ trợ)"},
  };
  old_install();
  const auto before = snapshot(dir_.path() / "data");
  for (const auto& [path, reason] : cases) {
    const ScriptRun result = install(path);
    EXPECT_EQ(result.exit_code, 1) << path;
    EXPECT_EQ(result.err, reason + "\n") << path;
    EXPECT_TRUE(result.out.starts_with("Đang tải gói QOV Helper…\n")) << path;
    EXPECT_EQ(result.out.find("Đã cài"), std::string::npos) << path;
    // The whole data folder, old install included, must match its snapshot after every refusal.
    EXPECT_EQ(snapshot(dir_.path() / "data"), before) << path << ": the older install or its folder changed";
    EXPECT_FALSE(fs::exists(absolute_target())) << path;
    EXPECT_FALSE(fs::exists(dir_.path() / "outside")) << path;
    struct stat secret {};
    ASSERT_EQ(stat((root().parent_path() / "outside-secret").c_str(), &secret), 0);
    EXPECT_EQ(secret.st_nlink, 1u) << path;
  }
}

// Sets this process's umask, which the script inherits; the old one comes back.
class ScopedUmask {
 public:
  // umask returns the previous mask, which the destructor puts back; copying is deleted so the old
  // mask is restored exactly once.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // Only permission bits, with setuid, setgid and sticky, are kept; a failed stat gives 0, which
  // matches no expected mode.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(BootstrapScript, ModesFollowTheUmaskAndNeverLetOthersWrite) {
  struct Case {
    mode_t umask;
    mode_t folder;  // entries 0777 and 0775, and the helper root it makes
    mode_t file;    // entries 0666 and 0664
    mode_t program; // an entry 0777
  };
  // Each mode is the package's mode with the umask applied, and group and others never write: with
  // umask 0027 a 0777 folder becomes 0750, and with umask 0000 it still becomes 0755, not 0777.
  const std::vector<Case> cases = {
      {0000, 0755, 0644, 0755},
      {0002, 0755, 0644, 0755},
      {0027, 0750, 0640, 0750},
      {0077, 0700, 0600, 0700},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty data folder so the helper root itself is made under that
    // case's umask.
    fs::remove_all(data());
    ScriptRun result;
    {
      // The umask is process-wide and the script inherits it at launch; the block restores the old
      // one before the asserts run.
      ScopedUmask mask(c.umask);
      result = install("/modes.tgz");
    }
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(mode_of(root()), c.folder) << std::oct << c.umask;
    EXPECT_EQ(mode_of(root() / "helper"), c.folder) << std::oct << c.umask;
    EXPECT_EQ(mode_of(root() / "shared"), c.folder) << std::oct << c.umask;
    EXPECT_EQ(mode_of(root() / "helper" / "index.mjs"), c.file) << std::oct << c.umask;
    EXPECT_EQ(mode_of(root() / "shared" / "notes.txt"), c.file) << std::oct << c.umask;
    EXPECT_EQ(mode_of(root() / "helper" / "tool"), c.program) << std::oct << c.umask;
  }
}

TEST_F(BootstrapScript, TheNumberOfEntriesIsCapped) {
  old_install();
  const auto before = snapshot(dir_.path() / "data");
  // Ten thousand entries take seconds to place, more under load.
  constexpr std::chrono::seconds kLimit(100);
  // The over-cap package is refused with the older install untouched, while the at-cap package
  // installs, so only going beyond the cap fails.
  const ScriptRun over = install("/over-cap.tgz", kLimit);
  EXPECT_EQ(over.exit_code, 1);
  EXPECT_EQ(over.err, "Gói có quá nhiều mục (hơn 10000)\n");
  EXPECT_EQ(snapshot(dir_.path() / "data"), before) << "the older install or its folder changed";

  const ScriptRun at_cap = install("/at-cap.tgz", kLimit);
  EXPECT_EQ(at_cap.exit_code, 0) << at_cap.err;
  EXPECT_TRUE(fs::is_directory(root() / "many"));
}

// One byte a second restarts an idle timeout each time; the download would take
// hours. It is given up after the low-speed window, and nothing of it stays.
TEST_F(BootstrapScript, ATricklingDownloadIsGivenUp) {
  old_install();
  const auto before = snapshot(dir_.path() / "data");
  // The download fails after its low-speed window, within the 100-second limit; stdout shows only
  // the first progress line, so nothing was unpacked.
  const ScriptRun result = install("/trickle.tgz", std::chrono::seconds(100));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Tải gói thất bại: tải quá chậm (dưới 1 KB trong 30 giây)\n");
  EXPECT_EQ(result.out, "Đang tải gói QOV Helper…\n");
  EXPECT_EQ(snapshot(dir_.path() / "data"), before) << "the older install changed or the download stayed";
}

TEST_F(BootstrapScript, RefusesWrongArguments) {
  // Each case is an argument list and the one line the script prints for it: too few arguments, a
  // plain http URL, and text that is no URL.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "Cách dùng: node helper-bootstrap.mjs <thư mục QOV Helper> <địa chỉ gói>"},
      {{root().string()}, "Cách dùng: node helper-bootstrap.mjs <thư mục QOV Helper> <địa chỉ gói>"},
      {{root().string(), "http://127.0.0.1:" + port_ + "/good.tgz"},
       "Gói chỉ được tải qua https: http://127.0.0.1:" + port_ + "/good.tgz"},
      {{root().string(), "not a url"}, "Địa chỉ gói không hợp lệ: not a url"},
  };
  for (const auto& [args, reason] : cases) {
    const ScriptRun result = run(args, {{"NODE_EXTRA_CA_CERTS", cert().string()}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, reason + "\n");
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(fs::exists(root()));
}

}  // namespace
