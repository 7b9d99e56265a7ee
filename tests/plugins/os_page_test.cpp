// Operating-system facts asked from a page, and the locale conversion.

#include <sys/utsname.h>

#include "plugin_page.h"
#include "plugins/os_info.h"

namespace qov::test {
namespace {

using nlohmann::json;

TEST(OsPageTest, FactsComeFromTheSystem) {
  IsolatedHome home;
  setenv("LC_ALL", "vi_VN.UTF-8", 1);
  auto page = plugin_page(kPlainPage);
  ASSERT_TRUE(page->wait_loaded());
  utsname system{};
  ASSERT_EQ(uname(&system), 0);

  const json answer = page->run(R"(
    const os = window.__QOV_SHELL__.os;
    return {arch: await os.arch(), exe: await os.exeExtension(), family: await os.family(),
            locale: await os.locale(), type: await os.type(), platform: await os.platform(),
            version: await os.version()};)");
  const std::string machine = system.machine;
  // The usual names are the kernel's own for these two.
  if (machine == "x86_64" || machine == "aarch64") {
    EXPECT_EQ(answer["arch"], machine);
  }
  EXPECT_EQ(answer["arch"], platform::os_info::arch());
  EXPECT_EQ(answer["exe"], "");
  EXPECT_EQ(answer["family"], "unix");
  EXPECT_EQ(answer["locale"], "vi-VN");
  EXPECT_EQ(answer["type"], "linux");
  EXPECT_EQ(answer["platform"], "linux");
  EXPECT_EQ(answer["version"], system.release);
}

TEST(OsPageTest, HostnameIsNotGrantedToPages) {
  IsolatedHome home;
  auto page = plugin_page(kPlainPage);
  ASSERT_TRUE(page->wait_loaded());
  EXPECT_EQ(page->invoke("plugin:os|hostname"), json({{"rejected", "Command plugin:os|hostname not allowed by ACL"}}));
}

TEST(OsInfoTest, LocaleNamesBecomeLanguageTags) {
  struct Case {
    const char* posix;
    std::optional<std::string> tag;
  };
  for (const Case& c : {Case{"vi_VN.UTF-8", "vi-VN"}, Case{"en_US", "en-US"}, Case{"de_DE@euro", "de-DE"},
                        Case{"fr", "fr"}, Case{"es_419.UTF-8", "es-419"}, Case{"C", std::nullopt},
                        Case{"C.UTF-8", std::nullopt}, Case{"POSIX", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(platform::os_info::bcp47_from_posix_locale(c.posix), c.tag) << c.posix;
  }
}

TEST(OsInfoTest, LocaleFollowsTheEnvironmentsOrder) {
  unsetenv("LC_ALL");
  setenv("LC_MESSAGES", "vi_VN.UTF-8", 1);
  setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(platform::os_info::locale(), "vi-VN");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(platform::os_info::locale(), "en-US");
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(platform::os_info::locale(), std::nullopt);
}

}  // namespace
}  // namespace qov::test
