#include "app/resources.h"

#include <algorithm>
#include <vector>

namespace qov::platform {

std::uint64_t ResourceTable::document(std::string_view webview) const {
  std::lock_guard lock(mutex_);
  const auto it = documents_.find(webview);
  return it == documents_.end() ? 0 : it->second;
}

std::expected<ResourceTable::Rid, std::string> ResourceTable::add(const std::string& webview, std::uint64_t document,
                                                                  std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  const auto it = documents_.find(webview);
  if ((it == documents_.end() ? 0 : it->second) != document) {
    return std::unexpected("the page that asked for the handle has gone away");
  }
  const auto count = std::count_if(held_.begin(), held_.end(), [&](const auto& e) { return e.second.webview == webview; });
  if (static_cast<std::size_t>(count) >= kMaxPerPage) {
    return std::unexpected("too many open handles: close some before opening more (at most " +
                           std::to_string(kMaxPerPage) + ")");
  }
  // Numbers are not reused while the process runs (wrap-around aside, skipping any in use).
  while (next_ == 0 || held_.contains(next_)) ++next_;
  const Rid rid = next_++;
  held_.emplace(rid, Held{webview, std::move(resource)});
  return rid;
}

std::shared_ptr<Resource> ResourceTable::find(std::string_view webview, Rid rid) const {
  std::lock_guard lock(mutex_);
  const auto it = held_.find(rid);
  if (it == held_.end() || it->second.webview != webview) return nullptr;
  return it->second.resource;
}

bool ResourceTable::close(std::string_view webview, Rid rid) {
  std::shared_ptr<Resource> dropped;  // released after the lock
  std::lock_guard lock(mutex_);
  const auto it = held_.find(rid);
  if (it == held_.end() || it->second.webview != webview) return false;
  dropped = std::move(it->second.resource);
  held_.erase(it);
  return true;
}

void ResourceTable::page_gone(std::string_view webview) {
  std::vector<std::shared_ptr<Resource>> dropped;  // released after the lock
  std::lock_guard lock(mutex_);
  auto doc = documents_.find(webview);
  if (doc == documents_.end()) doc = documents_.emplace(std::string(webview), 0).first;
  ++doc->second;
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->second.webview == webview) {
      dropped.push_back(std::move(it->second.resource));
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qov::platform
