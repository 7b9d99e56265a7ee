// How the running program was installed decides the manifest entry and the way the
// package is put in place.

#include <gtest/gtest.h>

#include "update/install.h"
#include "update/manifest.h"
#include "update/package_kind.h"
#include "update_fixture.h"

namespace qov::platform::update {
namespace {

TEST(InstallKindTest, FileOfAnInstalledDebianPackageIsDebKind) {
  ASSERT_TRUE(std::filesystem::exists("/var/lib/dpkg/status")) << "needs a Debian system";
  EXPECT_EQ(detect_install_kind("/usr/bin/dpkg-query"), InstallKind::Deb);
  test::update::TempDir dir;
  const auto program = dir.path() / "qov-connect";
  test::update::write_file(program, "#!/bin/sh\n", std::filesystem::perms::owner_all);
  EXPECT_EQ(detect_install_kind(program), InstallKind::File);
}

TEST(InstallKindTest, DebianPackageGoesThroughThisProgramsInstallModeAndPkexecUnlessRoot) {
  InstallTarget target{.kind = InstallKind::Deb, .program = "/usr/bin/qov-connect"};
  const ExpectedRelease release{.version = "0.4.0", .signature_text = "c2ln", .signature = {}};
  EXPECT_EQ(deb_install_command(target, release, false),
            (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/qov-connect", "--install-update", "0.4.0", "c2ln"}));
  EXPECT_EQ(deb_install_command(target, release, true).front(), "/usr/bin/qov-connect");
}

// What an ended process left of its downloads goes at the next start; nothing
// else, and nothing of another name, kind or owner.
TEST(InstallKindTest, StaleUpdateFilesOfTheProgramsOwnPatternAreRemoved) {
  test::update::TempDir dir;
  const auto folder = dir.path() / "bin";
  const auto downloads = dir.path() / "downloads";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(downloads);
  const InstallTarget target{.program = folder / "qov-connect", .download_base = downloads};
  struct Entry {
    std::filesystem::path path;
    bool folder;
    bool removed;
  };
  const std::vector<Entry> table{
      {folder / "qov-connect", false, false},
      {folder / ".qov-connect.update-a1B2c3", false, true},
      {folder / ".qov-connect.update-a1B2c", false, false},
      {folder / ".qov-connect.update-a1B2c3d", false, false},
      {folder / ".qov-connect.update-a1-2c3", false, false},
      {folder / ".other.update-a1B2c3", false, false},
      {folder / ".qov-connect.update-zzzzzz", true, false},
      {downloads / "qov-connect-update-Q9w8E7", true, true},
      {downloads / "qov-connect-update-Q9w8E", true, false},
      {downloads / "qov-connect-update-Q9w8E8", false, false},
      {downloads / "other-update-Q9w8E7", true, false},
  };
  for (const auto& e : table) {
    if (e.folder) {
      std::filesystem::create_directories(e.path);
      test::update::write_file(e.path / "qov-connect.deb", "partial");
    } else {
      test::update::write_file(e.path, "partial");
    }
  }
  // A link of the pattern is not followed, nor removed as a file.
  std::filesystem::create_symlink(dir.path(), downloads / "qov-connect-update-L1nk00");

  EXPECT_EQ(remove_stale_update_files(target), 2u);
  for (const auto& e : table) EXPECT_EQ(std::filesystem::exists(e.path), !e.removed) << e.path;
  EXPECT_TRUE(std::filesystem::is_symlink(downloads / "qov-connect-update-L1nk00"));
  EXPECT_TRUE(std::filesystem::exists(folder));
}

// The plain kind must be a program this machine can start: judged from its bytes.
TEST(InstallKindTest, OnlyAnElfProgramForThisMachinePassesAsAProgram) {
  test::update::TempDir dir;
  const std::string own = test::update::read_file("/proc/self/exe");
  ASSERT_GT(own.size(), 64u);
  std::string other_machine = own;
  other_machine[18] = static_cast<char>(other_machine[18] ^ 0x7F);  // e_machine
  std::string other_class = own;
  other_class[4] = own[4] == 2 ? 1 : 2;  // EI_CLASS
  std::string relocatable = own;
  relocatable[16] = 1;  // e_type ET_REL
  relocatable[17] = 0;
  struct Row {
    const char* name;
    std::string bytes;
    bool passes;
  };
  const std::vector<Row> table{
      {"this program", own, true},
      {"script", "#!/bin/sh\necho hi\n", false},
      {"Debian archive", "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n", false},
      {"other machine", other_machine, false},
      {"other class", other_class, false},
      {"object file", relocatable, false},
      {"shared library", test::update::read_file(QOV_UPDATE_SHARED_LIBRARY), false},
      {"cut header", own.substr(0, 12), false},
      {"empty", "", false},
  };
  for (const auto& row : table) {
    const auto file = dir.path() / "candidate";
    test::update::write_file(file, row.bytes);
    EXPECT_EQ(check_elf_file(file).has_value(), row.passes) << row.name;
  }
}

TEST(InstallKindTest, ManifestEntryOfTheKindComesBeforeThePlainOne) {
  const std::string plain = target_keys("")[0];
  ASSERT_TRUE(plain.starts_with("linux-"));
  EXPECT_EQ(target_keys("deb"), (std::vector<std::string>{plain + "-deb", plain}));

  const std::string manifest = R"({"version": "0.4.0", "url": "https://top/x", "signature": "t", "platforms": {")" +
                               plain + R"(": {"url": "https://plain/x", "signature": "p"}, ")" + plain +
                               R"(-deb": {"url": "https://deb/x", "signature": "d"}}})";
  auto deb = parse_manifest(manifest, target_keys("deb"));
  ASSERT_TRUE(deb) << deb.error();
  EXPECT_EQ(deb->url, "https://deb/x");
  auto file = parse_manifest(manifest, target_keys(""));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->url, "https://plain/x");
  EXPECT_EQ(file->signature, "p");
  EXPECT_EQ(file->version.to_string(), "0.4.0");
}

TEST(InstallKindTest, MalformedManifestsAreErrors) {
  const auto targets = target_keys("");
  const std::string key = targets[0];
  for (const std::string& bad : {
           std::string("[]"),
           std::string(R"({"version": 4, "url": "https://x/y", "signature": "s"})"),
           std::string(R"({"version": "4", "url": "https://x/y", "signature": "s"})"),
           std::string(R"({"version": "0.4.0", "url": "https://x/y"})"),
           std::string(R"({"version": "0.4.0", "signature": "s"})"),
           std::string(R"({"version": "0.4.0", "platforms": []})"),
           std::string(R"({"version": "0.4.0", "platforms": {")" + key + R"(": "x"}})"),
           std::string(R"({"version": "0.4.0", "platforms": {")" + key + R"(": {"url": 1, "signature": "s"}}})"),
           std::string(R"({"version": "0.4.0", "platforms": {}, "url": "https://x/y", "signature": "s"})"),
       }) {
    EXPECT_FALSE(parse_manifest(bad, targets)) << bad;
  }
}

TEST(InstallKindTest, UnwritableProgramFolderInstallsNothing) {
  test::update::TempDir dir;
  const auto folder = dir.path() / "bin";
  std::filesystem::create_directories(folder);
  const auto program = folder / "qov-connect";
  test::update::write_file(program, "old", std::filesystem::perms::owner_all);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (access(folder.c_str(), W_OK) == 0) GTEST_SKIP() << "running as root: every folder is writable";
  bool downloaded = false;
  DownloadGate gate;
  auto hold = gate.enter();
  auto result = download_verify_install({InstallKind::File, program}, [&](int) -> std::expected<void, std::string> {
    downloaded = true;
    return {};
  }, minisign::PublicKey{}, ExpectedRelease{}, gate, *hold);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("cannot write beside the program")) << result.error();
  EXPECT_FALSE(downloaded);
  EXPECT_EQ(test::update::read_file(program), "old");
}

}  // namespace
}  // namespace qov::platform::update
