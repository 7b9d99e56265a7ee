// Whole update cycles of a real application against a loopback HTTPS server, with
// keys and signatures made by the minisign tool: what is offered, what is asked,
// what gets installed, whether the companion is stopped and the program restarted.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "update/manifest.h"
#include "update_fixture.h"

namespace qov::test::update {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOldProgram = "#!/bin/sh\necho old program\n";

enum class Sig { Prehashed, Legacy, OtherKey, TamperedComment, TamperedPackage };

struct Case {
  const char* name;
  const char* version = "0.4.0";
  const char* answer = "yes";
  Sig sig = Sig::Prehashed;
  std::string package_path = "/pkg/program-new";  // under the server
  bool top_level = false;                          // url and signature without "platforms"
  const char* platform = nullptr;                  // another target key than this build's
  const char* raw_manifest = nullptr;              // served as it stands
  bool huge_manifest = false;                      // a valid manifest over the size limit
  const char* raw_signature = nullptr;             // the manifest's "signature" as it stands
  bool unreachable = false;                        // no server at the manifest's port
  bool plain_http = false;
  // Expected:
  bool asked = true;
  const char* outcome = "restarting";  // the outcome starts with this text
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

class UpdateCycleTest : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { keys_ = new UpdateKeys(); }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(keys_->ok()) << "could not make keys with openssl and minisign";
    fs::create_directories(www());
    fs::create_directories(app_dir());
    write_file(program(), kOldProgram, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    new_program_ = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir_.path() / "restarted.txt").string() + "'\n";
    write_file(www() / "program-new", new_program_);
  }

  fs::path www() const { return dir_.path() / "www"; }
  fs::path app_dir() const { return dir_.path() / "app"; }
  fs::path program() const { return app_dir() / "qov-connect"; }

  std::string signature(Sig sig) {
    const fs::path package = www() / "program-new";
    switch (sig) {
      case Sig::Prehashed:
        return keys_->sign(package);
      case Sig::Legacy:
        return keys_->sign(package, "key", true);
      case Sig::OtherKey:
        return keys_->sign(package, "other");
      case Sig::TamperedComment: {
        (void)keys_->sign(package);
        std::string text = read_file(package.string() + ".minisig");
        text.insert(text.find("\ntrusted comment: ") + 18, "0.4.0 ");
        return base64(text);
      }
      case Sig::TamperedPackage: {
        auto s = keys_->sign(package);
        write_file(package, new_program_ + "# one more line\n");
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
                                  {"signature", c.raw_signature ? std::string(c.raw_signature) : signature(c.sig)}};
    nlohmann::json manifest = {{"version", c.version},
                               {"notes", c.huge_manifest ? std::string(2 << 20, 'n') : std::string("test")},
                               {"pub_date", "2026-12-01T00:00:00Z"}};
    if (c.top_level) {
      manifest.update(entry);
    } else {
      const std::string key = c.platform ? c.platform : platform::update::target_keys("")[0];
      manifest["platforms"] = {{key, entry}, {"windows-x86_64", {{"url", base + "/pkg/none"}, {"signature", "x"}}}};
    }
    write_file(www() / "updater.json", manifest.dump());
  }

  DriverRun run_driver(const std::string& manifest_url, const std::string& answer) {
    ChildOptions options;
    options.argv = {QOV_UPDATE_DRIVER, "--an", "qov://open/x"};
    options.env = environment_with({{"QOV_TEST_MANIFEST", manifest_url},
                                    {"QOV_TEST_CA", keys_->ca_file().string()},
                                    {"QOV_TEST_PUBKEY", keys_->pubkey()},
                                    {"QOV_TEST_PROGRAM", program().string()},
                                    {"QOV_TEST_ANSWER", answer},
                                    {"XDG_DATA_HOME", (dir_.path() / "data").string()},
                                    {"XDG_CACHE_HOME", (dir_.path() / "cache").string()}});
    options.output_dir = dir_.path();
    ChildProcess driver(options);
    DriverRun run;
    run.exit_code = driver.exit_code();
    run.out = driver.stdout_text();
    if (const auto at = run.out.find("companion "); at != std::string::npos) {
      run.companion = std::stoi(run.out.substr(at + 10));
    }
    return run;
  }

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
  if (c.unreachable) {
    manifest_url = "https://127.0.0.1:" + std::to_string(unused_port()) + "/app/updater.json";
  } else {
    server.emplace(*keys_, www());
    ASSERT_TRUE(server->ok()) << "the HTTPS test server did not start";
    write_manifest(c, server->base());
    manifest_url = (c.plain_http ? "http://127.0.0.1:1" : server->base()) + "/app/updater.json";
  }

  const DriverRun run = run_driver(manifest_url, c.answer);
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
  EXPECT_NE(run.out.find(std::string("outcome ") + c.outcome), std::string::npos) << run.out;

  struct stat st {};
  ASSERT_EQ(stat(program().c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the program must stay executable";
  // Nothing but the program is left in its folder: no partial download.
  EXPECT_EQ(std::distance(fs::directory_iterator(app_dir()), fs::directory_iterator()), 1);

  const fs::path restarted = dir_.path() / "restarted.txt";
  if (std::string(c.outcome) == "restarting") {
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(read_file(program()), new_program_);
    EXPECT_EQ(st.st_mode & 0777, 0750u) << "the new program keeps the old one's mode";
    // The new program, started with this run's arguments after the old process ended.
    EXPECT_TRUE(wait_until([&] { return read_file(restarted) == "--an\nqov://open/x\n"; }))
        << "restarted with: " << read_file(restarted);
    const pid_t companion = run.companion;
    EXPECT_TRUE(wait_until([companion] { return process_gone(companion); })) << "the companion was not stopped";
  } else {
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(read_file(program()), kOldProgram);
    EXPECT_FALSE(fs::exists(restarted));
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
             .outcome = "install failed: the signature was made with another key"},
        Case{.name = "TamperedTrustedComment", .sig = Sig::TamperedComment,
             .outcome = "install failed: the trusted comment's signature does not verify"},
        Case{.name = "PackageNotFound", .package_path = "/pkg/missing",
             .outcome = "install failed: cannot download the package: the server answered with HTTP status 404"},
        Case{.name = "DownloadCutHalfWay", .package_path = "/cut/program-new",
             .outcome = "install failed: cannot download the package"},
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
             .outcome = "cannot build the updater"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qov::test::update
