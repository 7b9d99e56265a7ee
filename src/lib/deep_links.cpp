#include "lib/deep_links.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/main_thread.h"
#include "config.h"
#include "lib/navigation.h"
#include "lib/records.h"
#include "lib/window_handlers.h"

namespace qov::shell {

std::optional<std::string> deep_link_target(const url::Url& link) {
  if (link.scheme != config::kDeepLinkScheme || !link.host) return std::nullopt;
  // The host is compared as written: the parser keeps the letters of a "qov" host.
  const std::string& host = *link.host;
  std::string path;
  if (host == "app" || host == "site") {
    path = link.path;
  } else if (host == "oauth") {
    path = "/oauth.html";
  } else {
    return std::nullopt;
  }
  auto target = url::parse(host == "site" ? config::kSiteBaseUrl : config::kAppBaseUrl);
  if (!target) return std::nullopt;
  target->set_pathname(path);
  target->set_query(link.query);
  target->set_fragment(link.fragment);
  return target->href();
}

void on_deep_link_event(const platform::App& app, const platform::Event& event) {
  const auto payload = nlohmann::json::parse(event.payload, nullptr, false);
  if (payload.is_discarded() || !payload.is_array()) return;
  std::vector<url::Url> links;
  for (const auto& element : payload) {
    if (!element.is_string()) return;
    auto parsed = url::parse(element.get<std::string>());
    if (!parsed) return;
    links.push_back(std::move(*parsed));
  }
  route_deep_links(app, links);
}

void route_deep_links(const platform::App& app, const std::vector<url::Url>& links) {
  std::optional<std::string> target;
  for (const auto& link : links) {
    if ((target = deep_link_target(link))) break;
  }
  if (!target) return;
  auto window = main_window(app);
  {
    // The flag is read under the record's lock: the guard sets it before it takes a
    // waiting link under the same lock, so a link stored here is never left behind.
    PendingDeep& pending = pending_deep_state(app);
    std::lock_guard lock(pending.lock);
    if (!page_reached.load() || !window) {
      // Only the latest link waits; an earlier one is dropped.
      pending.url = std::move(*target);
      return;
    }
  }
  window->navigate(*target);
  window->set_focus();
}

void route_waiting_deep_link(const platform::App& app) {
  auto window = main_window(app);
  if (!window) return;
  std::optional<std::string> target;
  {
    PendingDeep& pending = pending_deep_state(app);
    std::lock_guard lock(pending.lock);
    target = std::exchange(pending.url, std::nullopt);
  }
  if (!target) return;
  // Posted: the guard runs inside the engine's own load handling.
  platform::post_to_main([window, target = std::move(*target)] {
    window->navigate(target);
    window->set_focus();
  });
}

}  // namespace qov::shell
