/*
 * Reads grant JSON text into Grant values and defines the program's compiled-in grants, together
 * with the resolved command table that matches them. parse_grant walks the object's members one at
 * a time and rejects any unknown member or wrong type with an InvalidCapability error. It also
 * requires identifier and permissions. compiled_in_grants builds main-local, main-web and
 * main-device-login for the main window. compiled_in_table lists, for each command name, which of
 * those grants reach it and from which origins. The host names that go into the grants' URL
 * patterns are checked at compile time by plain_host.
 */
#include "grants.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace qov::context {
namespace {

using nlohmann::json;

// The configured hosts go into the grants' URL patterns; a name made of anything
// but DNS letters, digits, hyphens and inner dots would change what they match.
constexpr bool plain_host(std::string_view host) {
  // Rejects an empty name, a leading or trailing dot and an empty label, so "a..b" and ".a" both
  // fail.
  if (host.empty() || host.front() == '.' || host.back() == '.' ||
      host.find("..") != std::string_view::npos) {
    return false;
  }
  // Only lower-case letters, digits, hyphens and dots are allowed, so "Example.com" fails on its
  // 'E'.
  return std::ranges::all_of(
      host, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}
// This runs at compile time, so a configured host that is not plain stops the build instead of
// reaching a URL pattern.
static_assert(plain_host(config::kSiteDomain) && plain_host(config::kWwwHost) && plain_host(config::kAppHost),
              "QOV_SITE_DOMAIN must be a lower-case DNS name");

// Every failure of parse_grant has this kind and prefix, so callers can tell parse errors from
// other GrantError kinds.
std::unexpected<GrantError> invalid(std::string what) {
  return std::unexpected(GrantError{GrantError::InvalidCapability, "invalid capability: " + std::move(what)});
}

// Reads an array of strings; `where` names the member in complaints.
std::expected<std::vector<std::string>, GrantError> strings(const json& value, std::string_view where) {
  // Anything but an array fails here, null and objects included; an empty array gives an empty
  // list.
  if (!value.is_array()) return invalid("`" + std::string(where) + "` must be an array of strings");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const json& item : value) {
    // One item that is not a string rejects the whole array; no partial list is returned.
    if (!item.is_string()) return invalid("`" + std::string(where) + "` must be an array of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::expected<Grant, GrantError> parse_grant(std::string_view json_text) {
  json doc;
  try {
    // json::parse throws on malformed text, and the exception's message becomes the complaint
    // after the prefix.
    doc = json::parse(json_text);
  } catch (const json::exception& e) {
    return invalid(e.what());
  }
  // A top-level array, string or number is refused before any member is read.
  if (!doc.is_object()) return invalid("a grant must be a JSON object");

  // Members missing from the text keep these defaults: local stays true, platforms stays an empty
  // optional, and the lists stay empty.
  Grant grant;
  bool has_identifier = false;
  // The flags record presence, not content, so "permissions": [] satisfies the check below.
  bool has_permissions = false;
  for (const auto& [key, value] : doc.items()) {
    if (key == "identifier") {
      if (!value.is_string()) return invalid("`identifier` must be a string");
      grant.identifier = value.get<std::string>();
      has_identifier = true;
    } else if (key == "description") {
      if (!value.is_string()) return invalid("`description` must be a string");
      grant.description = value.get<std::string>();
    } else if (key == "windows" || key == "webviews" || key == "permissions") {
      auto list = strings(value, key);
      // The error is moved into a new unexpected because the list's expected carries a different
      // value type than Grant.
      if (!list) return std::unexpected(std::move(list.error()));
      if (key == "windows") {
        grant.windows = std::move(*list);
      } else if (key == "webviews") {
        grant.webviews = std::move(*list);
      } else {
        grant.permissions = std::move(*list);
        has_permissions = true;
      }
    } else if (key == "remote") {
      // Exactly one member is allowed: {"urls": [], "x": 1} has two members and fails, and so does
      // {}.
      if (!value.is_object() || !value.contains("urls") || value.size() != 1) {
        return invalid("`remote` must be an object with the one member `urls`");
      }
      auto urls = strings(value.at("urls"), "remote.urls");
      if (!urls) return std::unexpected(std::move(urls.error()));
      grant.remote_urls = std::move(*urls);
    } else if (key == "local") {
      // Only JSON true or false is accepted; 0 or "true" is rejected.
      if (!value.is_boolean()) return invalid("`local` must be true or false");
      grant.local = value.get<bool>();
    } else if (key == "platforms") {
      auto list = strings(value, key);
      if (!list) return std::unexpected(std::move(list.error()));
      grant.platforms = std::move(*list);
    } else {
      // A misspelt member would otherwise widen or narrow the grant silently.
      return invalid("unknown member `" + key + "`");
    }
  }
  // Checked after the loop because members may come in any order in the object.
  if (!has_identifier) return invalid("missing member `identifier`");
  if (!has_permissions) return invalid("missing member `permissions`");
  return grant;
}

// All three grants name only the main window and keep local at its default of true. So main-local
// reaches the shell's pages alone, and main-device-login reaches the shell's pages and the
// application host.
std::vector<Grant> compiled_in_grants() {
  const std::vector<std::string> windows = {std::string(kMainWindow)};

  Grant local;
  local.identifier = "main-local";
  local.windows = windows;
  // main-local is local-only, so these eight give each of their commands a first "local" entry
  // before main-web's four entries.
  local.permissions = {"allow-app-log",       "allow-bio-auth",   "allow-bio-status", "allow-haptic",
                       "allow-push-register", "allow-push-state", "allow-start-url",  "core:default"};

  Grant web;
  web.identifier = "main-web";
  web.windows = windows;
  web.remote_urls = {std::string(kSitePattern), std::string(kWwwPattern), std::string(kAppPattern)};
  // main-web starts from a copy of main-local's eight names and appends the twelve below, twenty
  // in all.
  web.permissions = local.permissions;
  // "core:default" already allows listen and unlisten; naming them again gives each
  // of them main-web's entries a second time.
  for (const char* p :
       {"allow-helper-http", "allow-helper-install", "allow-helper-keep", "allow-helper-key",
        "allow-helper-migrate", "allow-helper-status", "core:event:allow-listen", "core:event:allow-unlisten",
        "dialog:allow-save", "fs:allow-write-file", "opener:default", "os:default"}) {
    web.permissions.emplace_back(p);
  }

  Grant device_login;
  device_login.identifier = "main-device-login";
  device_login.windows = windows;
  device_login.remote_urls = {std::string(kAppPattern)};
  // These four names come only from this grant, which is why their rows have Reach DeviceLogin:
  // local plus the application host.
  device_login.permissions = {"allow-dl-clear", "allow-dl-info", "allow-dl-save", "allow-dl-take"};

  return {std::move(local), std::move(web), std::move(device_login)};
}

namespace {

using enum Reach;

// Each row's Reach records which grants give a command entries. main-local adds "local", main-web
// adds "local, site, www, application", and main-device-login adds "local, application". Names
// follow command_name: "plugin:<plugin>|<command>" for plugin commands and the bare command for
// the shell's own.
constexpr TableRow kTable[] = {
    // 1. local; local, site, www, application
    {"app_log", LocalAndWeb},
    {"bio_auth", LocalAndWeb},
    {"bio_status", LocalAndWeb},
    {"haptic", LocalAndWeb},
    {"push_register", LocalAndWeb},
    {"push_state", LocalAndWeb},
    {"start_url", LocalAndWeb},
    {"plugin:app|bundle_type", LocalAndWeb},
    {"plugin:app|framework_version", LocalAndWeb},
    {"plugin:app|identifier", LocalAndWeb},
    {"plugin:app|name", LocalAndWeb},
    {"plugin:app|register_listener", LocalAndWeb},
    {"plugin:app|remove_listener", LocalAndWeb},
    {"plugin:app|supports_multiple_windows", LocalAndWeb},
    {"plugin:app|version", LocalAndWeb},
    {"plugin:event|emit", LocalAndWeb},
    {"plugin:event|emit_to", LocalAndWeb},
    {"plugin:image|from_bytes", LocalAndWeb},
    {"plugin:image|from_path", LocalAndWeb},
    {"plugin:image|new", LocalAndWeb},
    {"plugin:image|rgba", LocalAndWeb},
    {"plugin:image|size", LocalAndWeb},
    {"plugin:menu|append", LocalAndWeb},
    {"plugin:menu|create_default", LocalAndWeb},
    {"plugin:menu|get", LocalAndWeb},
    {"plugin:menu|insert", LocalAndWeb},
    {"plugin:menu|is_checked", LocalAndWeb},
    {"plugin:menu|is_enabled", LocalAndWeb},
    {"plugin:menu|items", LocalAndWeb},
    {"plugin:menu|new", LocalAndWeb},
    {"plugin:menu|popup", LocalAndWeb},
    {"plugin:menu|prepend", LocalAndWeb},
    {"plugin:menu|remove", LocalAndWeb},
    {"plugin:menu|remove_at", LocalAndWeb},
    {"plugin:menu|set_accelerator", LocalAndWeb},
    {"plugin:menu|set_as_app_menu", LocalAndWeb},
    {"plugin:menu|set_as_help_menu_for_nsapp", LocalAndWeb},
    {"plugin:menu|set_as_window_menu", LocalAndWeb},
    {"plugin:menu|set_as_windows_menu_for_nsapp", LocalAndWeb},
    {"plugin:menu|set_checked", LocalAndWeb},
    {"plugin:menu|set_enabled", LocalAndWeb},
    {"plugin:menu|set_icon", LocalAndWeb},
    {"plugin:menu|set_text", LocalAndWeb},
    {"plugin:menu|text", LocalAndWeb},
    {"plugin:path|basename", LocalAndWeb},
    {"plugin:path|dirname", LocalAndWeb},
    {"plugin:path|extname", LocalAndWeb},
    {"plugin:path|is_absolute", LocalAndWeb},
    {"plugin:path|join", LocalAndWeb},
    {"plugin:path|normalize", LocalAndWeb},
    {"plugin:path|resolve", LocalAndWeb},
    {"plugin:path|resolve_directory", LocalAndWeb},
    {"plugin:resources|close", LocalAndWeb},
    {"plugin:tray|get_by_id", LocalAndWeb},
    {"plugin:tray|new", LocalAndWeb},
    {"plugin:tray|remove_by_id", LocalAndWeb},
    {"plugin:tray|set_icon", LocalAndWeb},
    {"plugin:tray|set_icon_as_template", LocalAndWeb},
    {"plugin:tray|set_icon_with_as_template", LocalAndWeb},
    {"plugin:tray|set_menu", LocalAndWeb},
    {"plugin:tray|set_show_menu_on_left_click", LocalAndWeb},
    {"plugin:tray|set_temp_dir_path", LocalAndWeb},
    {"plugin:tray|set_title", LocalAndWeb},
    {"plugin:tray|set_tooltip", LocalAndWeb},
    {"plugin:tray|set_visible", LocalAndWeb},
    {"plugin:webview|get_all_webviews", LocalAndWeb},
    {"plugin:webview|internal_toggle_devtools", LocalAndWeb},
    {"plugin:webview|webview_position", LocalAndWeb},
    {"plugin:webview|webview_size", LocalAndWeb},
    {"plugin:window|activity_name", LocalAndWeb},
    {"plugin:window|available_monitors", LocalAndWeb},
    {"plugin:window|current_monitor", LocalAndWeb},
    {"plugin:window|cursor_position", LocalAndWeb},
    {"plugin:window|get_all_windows", LocalAndWeb},
    {"plugin:window|inner_position", LocalAndWeb},
    {"plugin:window|inner_size", LocalAndWeb},
    {"plugin:window|internal_toggle_maximize", LocalAndWeb},
    {"plugin:window|is_always_on_top", LocalAndWeb},
    {"plugin:window|is_closable", LocalAndWeb},
    {"plugin:window|is_decorated", LocalAndWeb},
    {"plugin:window|is_enabled", LocalAndWeb},
    {"plugin:window|is_focused", LocalAndWeb},
    {"plugin:window|is_fullscreen", LocalAndWeb},
    {"plugin:window|is_maximizable", LocalAndWeb},
    {"plugin:window|is_maximized", LocalAndWeb},
    {"plugin:window|is_minimizable", LocalAndWeb},
    {"plugin:window|is_minimized", LocalAndWeb},
    {"plugin:window|is_resizable", LocalAndWeb},
    {"plugin:window|is_visible", LocalAndWeb},
    {"plugin:window|monitor_from_point", LocalAndWeb},
    {"plugin:window|outer_position", LocalAndWeb},
    {"plugin:window|outer_size", LocalAndWeb},
    {"plugin:window|primary_monitor", LocalAndWeb},
    {"plugin:window|scale_factor", LocalAndWeb},
    {"plugin:window|scene_identifier", LocalAndWeb},
    {"plugin:window|theme", LocalAndWeb},
    {"plugin:window|title", LocalAndWeb},
    // 2. local, site, www, application
    {"helper_http", Web},
    {"helper_install", Web},
    {"helper_keep", Web},
    {"helper_key", Web},
    {"helper_migrate", Web},
    {"helper_status", Web},
    {"plugin:dialog|save", Web},
    {"plugin:fs|open", Web},
    {"plugin:fs|write", Web},
    {"plugin:fs|write_file", Web},
    {"plugin:opener|open_url", Web},
    {"plugin:opener|reveal_item_in_dir", Web},
    {"plugin:os|arch", Web},
    {"plugin:os|exe_extension", Web},
    {"plugin:os|family", Web},
    {"plugin:os|locale", Web},
    {"plugin:os|os_type", Web},
    {"plugin:os|platform", Web},
    {"plugin:os|version", Web},
    // 3. local, application
    {"dl_clear", DeviceLogin},
    {"dl_info", DeviceLogin},
    {"dl_save", DeviceLogin},
    {"dl_take", DeviceLogin},
    // 4. local; local, site, www, application; local, site, www, application
    {"plugin:event|listen", LocalAndWebTwice},
    {"plugin:event|unlisten", LocalAndWebTwice},
};

// The groups hold 97, 19, 4 and 2 rows. Adding or removing a row fails the build until this count,
// and the header's, are changed to match.
static_assert(std::size(kTable) == 122);

}  // namespace

// The span views the static array, so it stays valid for the whole run.
std::span<const TableRow> compiled_in_table() { return kTable; }

}  // namespace qov::context
