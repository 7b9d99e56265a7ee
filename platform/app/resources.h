#pragma once
// Handles that pages hold on objects living in the shell (an open file), by number.
// A handle belongs to the document that opened it: when a web view commits a new
// document or goes away, its handles are closed.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qov::platform {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  using Rid = std::uint32_t;
  // A page that never closes what it opens cannot take every descriptor of the process.
  static constexpr std::size_t kMaxPerPage = 64;

  // The web view's current document, as a number that changes when it goes away.
  // Taken when a call arrives, so that a handle made for a document that is gone by the
  // time the work ends is not kept.
  std::uint64_t document(std::string_view webview) const;

  // Keeps the resource for the web view's document `document`; fails when that
  // document has gone away meanwhile or holds too many handles.
  std::expected<Rid, std::string> add(const std::string& webview, std::uint64_t document,
                                      std::shared_ptr<Resource> resource);

  // The web view's resource by number, if it is of type T.
  template <typename T>
  std::shared_ptr<T> get(std::string_view webview, Rid rid) const {
    return std::dynamic_pointer_cast<T>(find(webview, rid));
  }

  // Drops the web view's handle; false when it holds none by that number. The object
  // itself ends when the last work that uses it ends.
  bool close(std::string_view webview, Rid rid);

  // The web view's document went away: all its handles are closed.
  void page_gone(std::string_view webview);

 private:
  struct Held {
    std::string webview;
    std::shared_ptr<Resource> resource;
  };
  std::shared_ptr<Resource> find(std::string_view webview, Rid rid) const;

  mutable std::mutex mutex_;
  Rid next_ = 1;
  std::map<Rid, Held> held_;
  std::map<std::string, std::uint64_t, std::less<>> documents_;
};

}  // namespace qov::platform
