#include "lib/deep_links.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app_context.h"
#include "assets.h"
#include "lib/records.h"
#include "url.h"

namespace {

using qov::shell::deep_link_target;
using qov::shell::page_reached;
using qov::shell::PendingDeep;
using qov::shell::route_deep_links;

// No main window: there is no display in these tests.
std::shared_ptr<qov::platform::App> make_app() {
  auto app = std::make_shared<qov::platform::App>(qov::context::app_context(qov::context::embedded_asset_table()),
                                                  std::vector<std::string>{}, "key",
                                                  std::make_shared<qov::platform::StateRegistry>());
  app->manage(std::make_shared<qov::shell::LastStart>());
  app->manage(std::make_shared<PendingDeep>());
  return app;
}

qov::url::Url parse(const std::string& text) {
  auto url = qov::url::parse(text);
  if (!url) throw std::runtime_error("test URL does not parse: " + text);
  return *url;
}

std::vector<qov::url::Url> parse_all(const std::vector<std::string>& texts) {
  std::vector<qov::url::Url> urls;
  for (const auto& text : texts) urls.push_back(parse(text));
  return urls;
}

std::optional<std::string> pending(const qov::platform::App& app) { return app.state<PendingDeep>().url; }

class DeepLinks : public testing::Test {
 protected:
  // Test-only: the program never clears this flag; each test starts from "not reached".
  void SetUp() override { page_reached.store(false); }
};

TEST(DeepLinkTarget, MapsUsableLinksToTheSiteOrTheWebApplication) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"qov://site/news?id=3#top", "https://qov.example/news?id=3#top"},
      {"qov://site", "https://qov.example/"},
      {"qov://app", "https://app.qov.example/"},
      {"qov://app/", "https://app.qov.example/"},
      {"qov://app/inbox/42", "https://app.qov.example/inbox/42"},
      {"qov://oauth/anything?code=1&state=2", "https://app.qov.example/oauth.html?code=1&state=2"},
      {"qov://oauth", "https://app.qov.example/oauth.html"},
      {"qov://oauth/x#frag", "https://app.qov.example/oauth.html#frag"},
      {"qov://user:pw@app:8080/inbox", "https://app.qov.example/inbox"},
      {"QOV://site/a", "https://qov.example/a"},
      {"Qov://app/b", "https://app.qov.example/b"},
      {"qov://site/?#", "https://qov.example/?#"},
      {"qov://site/a b", "https://qov.example/a%20b"},
      {"qov://APP/x", std::nullopt},
      {"qov://App/x", std::nullopt},
      {"qov://SITE/x", std::nullopt},
      {"qov://foo/x", std::nullopt},
      {"qov:///x", std::nullopt},
      {"qov:app", std::nullopt},
      {"https://app.qov.example/", std::nullopt},
      {"qovx://app/", std::nullopt},
  };
  for (const auto& [link, expected] : cases) {
    EXPECT_EQ(deep_link_target(parse(link)), expected) << link;
  }
}

TEST_F(DeepLinks, TheFirstUsableLinkWins) {
  const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> cases = {
      {{"qov://foo/x", "qov://site/news"}, "https://qov.example/news"},
      {{"qov://app/one", "qov://site/two"}, "https://app.qov.example/one"},
      {{"https://qov.example/", "qov://APP/", "qov://oauth/?code=9"}, "https://app.qov.example/oauth.html?code=9"},
      {{"qov://foo/", "mailto:a@b"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [links, expected] : cases) {
    auto app = make_app();
    route_deep_links(*app, parse_all(links));
    EXPECT_EQ(pending(*app), expected) << (links.empty() ? "(none)" : links.front());
  }
}

TEST_F(DeepLinks, BeforeThePageIsReachedOnlyTheLatestLinkWaits) {
  auto app = make_app();
  route_deep_links(*app, parse_all({"qov://site/first"}));
  route_deep_links(*app, parse_all({"qov://app/second"}));
  EXPECT_EQ(pending(*app), "https://app.qov.example/second");
  // Nothing usable leaves the waiting link alone.
  route_deep_links(*app, parse_all({"qov://foo/third"}));
  EXPECT_EQ(pending(*app), "https://app.qov.example/second");
}

TEST_F(DeepLinks, WithoutAMainWindowLinksWaitEvenAfterThePageWasReached) {
  page_reached.store(true);
  auto app = make_app();
  route_deep_links(*app, parse_all({"qov://site/later"}));
  EXPECT_EQ(pending(*app), "https://qov.example/later");
}

TEST_F(DeepLinks, TheEventIsRoutedOnlyWhenEveryElementIsAUrl) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"(["qov://site/a"])", "https://qov.example/a"},
      {" [ \"qov://foo/x\" ,\n\t\"qov://site/b\" ] ", "https://qov.example/b"},
      {R"(["qov://app/c", "qov://site/d"])", "https://app.qov.example/c"},
      {R"(["https://qov.example/", "qov://oauth/?s=1"])", "https://app.qov.example/oauth.html?s=1"},
      {R"(["qov://site/a", "not a url"])", std::nullopt},
      {R"(["not a url", "qov://site/a"])", std::nullopt},
      {R"(["qov://site/a", 5])", std::nullopt},
      {R"(["qov://site/a", null])", std::nullopt},
      {R"(["qov://site/a"] x)", std::nullopt},
      {R"(["qov://site/a"],)", std::nullopt},
      {R"({"url": "qov://site/a"})", std::nullopt},
      {R"("qov://site/a")", std::nullopt},
      {R"([["qov://site/a"]])", std::nullopt},
      {R"([)", std::nullopt},
      {R"([])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [payload, expected] : cases) {
    auto app = make_app();
    qov::shell::on_deep_link_event(*app, qov::platform::Event{"deep-link://new-url", 1, payload});
    EXPECT_EQ(pending(*app), expected) << payload;
  }
}

}  // namespace
