// How the running program was installed decides the manifest entry and the way the
// package is put in place.

#include <gtest/gtest.h>

#include "update/install.h"
#include "update/manifest.h"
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

TEST(InstallKindTest, DebianPackageGoesThroughThePackageToolAndPkexecUnlessRoot) {
  EXPECT_EQ(deb_install_command("/tmp/d/qov-connect.deb", false),
            (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "--yes", "--allow-downgrades",
                                      "/tmp/d/qov-connect.deb"}));
  EXPECT_EQ(deb_install_command("/tmp/d/qov-connect.deb", true).front(), "/usr/bin/apt-get");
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
  auto result = download_verify_install({InstallKind::File, program}, [&](int) -> std::expected<void, std::string> {
    downloaded = true;
    return {};
  }, minisign::PublicKey{}, minisign::Signature{});
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("cannot write beside the program")) << result.error();
  EXPECT_FALSE(downloaded);
  EXPECT_EQ(test::update::read_file(program), "old");
}

}  // namespace
}  // namespace qov::platform::update
