#pragma once
// The page-call URI scheme. A page's bridge script sends each call as a POST to
// "qov-ipc://localhost/<command>"; this handler checks the Origin header, the
// per-run invoke key and the command grants, then hands the call to the named
// plug-in or to the application's command dispatcher, and answers with JSON text,
// raw bytes or a rejection.

#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "url.h"

namespace qov::platform {

class App;

class IpcHandler {
 public:
  explicit IpcHandler(std::weak_ptr<App> app) : app_(std::move(app)) {}

  // Registers the scheme on the web context (secure and CORS-enabled, so that the
  // https pages of the brand's hosts may call it).
  static void register_on(WebKitWebContext* context, std::weak_ptr<App> app);

  void handle(WebKitURISchemeRequest* request);

 private:
  static void trampoline(WebKitURISchemeRequest* request, gpointer self);
  static void destroy(gpointer self);

  // The call's origin from its Origin header, or the text the call is refused
  // with. Valid until the next call is handled.
  std::expected<const url::Url*, std::string> origin_of(std::optional<std::string_view> header);

  std::weak_ptr<App> app_;
  // The last Origin header that parsed, and its URL: a page sends the same one
  // with every call, so it is parsed once. Main thread only.
  std::string origin_text_;
  url::Url origin_;
};

}  // namespace qov::platform
