#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acl.h"
#include "config.h"

namespace qov::context {
namespace {

const std::string kLocal = "qov-app://localhost";
const std::string kIpc = "qov-ipc://localhost";
const std::string kSite = "https://" + std::string(config::kSiteDomain);
const std::string kWww = "https://" + std::string(config::kWwwHost);
const std::string kApp = "https://" + std::string(config::kAppHost);
const std::string kOtherSub = "https://news." + std::string(config::kSiteDomain);
const std::string kPlainSite = "http://" + std::string(config::kSiteDomain);
const std::string kPlainApp = "http://" + std::string(config::kAppHost);

url::Url parsed(const std::string& text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u ? *u : url::Url{};
}

struct Case {
  std::string command;
  std::string origin;
  int matches;  // -1: refused
  std::string window = "main";
};

void run_cases(const Authority& authority, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.origin + " in window " + c.window);
    const auto result = authority.check(c.command, c.window, c.window, parsed(c.origin));
    if (c.matches < 0) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "Command " + c.command + " not allowed by ACL");
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->size(), static_cast<std::size_t>(c.matches));
    }
  }
}

TEST(AclCheck, CompiledInGrants) {
  const auto authority = Authority::compiled_in();
  const std::vector<Case> cases = {
      {"helper_http", kLocal, 1},
      {"helper_http", kIpc, 1},
      {"helper_http", kSite + "/", 1},
      {"helper_http", kWww + "/any/path?q=1#frag", 1},
      {"helper_http", kApp + "/dashboard", 1},
      {"helper_http", kOtherSub + "/", -1},
      {"helper_http", kPlainSite + "/", -1},
      {"helper_http", kPlainApp + "/", -1},
      {"helper_http", kApp + ":8443/", -1},
      {"app_log", kLocal, 2},
      {"app_log", kSite, 1},
      {"app_log", kOtherSub, -1},
      {"dl_save", kLocal, 1},
      {"dl_save", kApp, 1},
      {"dl_save", kSite, -1},
      {"dl_save", kWww, -1},
      {"plugin:autostart|enable", kLocal, -1},
      {"plugin:autostart|enable", kApp, -1},
      {"trace", kLocal, -1},
      {"trace", kApp, -1},
      {"no_such_command", kLocal, -1},
      {"Helper_http", kLocal, -1},
      {"helper_http ", kLocal, -1},
      {"helper_http", kLocal, -1, "Main"},
      {"helper_http", kApp, -1, "main2"},
      {"plugin:event|listen", kLocal, 3},
      {"plugin:event|listen", kApp, 2},
      {"plugin:event|unlisten", kWww, 2},
      {"plugin:event|listen", kOtherSub, -1},
      {"plugin:os|arch", kSite, 1},
      {"plugin:os|hostname", kLocal, -1},
      {"plugin:opener|open_path", kLocal, -1},

  };
  run_cases(*authority, cases);
}

TEST(AclCheck, AutostartBeforeAndAfterTheRunTimeGrant) {
  const auto authority = Authority::compiled_in();
  const std::vector<Case> before = {
      {"plugin:autostart|enable", kLocal, -1},
      {"plugin:autostart|is_enabled", kApp, -1},
  };
  run_cases(*authority, before);
  ASSERT_TRUE(authority->add_grant(kAutostartDesktopGrant).has_value());
  const std::vector<Case> after = {
      {"plugin:autostart|enable", kLocal, 1},   {"plugin:autostart|disable", kApp + "/settings", 1},
      {"plugin:autostart|is_enabled", kApp, 1}, {"plugin:autostart|enable", kSite, -1},
      {"plugin:autostart|enable", kWww, -1},    {"plugin:autostart|enable", kLocal, -1, "other"},
  };
  run_cases(*authority, after);
}

TEST(AclCheck, MatchedEntriesAreTheMatchingOnesInTableOrder) {
  const auto authority = Authority::compiled_in();
  const auto result = authority->check("plugin:event|listen", "main", "main", parsed(kApp));
  ASSERT_TRUE(result.has_value());
  std::vector<std::string> texts;
  result->for_each(
      [&](const Entry& e) { texts.push_back(std::get<RemoteContext>(e.context).pattern->text()); });
  EXPECT_EQ(texts, (std::vector<std::string>{std::string(kAppPattern), std::string(kAppPattern)}));
}

TEST(AclCheck, DeniedEntriesWinOverAllowedOnes) {
  const auto authority = Authority::compiled_in();
  const std::string deny_on_site =
      R"({"identifier": "no-http-on-site", "windows": ["main"], "local": false, )"
      R"("remote": {"urls": [")" +
      std::string(kSitePattern) +
      R"("]}, )"
      R"("permissions": ["deny-helper-http"]})";
  ASSERT_TRUE(authority->add_grant(deny_on_site).has_value());
  const std::vector<Case> cases = {
      {"helper_http", kSite, -1},
      {"helper_http", kApp, 1},
      {"helper_http", kLocal, 1},
  };
  run_cases(*authority, cases);
}

TEST(AclCheck, WebviewPatternsMatchTheWebviewLabel) {
  const auto authority = Authority::compiled_in();
  const std::string panel = R"({"identifier": "panel", "webviews": ["panel-*"], )"
                            R"("permissions": ["os:allow-hostname"]})";
  ASSERT_TRUE(authority->add_grant(panel).has_value());
  EXPECT_TRUE(authority->check("plugin:os|hostname", "main", "panel-1", parsed(kLocal)).has_value());
  EXPECT_FALSE(authority->check("plugin:os|hostname", "main", "main", parsed(kLocal)).has_value());
}

TEST(AclCheck, LocalOrigins) {
  const std::pair<std::string, bool> rows[] = {
      {"qov-app://localhost", true},       {"qov-app://localhost/index.html", true},
      {"qov-ipc://localhost", true},       {"qov-app://other", true},
      {"http://qov-app.localhost", false}, {"https://localhost", false},
      {"http://localhost:8080", false},    {kApp, false},
  };
  for (const auto& [text, local] : rows) EXPECT_EQ(is_local_origin(parsed(text)), local) << text;
}

TEST(AclCheck, SplitsPluginCommands) {
  struct Row {
    std::string_view name;
    std::optional<std::pair<std::string_view, std::string_view>> split;
  };
  const Row rows[] = {
      {"plugin:os|arch", std::pair{"os", "arch"}},
      {"plugin:event|listen", std::pair{"event", "listen"}},
      {"plugin:fs|a|b", std::pair{"fs", "a"}},
      {"plugin:os", std::pair{"os", ""}},
      {"plugin:|x", std::pair{"", "x"}},
      {"helper_http", std::nullopt},
      {"Plugin:os|arch", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = split_plugin_command(row.name);
    ASSERT_EQ(got.has_value(), row.split.has_value());
    if (got) {
      EXPECT_EQ(got->plugin, row.split->first);
      EXPECT_EQ(got->command, row.split->second);
    }
  }
}

TEST(AclCheck, OpenerUrlScope) {
  const auto authority = Authority::compiled_in();
  const std::pair<std::string_view, bool> rows[] = {
      {"mailto:support@example.com", true}, {"tel:+84123456789", true},    {"http://example.com/", true},
      {"https://example.com/a?b#c", true},  {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"HTTPS://example.com/", false},      {"ftp://example.com/", false}, {"", false},
  };
  for (const auto& [text, allowed] : rows)
    EXPECT_EQ(authority->url_allowed_by_opener_scope(text), allowed) << text;

  Scope scope{{nlohmann::json{{"url", "https://*"}}}, {nlohmann::json{{"url", "https://blocked.example/*"}}}};
  EXPECT_TRUE(url_allowed_by_scope(scope, "https://ok.example/"));
  EXPECT_FALSE(url_allowed_by_scope(scope, "https://blocked.example/x"));
}

}  // namespace
}  // namespace qov::context
