#pragma once
// The permission record and the per-call check: the allowed- and denied-command
// tables, the scopes and the manifests, behind one lock. Every page call is tested
// here by command name, window label, webview label and origin before it reaches the
// shell's dispatcher or a plug-in.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "grants.h"
#include "manifests.h"
#include "url.h"
#include "url_pattern.h"

namespace qov::context {

// Where a call comes from: the shell's own pages, or a remote page whose address
// the pattern matches. Patterns are shared between the entries that use them.
struct LocalContext {
  friend bool operator==(const LocalContext&, const LocalContext&) = default;
};
struct RemoteContext {
  std::shared_ptr<const url::UrlPattern> pattern;  // never null; text() is the pattern text
  friend bool operator==(const RemoteContext& a, const RemoteContext& b) {
    return a.pattern->text() == b.pattern->text();
  }
};
using ExecutionContext = std::variant<LocalContext, RemoteContext>;

struct Entry {
  ExecutionContext context;
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of webview labels
  std::optional<std::uint64_t> scope_id;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// A name's entries never change once published; adding a grant publishes a longer
// copy, so a check's result stays valid after the lock is released.
using EntryList = std::vector<Entry>;

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
  friend bool operator==(const Scope&, const Scope&) = default;
};

// The entries of one name that matched a call, without copying them.
class MatchedEntries {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  template <class Fn>
  void for_each(Fn&& fn) const {
    if (!list_) return;
    for (std::size_t i = 0; i < list_->size(); ++i) {
      if (picked(i)) fn((*list_)[i]);
    }
  }

 private:
  friend class Authority;
  bool picked(std::size_t i) const {
    if (i < 64) return (low_ >> i & 1U) != 0;
    const std::size_t word = (i - 64) / 64;
    return word < high_.size() && (high_[word] >> ((i - 64) % 64) & 1U) != 0;
  }
  void pick(std::size_t i);

  std::shared_ptr<const EntryList> list_;
  std::uint64_t low_ = 0;            // entries 0..63: all that a real list has
  std::vector<std::uint64_t> high_;  // entries from 64 on, allocated only if needed
  std::size_t count_ = 0;
};

// Whether an origin (or a page's URL) is the shell's own: one of the schemes the
// shell answers itself. Page calls from it are local, and the navigation guard
// does not count a page on it as the remote page reached.
bool is_local_origin(const url::Url& origin);

struct PluginCommand {
  std::string_view plugin;
  std::string_view command;
};
// "plugin:os|arch" → {"os", "arch"}; the command ends at a second '|' and is empty
// without any. Not a plug-in call: nullopt.
std::optional<PluginCommand> split_plugin_command(std::string_view name);

// Whether a URL matches the "url" globs of a scope's allow list and none of its deny list.
bool url_allowed_by_scope(const Scope& scope, std::string_view url);

class Authority {
 public:
  using Table = std::map<std::string, std::shared_ptr<const EntryList>, std::less<>>;

  // The record as the program is built with it: the 18 manifests, the allowed-command
  // table of main-local, main-web and main-device-login, the opener's URL scope.
  static std::shared_ptr<Authority> compiled_in();
  // A record with the 18 manifests and the given grants resolved and added in order.
  static std::expected<std::shared_ptr<Authority>, GrantError> from_grants(std::span<const Grant> grants);

  Authority(Manifests manifests, Table allowed, std::map<std::string, Scope, std::less<>> global_scopes);
  Authority(const Authority&) = delete;
  Authority& operator=(const Authority&) = delete;

  // Parses, resolves and merges a grant; all or nothing.
  std::expected<void, GrantError> add_grant(std::string_view json_text);
  std::expected<void, GrantError> add_grant(const Grant& grant);

  // The per-call check: the entries that allow the call, or the refusal text
  // "Command <name> not allowed by ACL".
  std::expected<MatchedEntries, std::string> check(std::string_view command, std::string_view window_label,
                                                   std::string_view webview_label,
                                                   const url::Url& origin) const;

  // The opener plug-in opens a URL only when this holds.
  bool url_allowed_by_opener_scope(std::string_view url) const;

  // Read-only views, copied out under the lock.
  std::vector<std::string> command_names() const;
  std::vector<std::string> denied_command_names() const;
  std::shared_ptr<const EntryList> entries(std::string_view name) const;  // null when absent
  std::shared_ptr<const EntryList> denied_entries(std::string_view name) const;
  std::optional<Scope> global_scope(std::string_view plugin) const;
  std::map<std::string, Scope, std::less<>> global_scopes() const;
  std::size_t command_scope_count() const;
  bool app_has_manifest() const;
  // The manifests never change after construction, so they are read without the lock.
  const Manifests& manifests() const { return manifests_; }

 private:
  const Manifests manifests_;
  mutable std::mutex mutex_;
  Table allowed_;                                            // guarded by mutex_
  Table denied_;                                             // guarded by mutex_
  std::map<std::uint64_t, Scope> command_scopes_;            // guarded by mutex_
  std::map<std::string, Scope, std::less<>> global_scopes_;  // guarded by mutex_
  const bool app_has_manifest_;
};

}  // namespace qov::context
