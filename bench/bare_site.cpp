#include "bare_site.h"

#include <array>
#include <string>
#include <cstdint>
#include <string_view>
#include <utility>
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
  void handle(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (method && std::string_view(method) == "POST") {
      finish(request, read_body(request), "application/json");
    } else if (path && std::string_view(path) == "/blob") {
      blob(request);
    } else {
      finish(request, std::vector<std::uint8_t>(page_.begin(), page_.end()), "text/html");
    }
  }

  // Built once and kept, so that each answer measures only the hand-over.
  void blob(WebKitURISchemeRequest* request) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const auto at = uri.find("n=");
    const std::size_t n = at == std::string_view::npos ? 0 : std::stoul(std::string(uri.substr(at + 2)));
    if (!blob_ || g_bytes_get_size(blob_.get()) != n) {
      auto* data = static_cast<std::uint8_t*>(g_malloc(n ? n : 1));
      for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i % 251);
      blob_.reset(g_bytes_new_take(data, n));
    }
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(blob_.get()));
    const bool length = uri.find("nolength=1") == std::string_view::npos;
    webkit_uri_scheme_request_finish(request, stream.get(), length ? static_cast<gint64>(n) : -1,
                                     "application/octet-stream");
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
  BytesPtr blob_;
};

}  // namespace

void register_bare_site(WebKitWebContext* context, std::string page_html) {
  webkit_web_context_register_uri_scheme(context, kBareScheme, &BareSite::trampoline,
                                         new BareSite(std::move(page_html)), &BareSite::destroy);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kBareScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kBareScheme);
}

WebKitWebView* open_bare_page(std::string page_html) {
  WebKitWebContext* context = webkit_web_context_new();
  register_bare_site(context, std::move(page_html));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);  // the view holds its own reference
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kBarePageUrl);
  gtk_widget_show_all(window);
  return WEBKIT_WEB_VIEW(view);
}

}  // namespace qov::bench
