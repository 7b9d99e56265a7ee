/*
 * Checks the authority built from the compiled-in table, both against the table itself and against
 * the three compiled-in grants it must equal. Each TableRow pairs a command name with a Reach
 * group, and each group fixes the sequence of page contexts its entries must have. contexts_of
 * writes each context as "local" or as the remote pattern's text so lists can be compared as plain
 * strings. Further cases check that remote patterns are shared objects, that opener holds the only
 * global scope, that the autostart grant text keeps an exact layout, and that adding that grant
 * gives three more names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "acl.h"
#include "config.h"

namespace qov::context {
namespace {

// An entry written as its context: "local", or the remote pattern's text.
std::vector<std::string> contexts_of(const EntryList& list) {
  std::vector<std::string> out;
  for (const Entry& e : list) {
    const auto* remote = std::get_if<RemoteContext>(&e.context);
    // Remote contexts hold a compiled pattern; its text() is the pattern as written.
    out.push_back(remote ? remote->pattern->text() : "local");
  }
  return out;
}

TEST(AclTable, CompiledInTableHasTheFourGroups) {
  const auto authority = Authority::compiled_in();
  const std::string L = "local", S(kSitePattern), W(kWwwPattern), A(kAppPattern);
  // Web is local followed by the three remote patterns. LocalAndWeb adds one more local in front.
  // LocalAndWebTwice is LocalAndWeb followed by Web again. DeviceLogin is local plus the app
  // pattern only.
  const std::map<Reach, std::vector<std::string>> lists = {
      {Reach::LocalAndWeb, {L, L, S, W, A}},
      {Reach::Web, {L, S, W, A}},
      {Reach::DeviceLogin, {L, A}},
      {Reach::LocalAndWebTwice, {L, L, S, W, A, L, S, W, A}},
  };
  std::map<Reach, int> per_group;
  for (const TableRow& row : compiled_in_table()) {
    SCOPED_TRACE(row.name);
    ++per_group[row.reach];
    const auto list = authority->entries(row.name);
    // Every table row must produce a list; ASSERT stops the test at the first row that does not.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(contexts_of(*list), lists.at(row.reach));
    for (const Entry& e : *list) {
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_FALSE(e.scope_id.has_value());
    }
  }
  // 97 + 19 + 4 + 2 = 122, which matches the name count below, so no command appears in two rows.
  EXPECT_EQ(per_group[Reach::LocalAndWeb], 97);
  EXPECT_EQ(per_group[Reach::Web], 19);
  EXPECT_EQ(per_group[Reach::DeviceLogin], 4);
  EXPECT_EQ(per_group[Reach::LocalAndWebTwice], 2);

  const auto names = authority->command_names();
  EXPECT_EQ(names.size(), 122U);
  // command_names() is expected to come back in sorted order.
  EXPECT_TRUE(std::ranges::is_sorted(names));
  EXPECT_TRUE(authority->denied_command_names().empty());
  EXPECT_EQ(authority->command_scope_count(), 0U);
  EXPECT_TRUE(authority->app_has_manifest());
  // None of these names is in the table; the grant tests add some of them later.
  for (const char* absent : {"trace", "plugin:autostart|enable", "plugin:dialog|message",
                             "plugin:dialog|open", "plugin:opener|open_path", "plugin:os|hostname",
                             "plugin:fs|read_file", "plugin:updater|check", "plugin:deep-link|get_current"}) {
    EXPECT_EQ(authority->entries(absent), nullptr) << absent;
  }
}

TEST(AclTable, RemotePatternsAreCompiledOnceAndShared) {
  const auto authority = Authority::compiled_in();
  const auto a = authority->entries("helper_http");
  const auto b = authority->entries("dl_save");
  ASSERT_TRUE(a && b);
  // Comparing the pattern pointers rather than their texts shows that both entries share one
  // compiled pattern object.
  EXPECT_EQ(std::get<RemoteContext>((*a)[3].context).pattern,
            std::get<RemoteContext>((*b)[1].context).pattern);
}

TEST(AclTable, ResolvingTheThreeGrantsReproducesTheCompiledTable) {
  const auto compiled = Authority::compiled_in();
  const auto grants = compiled_in_grants();
  ASSERT_EQ(grants.size(), 3U);
  EXPECT_EQ(grants[0].identifier, "main-local");
  EXPECT_EQ(grants[1].identifier, "main-web");
  EXPECT_EQ(grants[2].identifier, "main-device-login");

  // Resolving the three grants from scratch must rebuild exactly the same names, entry lists and
  // global scopes as the compiled-in table.
  const auto resolved = Authority::from_grants(grants);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().text;
  const auto& authority = *resolved;
  ASSERT_EQ(authority->command_names(), compiled->command_names());
  for (const auto& name : compiled->command_names()) {
    EXPECT_EQ(*authority->entries(name), *compiled->entries(name)) << name;
  }
  EXPECT_TRUE(authority->denied_command_names().empty());
  EXPECT_EQ(authority->command_scope_count(), 0U);
  EXPECT_EQ(authority->global_scopes(), compiled->global_scopes());

  // Each grant alone: the number of names it allows.
  const std::pair<std::size_t, std::size_t> counts[] = {{0, 99}, {1, 118}, {2, 4}};
  for (const auto& [index, count] : counts) {
    // subspan(index, 1) passes just one grant to from_grants.
    const auto single = Authority::from_grants(std::span(grants).subspan(index, 1));
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ((*single)->command_names().size(), count) << grants[index].identifier;
  }
}

TEST(AclTable, OpenerGlobalScopeIsTheDefaultUrls) {
  const auto authority = Authority::compiled_in();
  const auto scopes = authority->global_scopes();
  // opener holds the only global scope in the compiled-in authority.
  ASSERT_EQ(scopes.size(), 1U);
  const auto opener = authority->global_scope("opener");
  ASSERT_TRUE(opener.has_value());
  const std::vector<nlohmann::json> expected = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(opener->allow, expected);
  EXPECT_TRUE(opener->deny.empty());
}

TEST(AclTable, AutostartGrantTextIsSeventeenLinesWithMembersInOrder) {
  const std::string_view text = kAutostartDesktopGrant;
  // 16 newlines make 17 lines. The last character is '}', so there is no trailing newline, and
  // there are no carriage returns.
  EXPECT_EQ(std::ranges::count(text, '\n'), 16);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find('\r'), std::string_view::npos);

  std::vector<std::string_view> lines;
  // std::min turns a failed find into the end of the text, which ends the last line. For example,
  // "a\nb" splits into "a" and "b".
  for (std::size_t at = 0; at <= text.size();) {
    const auto end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 17U);
  // The URL line is built from config::kAppHost, so the expected text follows the configured host.
  const std::string app_url = "      \"https://" + std::string(config::kAppHost) + "/*\"";
  const std::vector<std::string_view> expected = {
      "{",
      "  \"identifier\": \"autostart-desktop\",",
      "  \"description\": \"Máy tính: trang Kiểm tra máy bật / tắt tự mở app khi đăng nhập (plugin autostart "
      "chỉ có ở máy tính — thêm lúc chạy trong lib)\",",
      "  \"windows\": [",
      "    \"main\"",
      "  ],",
      "  \"remote\": {",
      "    \"urls\": [",
      app_url,
      "    ]",
      "  },",
      "  \"permissions\": [",
      "    \"autostart:allow-enable\",",
      "    \"autostart:allow-disable\",",
      "    \"autostart:allow-is-enabled\"",
      "  ]",
      "}"};
  EXPECT_EQ(lines, expected);

  const auto grant = parse_grant(text);
  ASSERT_TRUE(grant.has_value()) << grant.error().text;
  EXPECT_EQ(grant->identifier, "autostart-desktop");
  // local is absent from the text, and parse_grant defaults it to true.
  EXPECT_TRUE(grant->local);
  EXPECT_EQ(grant->remote_urls, std::vector<std::string>{std::string(kAppPattern)});
  EXPECT_TRUE(grant->webviews.empty());
  EXPECT_FALSE(grant->platforms.has_value());
}

TEST(AclTable, AddingAutostartDesktopAddsThreeNames) {
  const auto authority = Authority::compiled_in();
  ASSERT_TRUE(authority->add_grant(kAutostartDesktopGrant).has_value());
  // 122 compiled-in names plus the three autostart commands gives 125.
  EXPECT_EQ(authority->command_names().size(), 125U);
  for (const char* name :
       {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled"}) {
    const auto list = authority->entries(name);
    ASSERT_NE(list, nullptr) << name;
    // Each name gets a local entry, from the defaulted local, plus one entry for the grant's
    // single remote URL.
    EXPECT_EQ(contexts_of(*list), (std::vector<std::string>{"local", std::string(kAppPattern)})) << name;
  }
}

}  // namespace
}  // namespace qov::context
