#pragma once
// The asset URI scheme: serves the embedded front-end files of the application
// context ("qov-app://localhost/index.html").

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

namespace qov::context {
class AssetTable;
}

namespace qov::platform {

class AssetHandler {
 public:
  explicit AssetHandler(const context::AssetTable& assets) : assets_(assets) {}
  static void register_on(WebKitWebContext* context, const context::AssetTable& assets);
  void handle(WebKitURISchemeRequest* request) const;

 private:
  static void trampoline(WebKitURISchemeRequest* request, gpointer self);
  static void destroy(gpointer self);
  const context::AssetTable& assets_;  // lives in the application context, for the process
};

// Content type by file name extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace qov::platform
