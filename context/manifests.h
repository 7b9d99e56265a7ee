#pragma once
// Permission manifests: the vocabulary in which grants say what they allow. The
// application has one manifest of its own; the framework's built-in command groups
// ("core:window", ...) and each plug-in have one each. A grant names a permission as
// "<manifest>:<identifier>" ("core:default", "fs:allow-write-file"), or by its bare
// identifier for the application's own manifest ("allow-helper-http").

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qov::context {

// Key of the application's own manifest. Plug-in and manifest names are lower-case
// letters, digits, '-' and ':' beginning with a letter, so no plug-in can take this
// key, and '_' sorts before every letter: the app manifest always comes first.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  struct {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
  } commands;
  struct {
    std::optional<std::vector<nlohmann::json>> allow;
    std::optional<std::vector<nlohmann::json>> deny;
  } scope;
  // Target platforms for which the permission counts; absent: all of them.
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Identifiers of permissions or sets of the same manifest, or "<manifest>:<id>"
  // (the "core" manifest lists "core:path:default" and the like).
  std::vector<std::string> permissions;
};

// Maps order their keys by bytes (std::string's ordering compares unsigned chars).
struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

using Manifests = std::map<std::string, Manifest, std::less<>>;

// The opener's default URL scope values ({"url": ...} each), in order.
inline constexpr std::string_view kOpenerDefaultUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// The 18 manifests of the program: the app manifest under kAppManifestKey, then the
// framework's command groups and the plug-ins.
Manifests build_manifests();

// Pieces of build_manifests(), one per owner.
Manifest app_manifest();
Manifest core_manifest();
Manifest core_app_manifest();
Manifest core_event_manifest();
Manifest core_image_manifest();
Manifest core_menu_manifest();
Manifest core_path_manifest();
Manifest core_resources_manifest();
Manifest core_tray_manifest();
Manifest core_webview_manifest();
Manifest core_window_manifest();
Manifest autostart_manifest();
Manifest deep_link_manifest();
Manifest dialog_manifest();
Manifest fs_manifest();
Manifest opener_manifest();
Manifest os_manifest();
Manifest updater_manifest();

// Building blocks for the manifests.

// "allow-" + command with '_' turned into '-'.
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);
// Adds "allow-<c>" (allowing c) and "deny-<c>" (denying c) for each command.
void add_command_pairs(Manifest& manifest, std::span<const std::string_view> commands);
// A default set listing the "allow-" permissions of the given commands, in order.
PermissionSet default_set_of(std::span<const std::string_view> commands);
PermissionSet make_set(std::string identifier, std::vector<std::string> permissions);

// Name resolution.

struct ResolvedPermission {
  std::string_view manifest;     // key in the Manifests map
  const Permission* permission;  // points into the Manifests map
};

struct ResolveError {
  enum class Kind { UnknownManifest, UnknownPermission, SetCycle };
  Kind kind;
  std::string text;
};

// Resolves a grant's permission name to the permissions it stands for, sets expanded
// depth first in their listed order. A permission listed twice stands twice.
std::expected<std::vector<ResolvedPermission>, ResolveError> resolve_permission(const Manifests& manifests,
                                                                                std::string_view name);

// The table's name of a command of a manifest: the bare command for the app manifest,
// "plugin:<manifest without a leading core:>|<command>" otherwise.
std::string command_name(std::string_view manifest, std::string_view command);

// The plug-in name under which a manifest's commands and global scope are keyed.
std::string_view plugin_name(std::string_view manifest);

}  // namespace qov::context
