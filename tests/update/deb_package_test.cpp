// The Debian package built from this build tree: its files, its desktop entry and
// its declared dependencies. Installing it for real is a manual step (README).

#include <gtest/gtest.h>

#include "config.h"
#include "update/debian_version.h"
#include "update_fixture.h"

namespace qov::test::update {
namespace {

TEST(DebPackageTest, HoldsProgramResourcesIconsAndLinkHandler) {
  TempDir out;
  ASSERT_TRUE(run_program({"cpack", "-G", "DEB", "--config", QOV_BINARY_DIR "/CPackConfig.cmake", "-B",
                           out.path().string()},
                          std::chrono::minutes(4)))
      << "cpack failed";
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(out.path())) {
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << "no .deb was made";
  EXPECT_TRUE(deb.filename().string().starts_with("qov-connect_0.3.4_")) << deb;

  const auto listing = program_output({"dpkg-deb", "--contents", deb.string()});
  ASSERT_TRUE(listing);
  for (const char* path : {"./usr/bin/qov-connect", "./usr/share/applications/com.vantoria.connect.desktop",
                           "./usr/lib/com.vantoria.connect/resources/",
                           "./usr/share/icons/hicolor/32x32/apps/com.vantoria.connect.png",
                           "./usr/share/icons/hicolor/128x128/apps/com.vantoria.connect.png",
                           "./usr/share/icons/hicolor/256x256/apps/com.vantoria.connect.png"}) {
    EXPECT_NE(listing->find(std::string(path) + "\n"), std::string::npos) << path << " missing in\n" << *listing;
  }
  EXPECT_NE(listing->find("-rwxr-xr-x root/root"), std::string::npos) << *listing;
  EXPECT_EQ(listing->find("README.md"), std::string::npos) << *listing;
  EXPECT_EQ(listing->find("/usr/local"), std::string::npos) << *listing;

  // The program's version, in the form dpkg ranks as the updater does.
  const auto version = program_output({"dpkg-deb", "--field", deb.string(), "Version"});
  const auto program_version = platform::semver::parse(config::kVersion);
  ASSERT_TRUE(version && program_version);
  EXPECT_EQ(*version, platform::update::debian_version(*program_version) + "\n");

  const auto depends = program_output({"dpkg-deb", "--field", deb.string(), "Depends"});
  ASSERT_TRUE(depends);
  for (const char* package : {"nodejs", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl3-gnutls", "libsodium23"}) {
    EXPECT_NE(depends->find(package), std::string::npos) << package << " not in " << *depends;
  }

  const auto recommends = program_output({"dpkg-deb", "--field", deb.string(), "Recommends"});
  ASSERT_TRUE(recommends);
  EXPECT_NE(recommends->find("pkexec"), std::string::npos) << *recommends;
  // The scripts that refresh the desktop's link handlers and icons on install and removal.
  const auto info = program_output({"dpkg-deb", "--info", deb.string()});
  ASSERT_TRUE(info);
  EXPECT_NE(info->find(" postinst "), std::string::npos) << *info;
  EXPECT_NE(info->find(" postrm "), std::string::npos) << *info;

  const fs::path root = out.path() / "root";
  ASSERT_TRUE(run_program({"dpkg-deb", "--extract", deb.string(), root.string()}));
  const std::string entry = read_file(root / "usr/share/applications/com.vantoria.connect.desktop");
  EXPECT_NE(entry.find("\nExec=/usr/bin/qov-connect %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/qov;\n"), std::string::npos) << entry;
  EXPECT_TRUE(run_program({"desktop-file-validate", (root / "usr/share/applications/com.vantoria.connect.desktop").string()}) ||
              !fs::exists("/usr/bin/desktop-file-validate"));
}

}  // namespace
}  // namespace qov::test::update
