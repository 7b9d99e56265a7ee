/*
 * Checks that Authority::add_grant either merges a JSON grant completely or leaves the authority
 * exactly as it was, starting each case from the compiled-in authority. A Snapshot records every
 * observable part of the state: command names, each name's entry list, denied names, global scopes
 * and the command-scope count. Failed grants are compared snapshot to snapshot. The other cases
 * check how a grant expands: one entry per page context for each command, remote URLs in the order
 * listed, platform filtering, where permission scopes land, and how check results relate to later
 * grants. The added helper turns a grant error into a gtest failure carrying the error text.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "acl.h"

namespace qov::context {
namespace {

// Everything a grant can change, for before/after comparisons.
struct Snapshot {
  std::vector<std::string> names;
  // lists[i] is the entry list of names[i], so equality compares both which entries each command
  // has and their order.
  std::vector<EntryList> lists;
  std::vector<std::string> denied;
  std::map<std::string, Scope, std::less<>> scopes;
  // Only the number of command scopes is recorded, not their contents.
  std::size_t command_scopes;
  // The defaulted comparison checks members in declaration order, so every member type must itself
  // support ==.
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

::testing::AssertionResult added(Authority& authority, std::string_view text) {
  const auto result = authority.add_grant(text);
  if (result) return ::testing::AssertionSuccess();
  // Streaming the error text makes ASSERT_TRUE(added(...)) show why the grant was refused.
  return ::testing::AssertionFailure() << result.error().text;
}

Snapshot snapshot(const Authority& a) {
  // The brace order must follow the field order. lists starts empty and is filled just below, in
  // the same order as names.
  Snapshot s{a.command_names(), {}, a.denied_command_names(), a.global_scopes(), a.command_scope_count()};
  // The result of entries is dereferenced unchecked, so every name from command_names() is
  // expected to have a list.
  for (const auto& name : s.names) s.lists.push_back(*a.entries(name));
  return s;
}

TEST(AclGrant, FailedGrantsChangeNothing) {
  struct Row {
    std::string_view label;
    std::string text;
    GrantError::Kind kind;
    std::string_view text_begins;
  };
  // A valid but unterminated opening with identifier and windows. Each row appends the rest, so
  // only the member under test is wrong.
  const std::string good_head = R"({"identifier": "x", "windows": ["main"], )";
  // Each row gives the input, the expected error kind and a prefix of the error text. The prefix
  // leaves the parser's own detail free to vary.
  const Row rows[] = {
      {"malformed JSON", R"({"identifier": "x", )", GrantError::InvalidCapability, "invalid capability: "},
      {"not an object", "[]", GrantError::InvalidCapability, "invalid capability: "},
      {"no identifier", R"({"permissions": []})", GrantError::InvalidCapability, "invalid capability: "},
      {"no permissions", R"({"identifier": "x"})", GrantError::InvalidCapability, "invalid capability: "},
      {"misspelt member", good_head + R"("permission": ["allow-app-log"]})", GrantError::InvalidCapability,
       "invalid capability: unknown member"},
      {"wrong type", good_head + R"("local": "yes", "permissions": []})", GrantError::InvalidCapability,
       "invalid capability: "},
      {"bad remote URL", good_head + R"("remote": {"urls": ["https://app.example/*", "https://(bad/*"]},
          "permissions": ["allow-trace"]})",
       GrantError::InvalidUrlPattern, "invalid URL pattern for remote URL https://(bad/*: "},
      // The first permission resolves; the second does not, so neither is merged.
      {"unknown permission", good_head + R"("permissions": ["allow-trace", "autostart:allow-nope"]})",
       GrantError::UnknownPermission, "unknown permission \"allow-nope\""},
      {"unknown manifest", good_head + R"("permissions": ["allow-trace", "nope:default"]})",
       GrantError::UnknownPermission, "unknown permission manifest \"nope\""},
  };
  // One authority takes all nine failures. The single comparison at the end therefore shows that
  // none of them leaked state, including rows whose first permission did resolve.
  const auto authority = Authority::compiled_in();
  const Snapshot before = snapshot(*authority);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto result = authority->add_grant(row.text);
    // ASSERT aborts the whole test, so error() is never read from a successful result.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, row.kind);
    // The streamed text shows the full message when the prefix does not match.
    EXPECT_TRUE(result.error().text.starts_with(row.text_begins)) << result.error().text;
  }
  EXPECT_TRUE(snapshot(*authority) == before);
}

TEST(AclGrant, EntriesFollowPermissionsCommandsAndContextsInOrder) {
  const auto authority = Authority::compiled_in();
  // local is absent, so it defaults to true. The expected page contexts are one local context plus
  // one per remote URL, giving 1 + 2 = 3.
  ASSERT_TRUE(added(*authority, R"({"identifier": "x", "windows": ["main", "aux-*"], "webviews": ["w"], )"
                                R"("remote": {"urls": ["https://a.example/*", "https://b.example/*"]}, )"
                                R"("permissions": ["fs:allow-write-file", "allow-trace"]})"));
  // fs:allow-write-file gives neither of these names a list, and the compiled-in table has none
  // for them.
  for (const char* name : {"plugin:fs|read_file", "plugin:fs|write_text_file"}) {
    EXPECT_EQ(authority->entries(name), nullptr) << name;
  }
  const auto trace = authority->entries("trace");
  ASSERT_NE(trace, nullptr);
  // trace is absent from the compiled-in table, so all three entries come from this grant, in
  // order: local first, then the URLs as listed.
  ASSERT_EQ(trace->size(), 3U);
  EXPECT_TRUE(std::holds_alternative<LocalContext>((*trace)[0].context));
  EXPECT_EQ(std::get<RemoteContext>((*trace)[1].context).pattern->text(), "https://a.example/*");
  EXPECT_EQ(std::get<RemoteContext>((*trace)[2].context).pattern->text(), "https://b.example/*");
  // Window and webview names are stored as written; a pattern such as "aux-*" is kept as text.
  EXPECT_EQ((*trace)[0].windows, (std::vector<std::string>{"main", "aux-*"}));
  EXPECT_EQ((*trace)[0].webviews, std::vector<std::string>{"w"});
  // Appended after main-web's four entries for the same command.
  EXPECT_EQ(authority->entries("plugin:fs|open")->size(), 7U);
}

TEST(AclGrant, LocalFalseAndPlatforms) {
  const auto authority = Authority::compiled_in();
  // A grant for other platforms only adds nothing here.
  ASSERT_TRUE(added(*authority, R"({"identifier": "w", "windows": ["main"], "platforms": ["windows"], )"
                                R"("permissions": ["allow-trace"]})"));
  // The windows-only grant was skipped entirely, so trace still has no list.
  EXPECT_EQ(authority->entries("trace"), nullptr);
  // Without local pages, only the remote entries.
  ASSERT_TRUE(added(*authority, R"({"identifier": "r", "windows": ["main"], "local": false, )"
                                R"("platforms": ["linux", "macOS"], )"
                                R"("remote": {"urls": ["https://a.example/*"]}, )"
                                R"("permissions": ["allow-trace"]})"));
  // This grant names linux and macOS, so the test expects to run on one of them. With local false
  // it adds 0 local and 1 remote entry.
  const auto trace = authority->entries("trace");
  ASSERT_NE(trace, nullptr);
  ASSERT_EQ(trace->size(), 1U);
  EXPECT_TRUE(std::holds_alternative<RemoteContext>((*trace)[0].context));
  // A grant for no page at all adds no name.
  ASSERT_TRUE(added(*authority, R"({"identifier": "n", "windows": ["main"], "local": false, )"
                                R"("permissions": ["allow-bio-auth", "os:allow-hostname"]})"));
  // With local false and no remote URLs there are no contexts at all, so neither permission adds a
  // name.
  EXPECT_EQ(authority->entries("plugin:os|hostname"), nullptr);
  // 122 compiled-in names plus trace gives 123; the third grant added nothing.
  EXPECT_EQ(authority->command_names().size(), 123U);
}

TEST(AclGrant, ScopesOfPermissionsWithoutCommandsGoToThePlugin) {
  const auto authority = Authority::compiled_in();
  ASSERT_TRUE(added(*authority, R"({"identifier": "s", "windows": ["main"], )"
                                R"("permissions": ["fs:default"]})"));
  // Global scopes are keyed by the manifest name, without the "plugin:" prefix that command names
  // carry.
  const auto fs = authority->global_scope("fs");
  ASSERT_TRUE(fs.has_value());
  EXPECT_EQ(fs->allow.size(), 5U + 10U);  // scope-app-index, scope-app-recursive
  EXPECT_EQ(fs->deny.size(), 9U);         // the Linux web-engine data only
  EXPECT_EQ(authority->command_scope_count(), 0U);
}

TEST(AclGrant, ScopesOfPermissionsWithCommandsBecomeCommandScopes) {
  // The manifests are built by hand so that one permission has both a command and a scope; none of
  // the compiled-in permissions used here do.
  Manifests manifests = build_manifests();
  Permission scoped;
  scoped.identifier = "allow-fetch";
  scoped.commands.allow = {"fetch"};
  scoped.scope.allow = std::vector<nlohmann::json>{{{"url", "https://*"}}};
  manifests["web"].permissions.emplace(scoped.identifier, scoped);
  Authority authority(std::move(manifests), {}, {});
  ASSERT_TRUE(added(authority, R"({"identifier": "f", "windows": ["main"], )"
                               R"("permissions": ["web:allow-fetch"]})"));
  // Because the permission lists a command, its scope becomes one command scope instead of joining
  // the plugin's global scope.
  EXPECT_EQ(authority.command_scope_count(), 1U);
  const auto list = authority.entries("plugin:web|fetch");
  ASSERT_NE(list, nullptr);
  // The new entry refers to that scope by id; the first command scope added here gets id 1.
  EXPECT_EQ((*list)[0].scope_id, std::optional<std::uint64_t>{1});
  EXPECT_FALSE(authority.global_scope("web").has_value());
}

TEST(AclGrant, CheckResultOutlivesLaterGrants) {
  const auto authority = Authority::compiled_in();
  // This origin counts as a local page, so the check below matches only local entries.
  auto origin = url::parse("qov-app://localhost");
  ASSERT_TRUE(origin.has_value());
  // The result is taken before the grant so the test can show it does not see entries added
  // afterwards.
  const auto result = authority->check("plugin:event|listen", "main", "main", *origin);
  ASSERT_TRUE(result.has_value());
  // This grant has no remote URLs, so it appends exactly one local entry to listen's list.
  ASSERT_TRUE(added(*authority, R"({"identifier": "l", "windows": ["main"], )"
                                R"("permissions": ["core:event:allow-listen"]})"));
  std::size_t seen = 0;
  result->for_each([&](const Entry& e) {
    EXPECT_TRUE(std::holds_alternative<LocalContext>(e.context));
    ++seen;
  });
  // The result still holds the 3 local entries matched at check time. The list itself has grown to
  // 10, which is the 9 it had before plus the new one.
  EXPECT_EQ(seen, 3U);
  EXPECT_EQ(authority->entries("plugin:event|listen")->size(), 10U);
}

TEST(AclGrant, LongEntryListsStillReportEveryMatch) {
  const auto authority = Authority::compiled_in();
  // Identical grants are appended, not merged, so trace gains one local entry per pass, 70 in all.
  for (int i = 0; i < 70; ++i) {
    ASSERT_TRUE(added(*authority, R"({"identifier": "t", "windows": ["main"], )"
                                  R"("permissions": ["allow-trace"]})"));
  }
  auto origin = url::parse("qov-app://localhost");
  ASSERT_TRUE(origin.has_value());
  const auto result = authority->check("trace", "main", "main", *origin);
  ASSERT_TRUE(result.has_value());
  // size() and for_each must agree on all 70 matches.
  EXPECT_EQ(result->size(), 70U);
  std::size_t seen = 0;
  result->for_each([&](const Entry&) { ++seen; });
  EXPECT_EQ(seen, 70U);
}

}  // namespace
}  // namespace qov::context
