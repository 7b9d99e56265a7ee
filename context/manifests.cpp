/*
 * Builds the permission manifests of the shell and its plugins, and turns a permission name from a
 * grant into the concrete permissions it stands for. Each command gets an allow- and a deny-
 * permission, named from the command with underscores turned into hyphens. A manifest may also
 * have a default set and named sets. resolve_permission splits a name at its last ':' into
 * manifest and identifier. expand then follows sets recursively across manifests, keeping a path
 * of open sets so that cycles are reported. command_name maps a manifest and command back to the
 * name a page sends, the form the compiled-in table uses.
 */
#include "manifests.h"

#include <algorithm>
#include <utility>

namespace qov::context {
namespace {

// For example "is_enabled" becomes "is-enabled".
std::string identifier_part(std::string_view command) {
  std::string out(command);
  std::ranges::replace(out, '_', '-');
  return out;
}

// The command goes into exactly one of the allow and deny lists; the other list and the scope stay
// empty.
Permission command_permission(std::string identifier, std::string_view command, bool allow) {
  Permission p;
  p.identifier = std::move(identifier);
  (allow ? p.commands.allow : p.commands.deny).emplace_back(command);
  return p;
}

struct Frame {
  std::string_view manifest;
  std::string_view set;
};

// Appends the permissions that `id` stands for in `manifest`. `path` holds the sets
// being expanded, so that a set that lists itself, directly or not, is caught.
std::expected<void, ResolveError> expand(const Manifests& manifests, std::string_view manifest_name,
                                         std::string_view id, std::vector<Frame>& path,
                                         std::vector<ResolvedPermission>& out) {
  // The manifest name is the text before the last ':', so a misspelt prefix fails here as
  // UnknownManifest rather than as an unknown permission.
  const auto m = manifests.find(manifest_name);
  if (m == manifests.end()) {
    return std::unexpected(ResolveError{ResolveError::Kind::UnknownManifest,
                                        "unknown permission manifest \"" + std::string(manifest_name) +
                                            "\" for permission \"" + std::string(id) + "\""});
  }
  const Manifest& manifest = m->second;

  const PermissionSet* set = nullptr;
  // "default" means the default set only when the manifest has one. A manifest without one, such
  // as the app manifest, falls through to a permission or set literally named "default", and
  // otherwise to UnknownPermission.
  if (id == "default" && manifest.default_set) {
    set = &*manifest.default_set;
  } else if (const auto p = manifest.permissions.find(id); p != manifest.permissions.end()) {
    // A plain permission is a leaf. It is stored with a pointer into `manifests`, so the manifests
    // must outlive the resolved result.
    out.push_back({m->first, &p->second});
    return {};
  } else if (const auto s = manifest.permission_sets.find(id); s != manifest.permission_sets.end()) {
    set = &s->second;
  }
  if (set == nullptr) {
    return std::unexpected(ResolveError{
        ResolveError::Kind::UnknownPermission,
        "unknown permission \"" + std::string(id) + "\" in manifest \"" + std::string(manifest_name) + "\""});
  }

  // Matching is by manifest key and set identifier, so set A listing B listing A is caught on the
  // second visit to A. A set reached through two separate branches is not a cycle, and its
  // permissions are appended again.
  const bool cycle = std::ranges::any_of(
      path, [&](const Frame& f) { return f.manifest == m->first && f.set == set->identifier; });
  if (cycle) {
    return std::unexpected(ResolveError{
        ResolveError::Kind::SetCycle,
        "permission set \"" + set->identifier + "\" of manifest \"" + m->first + "\" includes itself"});
  }
  // The set stays on the path while its members expand and is popped only after all of them
  // succeed.
  path.push_back({m->first, set->identifier});
  for (const std::string& member : set->permissions) {
    // A member naming another manifest's permission or set carries that manifest's
    // name before its last ':'.
    const auto colon = member.rfind(':');
    // "core:event:allow-listen" splits at its last ':' into manifest "core:event" and id
    // "allow-listen", while a bare "allow-x" stays in the current manifest.
    const std::string_view member_manifest =
        colon == std::string::npos ? std::string_view(m->first) : std::string_view(member).substr(0, colon);
    const std::string_view member_id =
        colon == std::string::npos ? std::string_view(member) : std::string_view(member).substr(colon + 1);
    if (auto r = expand(manifests, member_manifest, member_id, path, out); !r) return r;
  }
  path.pop_back();
  return {};
}

}  // namespace

// For example "open_url" gives "allow-open-url", the name opener's default set lists.
std::string allow_identifier(std::string_view command) { return "allow-" + identifier_part(command); }
std::string deny_identifier(std::string_view command) { return "deny-" + identifier_part(command); }

void add_command_pairs(Manifest& manifest, std::span<const std::string_view> commands) {
  for (const std::string_view c : commands) {
    std::string allow = allow_identifier(c);
    std::string deny = deny_identifier(c);
    manifest.permissions.emplace(allow, command_permission(allow, c, true));
    manifest.permissions.emplace(deny, command_permission(deny, c, false));
  }
}

PermissionSet make_set(std::string identifier, std::vector<std::string> permissions) {
  return PermissionSet{std::move(identifier), {}, std::move(permissions)};
}

// Only allow- identifiers go into a default set; no deny- permission is ever part of one.
PermissionSet default_set_of(std::span<const std::string_view> commands) {
  std::vector<std::string> ids;
  ids.reserve(commands.size());
  for (const std::string_view c : commands) ids.push_back(allow_identifier(c));
  return make_set("default", std::move(ids));
}

Manifest app_manifest() {
  // The shell's 17 page commands, and "trace", which no page command answers and no
  // grant allows.
  static constexpr std::string_view kCommands[] = {
      "app_log",        "bio_auth",      "bio_status",    "dl_clear",       "dl_info",     "dl_save",
      "dl_take",        "haptic",        "helper_http",   "helper_install", "helper_keep", "helper_key",
      "helper_migrate", "helper_status", "push_register", "push_state",     "start_url",   "trace"};
  // No default set is given, so a grant naming the app manifest's "default" gets
  // UnknownPermission.
  Manifest m;
  add_command_pairs(m, kCommands);
  return m;
}

Manifest autostart_manifest() {
  static constexpr std::string_view kCommands[] = {"enable", "disable", "is_enabled"};
  Manifest m;
  add_command_pairs(m, kCommands);
  m.default_set = default_set_of(kCommands);
  return m;
}

Manifest deep_link_manifest() {
  static constexpr std::string_view kCommands[] = {"get_current", "is_registered", "register", "unregister"};
  static constexpr std::string_view kDefault[] = {"get_current"};
  Manifest m;
  add_command_pairs(m, kCommands);
  m.default_set = default_set_of(kDefault);
  return m;
}

Manifest dialog_manifest() {
  // "ask" and "confirm" are message dialogs with other buttons; the page script sends
  // all three as the one command "message".
  Manifest m;
  for (const std::string_view kind : {"ask", "confirm"}) {
    std::string allow = allow_identifier(kind);
    std::string deny = deny_identifier(kind);
    // "allow-ask" and "allow-confirm" both allow the command "message", so each grants the same
    // command as "allow-message".
    m.permissions.emplace(allow, command_permission(allow, "message", true));
    m.permissions.emplace(deny, command_permission(deny, "message", false));
  }
  static constexpr std::string_view kCommands[] = {"message", "save", "open"};
  add_command_pairs(m, kCommands);
  m.default_set = default_set_of(kCommands);
  return m;
}

Manifest opener_manifest() {
  static constexpr std::string_view kCommands[] = {"open_url", "open_path", "reveal_item_in_dir"};
  Manifest m;
  add_command_pairs(m, kCommands);

  Permission urls;
  urls.identifier = "allow-default-urls";
  // emplace makes the optional scope list present, even if no default URL follows.
  urls.scope.allow.emplace();
  for (const std::string_view u : kOpenerDefaultUrls) {
    // Each default URL becomes one scope object of the form {"url": u}.
    urls.scope.allow->push_back(nlohmann::json{{"url", u}});
  }
  m.permissions.emplace(urls.identifier, std::move(urls));

  // open_path is not in the default; it gives open_url and reveal_item_in_dir, matching the
  // table's two opener rows, plus the URL scope.
  m.default_set = make_set("default", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
  return m;
}

Manifest os_manifest() {
  static constexpr std::string_view kCommands[] = {"arch",   "exe_extension", "family",   "hostname",
                                                   "locale", "os_type",       "platform", "version"};
  // The host name identifies the machine; pages get it only when a grant names it.
  static constexpr std::string_view kDefault[] = {"arch",    "exe_extension", "family", "locale",
                                                  "os_type", "platform",      "version"};
  Manifest m;
  add_command_pairs(m, kCommands);
  m.default_set = default_set_of(kDefault);
  return m;
}

Manifest updater_manifest() {
  static constexpr std::string_view kCommands[] = {"check", "download", "install", "download_and_install"};
  Manifest m;
  add_command_pairs(m, kCommands);
  m.default_set = default_set_of(kCommands);
  return m;
}

Manifests build_manifests() {
  // The keys are the names a grant writes before its last ':'; for example "core:window" holds the
  // window plugin's commands.
  Manifests all;
  all.emplace(kAppManifestKey, app_manifest());
  all.emplace("autostart", autostart_manifest());
  all.emplace("core", core_manifest());
  all.emplace("core:app", core_app_manifest());
  all.emplace("core:event", core_event_manifest());
  all.emplace("core:image", core_image_manifest());
  all.emplace("core:menu", core_menu_manifest());
  all.emplace("core:path", core_path_manifest());
  all.emplace("core:resources", core_resources_manifest());
  all.emplace("core:tray", core_tray_manifest());
  all.emplace("core:webview", core_webview_manifest());
  all.emplace("core:window", core_window_manifest());
  all.emplace("deep-link", deep_link_manifest());
  all.emplace("dialog", dialog_manifest());
  all.emplace("fs", fs_manifest());
  all.emplace("opener", opener_manifest());
  all.emplace("os", os_manifest());
  all.emplace("updater", updater_manifest());
  return all;
}

std::expected<std::vector<ResolvedPermission>, ResolveError> resolve_permission(const Manifests& manifests,
                                                                                std::string_view name) {
  // The app manifest is named by bare identifiers only; its key is not a name that a
  // grant can spell.
  const auto colon = name.rfind(':');
  // "allow-app-log" resolves to the app manifest with id "allow-app-log", and "core:default" to
  // manifest "core" with id "default".
  const std::string_view manifest = colon == std::string_view::npos ? kAppManifestKey : name.substr(0, colon);
  const std::string_view id = colon == std::string_view::npos ? name : name.substr(colon + 1);
  if (colon != std::string_view::npos && manifest == kAppManifestKey) {
    return std::unexpected(ResolveError{ResolveError::Kind::UnknownManifest,
                                        "unknown permission manifest \"" + std::string(manifest) +
                                            "\" for permission \"" + std::string(id) + "\""});
  }
  std::vector<ResolvedPermission> out;
  std::vector<Frame> path;
  // out gathers the leaf permissions in the order expansion reaches them, with repeats where sets
  // overlap.
  if (auto r = expand(manifests, manifest, id, path, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::string_view plugin_name(std::string_view manifest) {
  constexpr std::string_view kCore = "core:";
  // "core:window" gives "window", and "dialog" is returned unchanged.
  return manifest.starts_with(kCore) ? manifest.substr(kCore.size()) : manifest;
}

std::string command_name(std::string_view manifest, std::string_view command) {
  // App commands stay bare, such as "dl_take"; ("core:window", "title") gives
  // "plugin:window|title".
  if (manifest == kAppManifestKey) return std::string(command);
  std::string out = "plugin:";
  out += plugin_name(manifest);
  out += '|';
  out += command;
  return out;
}

}  // namespace qov::context
