/*
 * Checks the permission manifests returned by build_manifests: their map order, the counts in each
 * manifest, the identifier rules, and how resolve_permission turns a grant name into (manifest,
 * permission) pairs. command_name renders the commands of those pairs as table names. The
 * ManifestsTest fixture builds one Manifests per suite and shares it read-only. The cycle test
 * builds its own copy because it adds a manifest of its own. commands_of flattens a resolved name
 * into allow and deny lists and fails the current test when resolution returns an error.
 */
#include "manifests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "grants.h"

namespace qov::context {
namespace {

// Command table names in resolution order. Nothing is deduplicated, so a command reached through
// two permissions appears twice.
struct Commands {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// Table names of the commands that a grant's permission name allows and denies.
Commands commands_of(const Manifests& manifests, std::string_view name) {
  Commands out;
  auto resolved = resolve_permission(manifests, name);
  // On failure the error text is appended to the message, and the empty Commands returned below
  // makes the caller's comparisons fail instead of dereferencing an error.
  EXPECT_TRUE(resolved.has_value()) << name << ": " << (resolved ? "" : resolved.error().text);
  if (!resolved) return out;
  for (const auto& [manifest, permission] : *resolved) {
    // Each resolved entry carries its manifest key because command_name needs it to prefix plug-in
    // commands. App-manifest commands stay bare.
    for (const auto& c : permission->commands.allow) out.allow.push_back(command_name(manifest, c));
    for (const auto& c : permission->commands.deny) out.deny.push_back(command_name(manifest, c));
  }
  return out;
}

// The manifests are built once in SetUpTestSuite rather than per test. The pointer is valid only
// between SetUpTestSuite and TearDownTestSuite, so manifests() may only be called from tests of
// this suite.
class ManifestsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { manifests_ = new Manifests(build_manifests()); }
  static void TearDownTestSuite() { delete manifests_; }
  static const Manifests& manifests() { return *manifests_; }

 private:
  static inline Manifests* manifests_ = nullptr;
};

// Pins the whole iteration order of the map: kAppManifestKey first, then the plug-in keys, with
// "core" directly before its "core:..." groups. Adding or renaming a manifest changes this list.
TEST_F(ManifestsTest, MapOrderPutsTheAppManifestFirst) {
  std::vector<std::string> names;
  for (const auto& [name, manifest] : manifests()) names.push_back(name);
  const std::vector<std::string> expected = {std::string(kAppManifestKey),
                                             "autostart",
                                             "core",
                                             "core:app",
                                             "core:event",
                                             "core:image",
                                             "core:menu",
                                             "core:path",
                                             "core:resources",
                                             "core:tray",
                                             "core:webview",
                                             "core:window",
                                             "deep-link",
                                             "dialog",
                                             "fs",
                                             "opener",
                                             "os",
                                             "updater"};
  EXPECT_EQ(names, expected);
}

TEST_F(ManifestsTest, CountsOfEveryManifest) {
  struct Row {
    std::string_view name;
    std::size_t permissions;
    std::size_t sets;
    // The -1 marker lets one int column say both "no default set" and how many members the default
    // has.
    int default_members;  // -1: no default set
  };
  // fs is the only manifest with permission sets (155 of them). core has no permissions of its own
  // but has a default set of nine members. The app manifest's 36 permissions are the 18 commands
  // times allow and deny.
  const Row rows[] = {
      {kAppManifestKey, 36, 0, -1}, {"autostart", 6, 0, 3},     {"core", 0, 0, 9},
      {"core:app", 32, 0, 8},       {"core:event", 8, 0, 4},    {"core:image", 10, 0, 5},
      {"core:menu", 44, 0, 22},     {"core:path", 16, 0, 8},    {"core:resources", 2, 0, 1},
      {"core:tray", 24, 0, 12},     {"core:webview", 36, 0, 4}, {"core:window", 158, 0, 28},
      {"deep-link", 8, 0, 1},       {"dialog", 10, 0, 3},       {"fs", 136, 155, 3},
      {"opener", 7, 0, 3},          {"os", 16, 0, 7},           {"updater", 8, 0, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Manifest& m = manifests().at(std::string(row.name));
    EXPECT_EQ(m.permissions.size(), row.permissions);
    EXPECT_EQ(m.permission_sets.size(), row.sets);
    EXPECT_EQ(m.default_set ? static_cast<int>(m.default_set->permissions.size()) : -1, row.default_members);
    // No manifest here carries a global scope schema.
    EXPECT_FALSE(m.global_scope_schema.has_value());
  }
}

TEST_F(ManifestsTest, EveryEntryIsWellFormedAndEverySetResolves) {
  for (const auto& [name, m] : manifests()) {
    SCOPED_TRACE(name);
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.description || p.version) << id;
      // Permission and set identifiers share one namespace per manifest, so "manifest:id" can
      // never be ambiguous.
      EXPECT_FALSE(m.permission_sets.contains(id)) << id << " is both a permission and a set";
      // Scopes ride on permissions without commands: they become the plug-in's global scope.
      const bool has_commands = !p.commands.allow.empty() || !p.commands.deny.empty();
      // A permission with neither commands nor scope passes this check.
      EXPECT_FALSE(has_commands && (p.scope.allow || p.scope.deny)) << id;
    }
    for (const auto& [id, set] : m.permission_sets) {
      EXPECT_EQ(id, set.identifier);
      EXPECT_TRUE(set.description.empty());
      // Each set is resolved through its full "manifest:id" name, so any set that names a missing
      // member or loops fails here on real data.
      EXPECT_TRUE(resolve_permission(manifests(), name + ":" + id).has_value()) << id;
    }
    if (m.default_set) {
      // The default set is stored apart from permission_sets, yet it must still be reachable under
      // the name "default".
      EXPECT_EQ(m.default_set->identifier, "default");
      EXPECT_TRUE(resolve_permission(manifests(), name + ":default").has_value());
    }
  }
}

// The order is all 18 allow- identifiers in list order, then all 18 deny- identifiers in the same
// order. That gives the 36 counted above.
TEST_F(ManifestsTest, AppManifestHasAnAllowAndADenyPerCommandInOrder) {
  const Manifest& app = manifests().at(std::string(kAppManifestKey));
  const std::vector<std::string> commands = {
      "app_log",        "bio_auth",      "bio_status",    "dl_clear",       "dl_info",     "dl_save",
      "dl_take",        "haptic",        "helper_http",   "helper_install", "helper_keep", "helper_key",
      "helper_migrate", "helper_status", "push_register", "push_state",     "start_url",   "trace"};
  std::vector<std::string> expected_ids;
  for (const auto& c : commands) expected_ids.push_back(allow_identifier(c));
  for (const auto& c : commands) expected_ids.push_back(deny_identifier(c));
  std::vector<std::string> ids;
  for (const auto& [id, p] : app.permissions) ids.push_back(id);
  EXPECT_EQ(ids, expected_ids);
  // This is why the count row for the app manifest has -1.
  EXPECT_FALSE(app.default_set.has_value());
}

// A name without "manifest:" resolves against the app manifest and yields bare command names.
// Plug-in commands come back as "plugin:<key>|<command>". One permission can allow several
// commands: allow-write-file allows write_file, open and write, while deny-write-file denies only
// write_file. Both dialog ask and confirm map to the message command.
TEST_F(ManifestsTest, ResolvesNamesToCommands) {
  struct Row {
    std::string_view name;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
  };
  const Row rows[] = {
      {"autostart:allow-is-enabled", {"plugin:autostart|is_enabled"}, {}},
      {"allow-helper-migrate", {"helper_migrate"}, {}},
      {"deny-helper-migrate", {}, {"helper_migrate"}},
      {"allow-push-register", {"push_register"}, {}},
      {"allow-haptic", {"haptic"}, {}},
      {"fs:allow-read-text-file-lines-next", {"plugin:fs|read_text_file_lines_next"}, {}},
      {"fs:allow-read-text-file-lines",
       {"plugin:fs|read_text_file_lines", "plugin:fs|read_text_file_lines_next"},
       {}},
      {"fs:allow-write-file", {"plugin:fs|write_file", "plugin:fs|open", "plugin:fs|write"}, {}},
      {"fs:deny-write-file", {}, {"plugin:fs|write_file"}},
      {"dialog:allow-ask", {"plugin:dialog|message"}, {}},
      {"dialog:deny-confirm", {}, {"plugin:dialog|message"}},
      {"dialog:default", {"plugin:dialog|message", "plugin:dialog|save", "plugin:dialog|open"}, {}},
      {"opener:default", {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}, {}},
      {"autostart:default",
       {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled"},
       {}},
      {"deep-link:default", {"plugin:deep-link|get_current"}, {}},
      {"updater:default",
       {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
        "plugin:updater|download_and_install"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Commands got = commands_of(manifests(), row.name);
    EXPECT_EQ(got.allow, row.allow);
    EXPECT_EQ(got.deny, row.deny);
  }
}

TEST_F(ManifestsTest, UnderscoresBecomeHyphensInIdentifiers) {
  EXPECT_EQ(allow_identifier("push_register"), "allow-push-register");
  EXPECT_EQ(allow_identifier("read_text_file_lines_next"), "allow-read-text-file-lines-next");
  EXPECT_EQ(deny_identifier("haptic"), "deny-haptic");
  // fs identifiers follow the same underscore-to-hyphen rule.
  EXPECT_TRUE(manifests().at("fs").permissions.contains("deny-read-text-file-lines-next"));
}

TEST_F(ManifestsTest, OsDefaultLeavesOutTheHostName) {
  const Commands got = commands_of(manifests(), "os:default");
  // Seven allowed commands, and plugin:os|hostname is not among them.
  EXPECT_EQ(got.allow.size(), 7U);
  EXPECT_EQ(std::ranges::count(got.allow, "plugin:os|hostname"), 0);
}

TEST_F(ManifestsTest, OpenerDefaultUrlsIsAScopeWithoutCommands) {
  // allow-default-urls has no commands, only an allow scope. Its four url patterns are compared in
  // order.
  const Permission& p = manifests().at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(p.commands.allow.empty() && p.commands.deny.empty());
  ASSERT_TRUE(p.scope.allow.has_value());
  const std::vector<nlohmann::json> expected = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(*p.scope.allow, expected);
  EXPECT_FALSE(p.scope.deny.has_value());
}

// Each built-in group's default set allows exactly the names that the compiled-in
// table lists under that group.
TEST_F(ManifestsTest, CoreDefaultsMatchTheTableGroups) {
  std::set<std::string> from_manifests;
  // std::set::insert returns false for a name already seen, so a command that the default reaches
  // twice is reported.
  for (const auto& name : commands_of(manifests(), "core:default").allow) {
    EXPECT_TRUE(from_manifests.insert(name).second) << name << " twice";
  }
  std::set<std::string> from_table;
  for (const TableRow& row : compiled_in_table()) {
    const std::string_view name = row.name;
    for (const char* group :
         {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"}) {
      // Core commands render as "plugin:<group>|" with "core:" dropped, so the table is filtered
      // by the short group name.
      if (name.starts_with("plugin:" + std::string(group) + "|")) from_table.emplace(name);
    }
  }
  EXPECT_EQ(from_manifests, from_table);
  // "core:window:default" resolves as manifest "core:window" with set "default". "core:window"
  // alone is read as manifest "core" with permission "window" and fails (see the error table
  // below).
  for (const auto& name : commands_of(manifests(), "core:window:default").allow) {
    EXPECT_TRUE(name.starts_with("plugin:window|")) << name;
  }
}

TEST_F(ManifestsTest, FsManifestByKind) {
  const Manifest& fs = manifests().at("fs");
  std::size_t allow = 0, deny = 0, scope = 0;
  for (const auto& [id, p] : fs.permissions) {
    allow += id.starts_with("allow-");
    deny += id.starts_with("deny-");
    scope += id.starts_with("scope");
  }
  // These add up to 132 of the 136 permissions. The four others are the read-* command groups
  // checked next.
  EXPECT_EQ(allow, 27U);
  EXPECT_EQ(deny, 29U);
  EXPECT_EQ(scope, 76U);
  for (const char* group : {"read-all", "read-dirs", "read-files", "read-meta"}) {
    EXPECT_FALSE(fs.permissions.at(group).commands.allow.empty()) << group;
  }
  // The Linux web-data deny scope lists 9 entries; the Windows one lists 1.
  EXPECT_EQ(fs.permissions.at("deny-webview-data-linux").scope.deny->size(), 9U);
  EXPECT_EQ(fs.permissions.at("deny-webview-data-windows").scope.deny->size(), 1U);

  // A directory set joins a command group with the matching scope form.
  auto resolved = resolve_permission(manifests(), "fs:allow-home-read-recursive");
  ASSERT_TRUE(resolved.has_value());
  // The order is fixed: first the command group, then the scope that bounds it.
  ASSERT_EQ(resolved->size(), 2U);
  EXPECT_EQ((*resolved)[0].permission->identifier, "read-all");
  EXPECT_EQ((*resolved)[1].permission->identifier, "scope-home-recursive");
  const std::vector<nlohmann::json> home = {{{"path", "$HOME"}}, {{"path", "$HOME/**"}}};
  EXPECT_EQ(*(*resolved)[1].permission->scope.allow, home);
  EXPECT_EQ(fs.permissions.at("scope-app-index").scope.allow->size(), 5U);
  // The default set creates and reads the application's own directories and keeps the
  // web engine's data out of reach.
  EXPECT_EQ(commands_of(manifests(), "fs:default").allow.size(), 17U);  // mkdir and read-all
  // scope-app allows 10 path entries, twice the 5 of scope-app-index.
  EXPECT_EQ(fs.permissions.at("scope-app").scope.allow->size(), 10U);
}

TEST(ManifestResolution, UnknownNamesAndCycles) {
  // This test works on its own copy because it mutates the map. operator[] creates the "loop"
  // manifest on first use.
  Manifests m = build_manifests();
  m["loop"].permission_sets.emplace("a", make_set("a", {"b"}));
  m["loop"].permission_sets.emplace("b", make_set("b", {"a"}));
  // "twice" names allow-x twice, to show that resolution does not collapse repeats.
  m["loop"].permission_sets.emplace("twice", make_set("twice", {"allow-x", "allow-x"}));
  Permission x;
  x.identifier = "allow-x";
  // allow-x has no commands. It only needs to exist for "twice" to resolve.
  m["loop"].permissions.emplace("allow-x", x);

  struct Row {
    std::string_view name;
    std::optional<ResolveError::Kind> error;
  };
  // "allow-nope" has no manifest part, so it is looked up in the app manifest and fails as a
  // permission, not as a manifest. "__app-acl__" is not the app manifest key. "loop:a" goes a → b
  // → a and stops with SetCycle.
  const Row rows[] = {
      {"nope:allow-x", ResolveError::Kind::UnknownManifest},
      {"autostart:allow-nope", ResolveError::Kind::UnknownPermission},
      {"allow-nope", ResolveError::Kind::UnknownPermission},
      {"core:window", ResolveError::Kind::UnknownPermission},
      {"__app-acl__:allow-app-log", ResolveError::Kind::UnknownManifest},
      {"loop:a", ResolveError::Kind::SetCycle},
      {"loop:twice", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = resolve_permission(m, row.name);
    if (row.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, *row.error);
      // Every error kind also carries a non-empty text.
      EXPECT_FALSE(r.error().text.empty());
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->size(), 2U);  // a permission listed twice stands twice
    }
  }
}

TEST(ManifestResolution, CommandNamesDropTheCorePrefix) {
  // App commands stay unchanged. For core groups the "core:" part is dropped. Other keys are kept
  // whole, hyphen included.
  EXPECT_EQ(command_name(kAppManifestKey, "helper_http"), "helper_http");
  EXPECT_EQ(command_name("core:window", "title"), "plugin:window|title");
  EXPECT_EQ(command_name("os", "arch"), "plugin:os|arch");
  EXPECT_EQ(command_name("deep-link", "get_current"), "plugin:deep-link|get_current");
}

}  // namespace
}  // namespace qov::context
