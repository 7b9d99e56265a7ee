#include "lib/navigation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app_context.h"
#include "assets.h"
#include "config.h"
#include "lib/records.h"
#include "plugins/opener.h"
#include "temp_dir.h"
#include "url.h"

namespace {

namespace fs = std::filesystem;
using qov::shell::on_navigation;
using qov::shell::page_reached;
using qov::shell::start_url;

const std::string kSite(qov::config::kSiteBaseUrl);
const std::string kApp(qov::config::kAppBaseUrl);

using qov::test::TempDir;

std::shared_ptr<qov::platform::App> make_app(std::optional<fs::path> last_start) {
  auto app = std::make_shared<qov::platform::App>(qov::context::app_context(qov::context::embedded_asset_table()),
                                                  std::vector<std::string>{}, "key",
                                                  std::make_shared<qov::platform::StateRegistry>());
  app->manage(std::make_shared<qov::shell::LastStart>(qov::shell::LastStart{std::move(last_start)}));
  app->manage(std::make_shared<qov::shell::PendingDeep>());
  return app;
}

qov::url::Url parse(const std::string& text) {
  auto url = qov::url::parse(text);
  if (!url) throw std::runtime_error("test URL does not parse: " + text);
  return *url;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The guard with an opener that only records what it was given; each navigation
// comes from the user (unprompted ones have their own test).
struct Guard {
  std::shared_ptr<qov::platform::App> app;
  std::vector<std::string> opened;
  bool operator()(const std::string& text) {
    qov::shell::RefusedUrlHandOver refused([this](const std::string& url) { opened.push_back(url); });
    return on_navigation(*app, parse(text), /*user_gesture=*/true, refused);
  }
};

class Navigation : public testing::Test {
 protected:
  // Test-only: the program never clears this flag; each test starts from "not reached".
  void SetUp() override { page_reached.store(false); }

  TempDir dir_;
  fs::path file_ = dir_.path() / "data" / "com.vantoria.connect" / "last-start.txt";
};

struct GuardCase {
  std::string url;
  bool allowed;
  bool reached;
  std::optional<std::string> written;  // the file afterwards; nullopt: not created
  bool opened = false;                 // handed to the system's opener
};

TEST_F(Navigation, AllowsTheShellsPagesAndTheSiteAndHandsWhatTheOpenerMayOpenToTheSystem) {
  const std::vector<GuardCase> cases = {
      {"https://qov.example/", true, true, "site"},
      {"https://qov.example:8443/pricing", true, true, "site"},
      {"https://user:secret@qov.example/", true, true, "site"},
      {"https://www.qov.example/blog", true, true, "site"},
      {"https://app.qov.example/", true, true, "app"},
      {"HTTPS://APP.QOV.EXAMPLE/Inbox", true, true, "app"},
      {"https://docs.qov.example/", true, true, std::nullopt},
      {"https://a.b.c.qov.example/x", true, true, std::nullopt},
      {"https://www.app.qov.example/", true, true, std::nullopt},
      {"https://.qov.example/", true, true, std::nullopt},
      {"about:blank", true, true, std::nullopt},
      {"data:text/html,hello", true, true, std::nullopt},
      {"blob:https://qov.example/5d1c", true, true, std::nullopt},
      {"qov-app://localhost/index.html", true, false, std::nullopt},
      // Nothing of the shell is served over http: whoever listens there is refused,
      // and the address is not handed on either.
      {"http://qov-app.localhost/index.html", false, false, std::nullopt},
      {"http://qov-app.localhost:8080/index.html", false, false, std::nullopt},
      {"HTTP://QOV-APP.LOCALHOST:1/", false, false, std::nullopt},
      {"https://xqov.example/", false, false, std::nullopt, true},
      {"https://qov.example./", false, false, std::nullopt, true},
      {"https://qov.example../", false, false, std::nullopt, true},
      {"https://qov.example.evil.test/", false, false, std::nullopt, true},
      {"http://qov.example/", false, false, std::nullopt, true},
      {"http://app.qov.example/", false, false, std::nullopt, true},
      {"http://localhost/", false, false, std::nullopt, true},
      {"https://qov-app.localhost/index.html", false, false, std::nullopt, true},
      {"mailto:support@qov.example", false, false, std::nullopt, true},
      {"tel:+84281234567", false, false, std::nullopt, true},
      {"file:///etc/passwd", false, false, std::nullopt},
      {"ftp://qov.example/", false, false, std::nullopt},
      {"qov://app/inbox", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    page_reached.store(false);
    std::error_code ignored;
    fs::remove_all(dir_.path() / "data", ignored);
    Guard guard{make_app(file_), {}};

    EXPECT_EQ(guard(c.url), c.allowed);
    if (c.opened) {
      EXPECT_EQ(guard.opened, std::vector<std::string>{parse(c.url).href()});
    } else {
      EXPECT_TRUE(guard.opened.empty());
    }
    EXPECT_EQ(page_reached.load(), c.reached);
    EXPECT_EQ(read_file(file_), c.written);
  }
}

TEST_F(Navigation, RefusedUrlsReachTheOpenerAsTheirFullText) {
  Guard guard{make_app(file_), {}};
  EXPECT_FALSE(guard("mailto:support@qov.example?subject=Hi"));
  EXPECT_FALSE(guard("tel:+84281234567"));
  EXPECT_FALSE(guard("https://other.test:444/a?b=1#c"));
  EXPECT_EQ(guard.opened, (std::vector<std::string>{"mailto:support@qov.example?subject=Hi", "tel:+84281234567",
                                                    "https://other.test:444/a?b=1#c"}));
}

// Only what the opener itself may open leaves the shell; the scheme is read from
// the parsed URL, so letter case and white space change nothing.
TEST_F(Navigation, OnlyWebMailAndPhoneAddressesReachTheOpener) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://other.test/", true},
      {"HTTPS://OTHER.TEST/", true},
      {"http://other.test:8080/x", true},
      {" \thttps://other.test/", true},
      {"mailto:someone@other.test", true},
      {"MAILTO:someone@other.test", true},
      {"tel:+84281234567", true},
      {"file:///home/user/.ssh/id_ed25519", false},
      {"FILE:///etc/passwd", false},
      {" file:///etc/passwd", false},
      {"fi\tle:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"java\nscript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"steam://run/440", false},
      {"ms-settings:privacy", false},
      {"sms:+84281234567", false},
      {"ftp://other.test/", false},
      {"ssh://other.test/", false},
      {"https+x://other.test/", false},
      {"tel+x:1", false},
      {"qov://app/inbox", false},
      {"qov-ipc://localhost/start_url", false},
  };
  for (const auto& [text, opened] : cases) {
    SCOPED_TRACE(text);
    const auto url = parse(text);
    EXPECT_EQ(qov::platform::opener_scope_allows(url), opened);
    Guard guard{make_app(file_), {}};
    EXPECT_FALSE(guard(text));
    EXPECT_EQ(guard.opened.size(), opened ? 1U : 0U);
  }
}

// The engine's rule list stops exactly the http and https documents the guard
// refuses, judged on the URL as the engine writes it.
TEST_F(Navigation, TheDocumentRuleListBlocksWhatTheGuardRefuses) {
  const auto rules = nlohmann::json::parse(qov::shell::refused_document_rules());
  ASSERT_EQ(rules.size(), 2U);
  EXPECT_EQ(rules[0]["action"]["type"], "block");
  EXPECT_EQ(rules[1]["action"]["type"], "ignore-previous-rules");
  for (const auto& rule : rules) EXPECT_EQ(rule["trigger"]["resource-type"], nlohmann::json::array({"document"}));
  // The engine matches without regard to case unless told otherwise.
  const std::regex block(rules[0]["trigger"]["url-filter"].get<std::string>(), std::regex::icase);
  const std::regex let_through(rules[1]["trigger"]["url-filter"].get<std::string>(), std::regex::icase);
  for (const std::string text : {
           "https://qov.example/", "https://qov.example:8443/x", "https://user:secret@qov.example/",
           "https://www.qov.example/blog", "https://app.qov.example/?q=1", "https://a.b.c.qov.example/#x",
           "https://qov.example.evil.test/", "https://xqov.example/", "https://qov.example./",
           "https://qovXexample/", "https://qov.example@evil.test/", "https://evil.test/qov.example/",
           "https://evil.test/?https://qov.example/", "http://qov.example/", "http://app.qov.example/",
           "http://qov-app.localhost:4999/index.html", "https://qov-app.localhost/", "http://localhost/",
           "https://outside.test/frame.html", "HTTPS://APP.QOV.EXAMPLE/"}) {
    SCOPED_TRACE(text);
    const std::string href = parse(text).href();
    const bool blocked = std::regex_search(href, block) && !std::regex_search(href, let_through);
    EXPECT_EQ(blocked, !qov::shell::navigation_allowed(parse(text)));
  }
}

// A page's request for a new window goes through the same guard ("data:" is
// allowed there, so nothing is opened; the window itself is never created).
TEST_F(Navigation, DataUrlsAreAllowedAndNeverHandedOn) {
  Guard guard{make_app(file_), {}};
  EXPECT_TRUE(guard("data:text/html,<script>alert(1)</script>"));
  EXPECT_TRUE(guard.opened.empty());
}

TEST_F(Navigation, EmbeddedPagesLeaveTheFlagClearUntilTheFirstRemotePage) {
  Guard guard{make_app(file_), {}};
  EXPECT_TRUE(guard("qov-app://localhost/index.html"));
  EXPECT_FALSE(guard("http://qov-app.localhost/index.html"));
  EXPECT_FALSE(page_reached.load());
  EXPECT_TRUE(guard("https://qov.example/"));
  EXPECT_TRUE(page_reached.load());
  // Going back to the boot page does not clear it.
  EXPECT_TRUE(guard("qov-app://localhost/index.html"));
  EXPECT_TRUE(page_reached.load());
}

TEST_F(Navigation, WritesTheWordWithTheUmaskAndOnlyWhenItChanges) {
  const mode_t old_mask = ::umask(027);
  Guard guard{make_app(file_), {}};
  EXPECT_TRUE(guard("https://app.qov.example/"));
  ::umask(old_mask);
  EXPECT_EQ(read_file(file_), "app");
  EXPECT_EQ(fs::status(file_).permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(file_.parent_path()).permissions(), fs::perms(0750));

  // An old time stamp shows whether the second navigation wrote the file.
  const std::array<timespec, 2> old_times{timespec{1000, 0}, timespec{1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), old_times.data(), 0), 0);
  EXPECT_TRUE(guard("https://app.qov.example/settings"));
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);

  EXPECT_TRUE(guard("https://www.qov.example/"));
  EXPECT_EQ(read_file(file_), "site");
  EXPECT_TRUE(guard("https://app.qov.example/"));
  EXPECT_EQ(read_file(file_), "app");
}

TEST_F(Navigation, AWordWithANewlineSelectsTheSiteAndIsRewritten) {
  write_file(file_, "app\n");
  Guard guard{make_app(file_), {}};
  EXPECT_EQ(start_url(*guard.app), kSite);
  EXPECT_TRUE(guard("https://app.qov.example/"));
  EXPECT_EQ(read_file(file_), "app");
  EXPECT_EQ(start_url(*guard.app), kApp);
}

TEST_F(Navigation, StartUrlFollowsTheFileExactly) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, kSite}, {"app", kApp},  {"site", kSite}, {"", kSite},     {"app\n", kSite},
      {" app", kSite},       {"APP", kSite}, {"ap", kSite},   {std::string("app\0", 4), kSite}, {"\xff\xfe", kSite},
  };
  for (const auto& [content, expected] : cases) {
    SCOPED_TRACE(content.value_or("(missing)"));
    std::error_code ignored;
    fs::remove(file_, ignored);
    if (content) write_file(file_, *content);
    EXPECT_EQ(start_url(*make_app(file_)), expected);
  }
}

TEST_F(Navigation, WithoutADataDirectoryTheSiteIsTheStartAndNothingIsWritten) {
  Guard guard{make_app(std::nullopt), {}};
  EXPECT_EQ(start_url(*guard.app), kSite);
  EXPECT_TRUE(guard("https://app.qov.example/"));
  EXPECT_TRUE(page_reached.load());
  EXPECT_TRUE(guard.opened.empty());
  EXPECT_EQ(start_url(*guard.app), kSite);
}

TEST_F(Navigation, FileErrorsNeverStopTheNavigation) {
  // The file's place is taken by a folder: it can be neither read nor written.
  fs::create_directories(file_);
  Guard guard{make_app(file_), {}};
  EXPECT_EQ(start_url(*guard.app), kSite);
  EXPECT_TRUE(guard("https://app.qov.example/"));
  EXPECT_TRUE(fs::is_directory(file_));

  // The parent folder cannot be created: a file stands where it belongs.
  const fs::path blocked = dir_.path() / "plain-file" / "last-start.txt";
  write_file(dir_.path() / "plain-file", "x");
  Guard blocked_guard{make_app(blocked), {}};
  EXPECT_TRUE(blocked_guard("https://qov.example/"));
  EXPECT_EQ(read_file(dir_.path() / "plain-file"), "x");
}

TEST_F(Navigation, AWaitingDeepLinkIsHandedOutOnce) {
  write_file(file_, "app");
  auto app = make_app(file_);
  app->state<qov::shell::PendingDeep>().url = "https://qov.example/news?id=3#top";
  EXPECT_EQ(start_url(*app), "https://qov.example/news?id=3#top");
  EXPECT_EQ(start_url(*app), kApp);
  EXPECT_FALSE(app->state<qov::shell::PendingDeep>().url.has_value());
}

TEST(NavigationDeathTest, LookingUpUnregisteredRecordsIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto app = std::make_shared<qov::platform::App>(qov::context::app_context(qov::context::embedded_asset_table()),
                                                  std::vector<std::string>{}, "key",
                                                  std::make_shared<qov::platform::StateRegistry>());
  EXPECT_DEATH((void)qov::shell::last_start_path(*app),
               "state\\(\\) called before manage\\(\\) for qov_connect_lib::LastStart");
  EXPECT_DEATH((void)start_url(*app), "state\\(\\) called before manage\\(\\) for qov_connect_lib::PendingDeep");
}

struct HandOverStep {
  std::chrono::milliseconds at;
  bool user_gesture;
  bool handed_over;
};

// What the user asks for always reaches the system; what a page asks for by itself
// reaches it once per interval, counted from the last one handed over, and the
// rest is dropped. Every refused navigation is cancelled all the same.
TEST_F(Navigation, UnpromptedRefusedUrlsAreHandedOnAtABoundedRate) {
  using namespace std::chrono_literals;
  ASSERT_EQ(qov::shell::RefusedUrlHandOver::kUnpromptedInterval, 3s);
  const std::vector<HandOverStep> steps = {
      {0ms, false, true},      {0ms, false, false},     {10ms, true, true},     {20ms, true, true},
      {2000ms, false, false},  {2999ms, false, false},  {3000ms, false, true},  {3001ms, true, true},
      {3500ms, false, false},  {5999ms, false, false},  {6000ms, false, true},  {60000ms, false, true},
      {60001ms, false, false}, {60002ms, true, true},
  };
  auto app = make_app(file_);
  std::vector<std::string> opened;
  const auto start = qov::shell::RefusedUrlHandOver::Clock::now();
  auto now = start;
  qov::shell::RefusedUrlHandOver refused([&](const std::string& url) { opened.push_back(url); }, [&] { return now; });
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    now = start + steps[i].at;
    const std::string url = "https://outside.test/" + std::to_string(i);
    EXPECT_FALSE(on_navigation(*app, parse(url), steps[i].user_gesture, refused)) << i;
    if (steps[i].handed_over) expected.push_back(url);
    EXPECT_EQ(opened, expected) << "step " << i;
  }
  // What the opener may not open is not handed on, and uses up nothing.
  now += 1h;
  EXPECT_FALSE(on_navigation(*app, parse("file:///etc/passwd"), false, refused));
  EXPECT_FALSE(on_navigation(*app, parse("mailto:a@outside.test"), false, refused));
  expected.push_back("mailto:a@outside.test");
  EXPECT_EQ(opened, expected);
  EXPECT_FALSE(page_reached.load());
}

}  // namespace
