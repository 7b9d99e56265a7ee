// Adding a grant to the record: compile its remote patterns, resolve its permissions
// against the manifests, then merge the resulting entries and scopes. Everything
// that can fail happens before the first change, so a failed grant leaves the record
// as it was.

#include <algorithm>
#include <iterator>
#include <utility>

#include "acl.h"

namespace qov::context {
namespace {

constexpr std::string_view kThisPlatform = "linux";

bool counts_here(const std::optional<std::vector<std::string>>& platforms) {
  return !platforms || std::ranges::find(*platforms, kThisPlatform) != platforms->end();
}

GrantError resolve_failure(ResolveError error) {
  const auto kind = error.kind == ResolveError::Kind::SetCycle ? GrantError::PermissionSetCycle
                                                               : GrantError::UnknownPermission;
  return GrantError{kind, std::move(error.text)};
}

void append(Scope& to, const Scope& from) {
  to.allow.insert(to.allow.end(), from.allow.begin(), from.allow.end());
  to.deny.insert(to.deny.end(), from.deny.begin(), from.deny.end());
}

// Publishes each name's list with the staged entries appended.
void merge(Authority::Table& table, std::map<std::string, EntryList, std::less<>>& staged) {
  for (auto& [name, added] : staged) {
    auto& slot = table[name];
    auto list = slot ? std::make_shared<EntryList>(*slot) : std::make_shared<EntryList>();
    list->reserve(list->size() + added.size());
    std::ranges::move(added, std::back_inserter(*list));
    slot = std::move(list);
  }
}

}  // namespace

std::expected<void, GrantError> Authority::add_grant(std::string_view json_text) {
  auto grant = parse_grant(json_text);
  if (!grant) return std::unexpected(std::move(grant.error()));
  return add_grant(*grant);
}

std::expected<void, GrantError> Authority::add_grant(const Grant& grant) {
  if (!counts_here(grant.platforms)) return {};

  std::vector<ExecutionContext> contexts;
  if (grant.local) contexts.emplace_back(LocalContext{});
  for (const std::string& url : grant.remote_urls) {
    auto pattern = url::UrlPattern::parse(url);
    if (!pattern) {
      return std::unexpected(GrantError{GrantError::InvalidUrlPattern, "invalid URL pattern for remote URL " +
                                                                           url + ": " + pattern.error()});
    }
    contexts.emplace_back(RemoteContext{std::make_shared<const url::UrlPattern>(std::move(*pattern))});
  }

  const std::lock_guard lock(mutex_);

  std::vector<ResolvedPermission> permissions;
  for (const std::string& name : grant.permissions) {
    auto resolved = resolve_permission(manifests_, name);
    if (!resolved) return std::unexpected(resolve_failure(std::move(resolved.error())));
    std::ranges::copy_if(*resolved, std::back_inserter(permissions),
                         [](const ResolvedPermission& r) { return counts_here(r.permission->platforms); });
  }

  std::map<std::string, EntryList, std::less<>> allowed;
  std::map<std::string, EntryList, std::less<>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;
  std::uint64_t next_scope_id = command_scopes_.empty() ? 1 : command_scopes_.rbegin()->first + 1;

  for (const auto& [manifest, permission] : permissions) {
    const bool has_commands = !permission->commands.allow.empty() || !permission->commands.deny.empty();
    const bool has_scope = permission->scope.allow || permission->scope.deny;
    Scope scope;
    if (has_scope) {
      scope.allow = permission->scope.allow.value_or(std::vector<nlohmann::json>{});
      scope.deny = permission->scope.deny.value_or(std::vector<nlohmann::json>{});
    }

    // A scope on a permission without commands is the plug-in's global scope; one on
    // a permission with commands applies to those commands alone.
    std::optional<std::uint64_t> scope_id;
    if (has_scope && !has_commands) {
      append(global_scopes[std::string(plugin_name(manifest))], scope);
    } else if (has_scope) {
      scope_id = next_scope_id++;
      command_scopes.emplace(*scope_id, std::move(scope));
    }

    const auto stage = [&](std::map<std::string, EntryList, std::less<>>& table,
                           const std::vector<std::string>& commands) {
      if (contexts.empty()) return;  // a grant for no page adds no names
      for (const std::string& command : commands) {
        EntryList& list = table[command_name(manifest, command)];
        for (const ExecutionContext& context : contexts) {
          list.push_back(Entry{context, grant.windows, grant.webviews, scope_id});
        }
      }
    };
    stage(allowed, permission->commands.allow);
    stage(denied, permission->commands.deny);
  }

  merge(allowed_, allowed);
  merge(denied_, denied);
  command_scopes_.merge(command_scopes);
  for (const auto& [plugin, scope] : global_scopes) append(global_scopes_[plugin], scope);
  return {};
}

}  // namespace qov::context
