// Manifest of the file-system plug-in: a permission per command, command groups,
// path scopes per well-known directory, and sets that join a command group with a
// scope. Scope paths use the path resolver's variables ("$APPDATA", "$HOME", ...).

#include <utility>
#include <vector>

#include "manifests.h"

namespace qov::context {
namespace {

constexpr std::string_view kCommands[] = {"chmod",
                                          "copy_file",
                                          "create",
                                          "exists",
                                          "fstat",
                                          "ftruncate",
                                          "lstat",
                                          "mkdir",
                                          "open",
                                          "read",
                                          "read_dir",
                                          "read_file",
                                          "read_link",
                                          "read_text_file",
                                          "read_text_file_lines",
                                          "read_text_file_lines_next",
                                          "remove",
                                          "rename",
                                          "seek",
                                          "size",
                                          "stat",
                                          "truncate",
                                          "unwatch",
                                          "watch",
                                          "write",
                                          "write_file",
                                          "write_text_file"};

// Directory names of the scope permissions and their path variables; "app" joins
// the five directories that belong to this application.
struct Directory {
  std::string_view name;
  std::vector<std::string_view> variables;
};

std::vector<Directory> directories() {
  std::vector<Directory> dirs = {{"app", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
                                 {"appcache", {"$APPCACHE"}},
                                 {"appconfig", {"$APPCONFIG"}},
                                 {"appdata", {"$APPDATA"}},
                                 {"applocaldata", {"$APPLOCALDATA"}},
                                 {"applog", {"$APPLOG"}},
                                 {"audio", {"$AUDIO"}},
                                 {"cache", {"$CACHE"}},
                                 {"config", {"$CONFIG"}},
                                 {"data", {"$DATA"}},
                                 {"desktop", {"$DESKTOP"}},
                                 {"document", {"$DOCUMENT"}},
                                 {"download", {"$DOWNLOAD"}},
                                 {"exe", {"$EXE"}},
                                 {"font", {"$FONT"}},
                                 {"home", {"$HOME"}},
                                 {"localdata", {"$LOCALDATA"}},
                                 {"log", {"$LOG"}},
                                 {"picture", {"$PICTURE"}},
                                 {"public", {"$PUBLIC"}},
                                 {"resource", {"$RESOURCE"}},
                                 {"runtime", {"$RUNTIME"}},
                                 {"temp", {"$TEMP"}},
                                 {"template", {"$TEMPLATE"}},
                                 {"video", {"$VIDEO"}}};
  return dirs;
}

nlohmann::json path_value(std::string_view path) { return nlohmann::json{{"path", path}}; }

Permission command_group(std::string identifier, std::vector<std::string> commands) {
  Permission p;
  p.identifier = std::move(identifier);
  p.commands.allow = std::move(commands);
  return p;
}

// "suffix" is appended to each directory: "" (index), "/*" (plain) or "/**" (recursive).
Permission scope_permission(std::string identifier, const Directory& dir, std::string_view suffix) {
  Permission p;
  p.identifier = std::move(identifier);
  p.scope.allow.emplace();
  for (const std::string_view var : dir.variables) {
    p.scope.allow->push_back(path_value(var));
    if (!suffix.empty()) p.scope.allow->push_back(path_value(std::string(var) + std::string(suffix)));
  }
  return p;
}

Permission deny_paths(std::string identifier, std::string_view platform,
                      std::vector<std::string_view> paths) {
  Permission p;
  p.identifier = std::move(identifier);
  p.scope.deny.emplace();
  for (const std::string_view path : paths) p.scope.deny->push_back(path_value(path));
  p.platforms = std::vector<std::string>{std::string(platform)};
  return p;
}

void add(Manifest& m, Permission p) {
  std::string id = p.identifier;
  m.permissions.emplace(std::move(id), std::move(p));
}

void add(Manifest& m, PermissionSet s) {
  std::string id = s.identifier;
  m.permission_sets.emplace(std::move(id), std::move(s));
}

}  // namespace

Manifest fs_manifest() {
  Manifest m;
  add_command_pairs(m, kCommands);
  // Writing a whole file from the page opens the file, writes it in chunks and
  // closes it; reading lines pulls them one call at a time.
  m.permissions.at("allow-write-file").commands.allow = {"write_file", "open", "write"};
  m.permissions.at("allow-read-text-file-lines").commands.allow = {"read_text_file_lines",
                                                                   "read_text_file_lines_next"};

  // Where the web engine keeps its caches, cookies and storage: pages must not reach
  // them through the file system even where a scope would allow the directory.
  add(m, deny_paths("deny-webview-data-linux", "linux",
                    {"$APPLOCALDATA/databases", "$APPLOCALDATA/databases/**", "$APPLOCALDATA/localstorage",
                     "$APPLOCALDATA/localstorage/**", "$APPLOCALDATA/storage", "$APPLOCALDATA/storage/**",
                     "$APPLOCALDATA/WebKitCache", "$APPLOCALDATA/WebKitCache/**",
                     "$APPLOCALDATA/hsts-storage.sqlite"}));
  add(m, deny_paths("deny-webview-data-windows", "windows", {"$APPLOCALDATA/EBWebView/**"}));

  add(m, command_group("read-meta", {"exists", "fstat", "lstat", "read_dir", "read_link", "size", "stat"}));
  add(m, command_group("read-dirs", {"exists", "lstat", "read_dir", "stat"}));
  add(m, command_group("read-files",
                       {"exists", "fstat", "lstat", "open", "read", "read_file", "read_text_file",
                        "read_text_file_lines", "read_text_file_lines_next", "seek", "size", "stat"}));
  add(m,
      command_group("read-all", {"exists", "fstat", "lstat", "open", "read", "read_dir", "read_file",
                                 "read_link", "read_text_file", "read_text_file_lines",
                                 "read_text_file_lines_next", "seek", "size", "stat", "unwatch", "watch"}));

  Permission bare_scope;
  bare_scope.identifier = "scope";
  add(m, std::move(bare_scope));

  add(m,
      make_set("write-all", {"read-all", "allow-chmod", "allow-copy-file", "allow-create", "allow-ftruncate",
                             "allow-mkdir", "allow-remove", "allow-rename", "allow-truncate", "allow-write",
                             "allow-write-file", "allow-write-text-file"}));
  add(m, make_set("write-files", {"read-files", "allow-copy-file", "allow-create", "allow-ftruncate",
                                  "allow-remove", "allow-rename", "allow-truncate", "allow-write",
                                  "allow-write-file", "allow-write-text-file"}));

  for (const Directory& dir : directories()) {
    const std::string scope = "scope-" + std::string(dir.name);
    add(m, scope_permission(scope, dir, "/*"));
    add(m, scope_permission(scope + "-index", dir, ""));
    add(m, scope_permission(scope + "-recursive", dir, "/**"));

    const std::string set = "allow-" + std::string(dir.name);
    add(m, make_set(set + "-meta", {"read-meta", scope + "-index"}));
    add(m, make_set(set + "-meta-recursive", {"read-meta", scope + "-recursive"}));
    add(m, make_set(set + "-read", {"read-all", scope}));
    add(m, make_set(set + "-read-recursive", {"read-all", scope + "-recursive"}));
    add(m, make_set(set + "-write", {"write-all", scope}));
    add(m, make_set(set + "-write-recursive", {"write-all", scope + "-recursive"}));
  }

  add(m, make_set("create-app-specific-dirs", {"allow-mkdir", "scope-app-index"}));
  add(m, make_set("read-app-specific-dirs-recursive", {"read-all", "scope-app-recursive"}));
  add(m, make_set("deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}));

  m.default_set =
      make_set("default", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  return m;
}

}  // namespace qov::context
