#include "bare_site.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/gobject_ptr.h"

namespace qov::bench {
namespace {

using platform::BytesPtr;
using platform::GObjectPtr;

class BareSite {
 public:
  explicit BareSite(std::string page) : page_(std::move(page)) {}

  static void trampoline(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<BareSite*>(self)->handle(request);
  }
  static void destroy(gpointer self) { delete static_cast<BareSite*>(self); }

 private:
  void handle(WebKitURISchemeRequest* request) const {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "POST") {
      finish(request, read_body(request), "application/json");
    } else {
      finish(request, std::vector<std::uint8_t>(page_.begin(), page_.end()), "text/html");
    }
  }

  static std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
    std::vector<std::uint8_t> body;
    auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream) return body;
    std::array<std::uint8_t, 4096> chunk{};
    for (gssize n; (n = g_input_stream_read(stream.get(), chunk.data(), chunk.size(), nullptr, nullptr)) > 0;) {
      body.insert(body.end(), chunk.begin(), chunk.begin() + n);
    }
    return body;
  }

  static void finish(WebKitURISchemeRequest* request, const std::vector<std::uint8_t>& body, const char* type) {
    BytesPtr bytes(g_bytes_new(body.data(), body.size()));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(body.size()), type);
  }

  std::string page_;
};

}  // namespace

void register_bare_site(WebKitWebContext* context, std::string page_html) {
  webkit_web_context_register_uri_scheme(context, kBareScheme, &BareSite::trampoline,
                                         new BareSite(std::move(page_html)), &BareSite::destroy);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kBareScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kBareScheme);
}

}  // namespace qov::bench
