#include "acl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "glob.h"
#include "shell_schemes.h"

namespace qov::context {
namespace {

// The compiled-in patterns are built from configured hosts; a host that does not
// make a pattern is a broken build, not something to run with.
std::shared_ptr<const url::UrlPattern> compiled_pattern(std::string_view text) {
  auto pattern = url::UrlPattern::parse(text);
  if (!pattern) {
    const std::string line = "invalid URL pattern for remote URL " + std::string(text) + ": " +
                             pattern.error() + " (" + __FILE__ + ":" + std::to_string(__LINE__) + ")\n";
    std::fputs(line.c_str(), stderr);
    std::abort();
  }
  return std::make_shared<const url::UrlPattern>(std::move(*pattern));
}

Scope opener_default_scope() {
  Scope scope;
  for (const std::string_view u : kOpenerDefaultUrls) scope.allow.push_back(nlohmann::json{{"url", u}});
  return scope;
}

bool url_value_matches(const nlohmann::json& value, std::string_view url) {
  if (!value.is_object()) return false;
  const auto it = value.find("url");
  return it != value.end() && it->is_string() && url::glob_match(it->get_ref<const std::string&>(), url);
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [&](const std::string& p) { return url::glob_match(p, label); });
}

}  // namespace

void MatchedEntries::pick(std::size_t i) {
  if (i < 64) {
    low_ |= std::uint64_t{1} << i;
  } else {
    const std::size_t word = (i - 64) / 64;
    if (high_.size() <= word) high_.resize(word + 1);
    high_[word] |= std::uint64_t{1} << ((i - 64) % 64);
  }
  ++count_;
}

bool is_local_origin(const url::Url& origin) {
  // Local are the asset origin (which is also the application's base address) and
  // any address on a scheme that the shell answers itself; the asset origin is on
  // such a scheme, so the scheme decides.
  return origin.scheme == kAssetScheme || origin.scheme == kIpcScheme;
}

std::optional<PluginCommand> split_plugin_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return PluginCommand{rest, {}};
  const std::string_view after = rest.substr(bar + 1);
  return PluginCommand{rest.substr(0, bar), after.substr(0, after.find('|'))};
}

bool url_allowed_by_scope(const Scope& scope, std::string_view url) {
  const auto matches = [&](const nlohmann::json& v) { return url_value_matches(v, url); };
  return std::ranges::any_of(scope.allow, matches) && std::ranges::none_of(scope.deny, matches);
}

Authority::Authority(Manifests manifests, Table allowed,
                     std::map<std::string, Scope, std::less<>> global_scopes)
    : manifests_(std::move(manifests)),
      allowed_(std::move(allowed)),
      global_scopes_(std::move(global_scopes)),
      app_has_manifest_(manifests_.contains(kAppManifestKey)) {}

std::shared_ptr<Authority> Authority::compiled_in() {
  const Entry local{LocalContext{}, {std::string(kMainWindow)}, {}, {}};
  const auto remote = [](std::string_view text) {
    return Entry{RemoteContext{compiled_pattern(text)}, {std::string(kMainWindow)}, {}, {}};
  };
  const Entry site = remote(kSitePattern);
  const Entry www = remote(kWwwPattern);
  const Entry app = remote(kAppPattern);

  Table table;
  for (const TableRow& row : compiled_in_table()) {
    EntryList list;
    switch (row.reach) {
      case Reach::LocalAndWeb:
        list = {local, local, site, www, app};
        break;
      case Reach::Web:
        list = {local, site, www, app};
        break;
      case Reach::DeviceLogin:
        list = {local, app};
        break;
      case Reach::LocalAndWebTwice:
        list = {local, local, site, www, app, local, site, www, app};
        break;
    }
    table.emplace(row.name, std::make_shared<const EntryList>(std::move(list)));
  }

  std::map<std::string, Scope, std::less<>> scopes;
  scopes.emplace("opener", opener_default_scope());
  return std::make_shared<Authority>(build_manifests(), std::move(table), std::move(scopes));
}

std::expected<std::shared_ptr<Authority>, GrantError> Authority::from_grants(std::span<const Grant> grants) {
  auto authority =
      std::make_shared<Authority>(build_manifests(), Table{}, std::map<std::string, Scope, std::less<>>{});
  for (const Grant& grant : grants) {
    if (auto added = authority->add_grant(grant); !added) return std::unexpected(std::move(added.error()));
  }
  return authority;
}

std::expected<MatchedEntries, std::string> Authority::check(std::string_view command,
                                                            std::string_view window_label,
                                                            std::string_view webview_label,
                                                            const url::Url& origin) const {
  const bool local = is_local_origin(origin);
  const auto context_matches = [&](const ExecutionContext& context) {
    if (const auto* remote = std::get_if<RemoteContext>(&context))
      return !local && remote->pattern->matches(origin);
    return local;
  };
  // Cheapest test first: the kind of context, then the labels, then the URL pattern.
  const auto entry_matches = [&](const Entry& e) {
    const auto* remote = std::get_if<RemoteContext>(&e.context);
    if ((remote == nullptr) != local) return false;
    if (!any_glob(e.webviews, webview_label) && !any_glob(e.windows, window_label)) return false;
    return remote == nullptr || remote->pattern->matches(origin);
  };

  MatchedEntries matched;
  {
    const std::lock_guard lock(mutex_);
    const auto denied = denied_.find(command);
    const bool refused = denied != denied_.end() && std::ranges::any_of(*denied->second, [&](const Entry& e) {
                           return context_matches(e.context);
                         });
    if (!refused) {
      if (const auto allowed = allowed_.find(command); allowed != allowed_.end()) {
        const EntryList& list = *allowed->second;
        for (std::size_t i = 0; i < list.size(); ++i) {
          if (entry_matches(list[i])) matched.pick(i);
        }
        if (!matched.empty()) matched.list_ = allowed->second;
      }
    }
  }

  // Plug-in calls and remote pages always need a grant; so does every call while
  // the application has a manifest of its own, which this program always has.
  const bool needs_entries = command.starts_with("plugin:") || !local || app_has_manifest_;
  if (needs_entries && matched.empty()) {
    std::string refusal = "Command ";
    refusal += command;
    refusal += " not allowed by ACL";
    return std::unexpected(std::move(refusal));
  }
  return matched;
}

bool Authority::url_allowed_by_opener_scope(std::string_view url) const {
  const std::lock_guard lock(mutex_);
  const auto it = global_scopes_.find("opener");
  return it != global_scopes_.end() && url_allowed_by_scope(it->second, url);
}

std::vector<std::string> Authority::command_names() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  names.reserve(allowed_.size());
  for (const auto& [name, list] : allowed_) names.push_back(name);
  return names;
}

std::vector<std::string> Authority::denied_command_names() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, list] : denied_) names.push_back(name);
  return names;
}

std::shared_ptr<const EntryList> Authority::entries(std::string_view name) const {
  const std::lock_guard lock(mutex_);
  const auto it = allowed_.find(name);
  return it == allowed_.end() ? nullptr : it->second;
}

std::shared_ptr<const EntryList> Authority::denied_entries(std::string_view name) const {
  const std::lock_guard lock(mutex_);
  const auto it = denied_.find(name);
  return it == denied_.end() ? nullptr : it->second;
}

std::optional<Scope> Authority::global_scope(std::string_view plugin) const {
  const std::lock_guard lock(mutex_);
  const auto it = global_scopes_.find(plugin);
  if (it == global_scopes_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, Scope, std::less<>> Authority::global_scopes() const {
  const std::lock_guard lock(mutex_);
  return global_scopes_;
}

std::size_t Authority::command_scope_count() const {
  const std::lock_guard lock(mutex_);
  return command_scopes_.size();
}

bool Authority::app_has_manifest() const { return app_has_manifest_; }

}  // namespace qov::context
