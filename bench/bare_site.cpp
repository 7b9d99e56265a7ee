/*
 * Serves the benchmark's own URI schemes from WebKit's request callbacks on the main thread. A
 * BareSite is created for each registration and then owned by the web context, which frees it
 * through the destroy callback. It echoes POST bodies, generates the /blob bytes and returns the
 * stored page for everything else. CrossEcho keeps no state: it answers preflights with 204 and
 * CORS headers and echoes other requests with any origin allowed. open_bare_page puts both schemes
 * on a fresh context and shows the page in a window.
 */
#include "bare_site.h"

#include <array>
#include <string>
#include <cstdint>
#include <initializer_list>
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

  // `self` is the BareSite passed as user data when the scheme was registered.
  static void trampoline(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<BareSite*>(self)->handle(request);
  }
  // Called by WebKit when the registration is released; this is the only place the BareSite is
  // deleted.
  static void destroy(gpointer self) { delete static_cast<BareSite*>(self); }

 private:
  void handle(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // The method is tested before the path, so every POST is echoed whatever its path, "/blob"
    // included.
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
    // The size is read from the digits after the first "n="; stoul stops at the first non-digit,
    // so "n=1000&nolength=1" gives 1000. A URI without "n=" gives 0.
    const std::size_t n = at == std::string_view::npos ? 0 : std::stoul(std::string(uri.substr(at + 2)));
    // The buffer is rebuilt only when the requested size changes, so repeated requests for the
    // same n share one GBytes.
    if (!blob_ || g_bytes_get_size(blob_.get()) != n) {
      // At least one byte is allocated, so that n = 0 still hands g_bytes_new_take a real block,
      // which it then owns.
      auto* data = static_cast<std::uint8_t*>(g_malloc(n ? n : 1));
      // The same pattern the download check verifies; byte 300, for example, is 300 % 251 = 49.
      for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i % 251);
      blob_.reset(g_bytes_new_take(data, n));
    }
    // The memory stream holds its own reference to the cached GBytes, so the blob's bytes are
    // shared with the stream rather than copied into it.
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(blob_.get()));
    // Any "nolength=1" in the URI makes the length -1, which tells the engine the size is unknown.
    const bool length = uri.find("nolength=1") == std::string_view::npos;
    webkit_uri_scheme_request_finish(request, stream.get(), length ? static_cast<gint64>(n) : -1,
                                     "application/octet-stream");
  }

  // Reads the request body in 4 KiB chunks until a read returns 0 or an error. A request without a
  // body stream gives an empty vector.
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
    // g_bytes_new copies the vector, so the stream does not depend on `body` once this returns.
    BytesPtr bytes(g_bytes_new(body.data(), body.size()));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(body.size()), type);
  }

  std::string page_;
  BytesPtr blob_;
};

// What a bare program needs to be called from another origin: the preflight's
// answer, and the allowed origin on each answer. Nothing is read but the method.
class CrossEcho {
 public:
  static void trampoline(WebKitURISchemeRequest* request, gpointer) { handle(request); }

 private:
  static void handle(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "OPTIONS") {
      // The preflight has an empty body, and a null type leaves the Content-Type unset.
      answer(request, 204, {}, nullptr,
             {{"Access-Control-Allow-Methods", "POST, OPTIONS"},
              {"Access-Control-Allow-Headers", "*"},
              {"Access-Control-Max-Age", "600"}});
      return;
    }
    std::vector<std::uint8_t> body;
    auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (stream) {
      std::array<std::uint8_t, 4096> chunk{};
      for (gssize n; (n = g_input_stream_read(stream.get(), chunk.data(), chunk.size(), nullptr, nullptr)) > 0;) {
        body.insert(body.end(), chunk.begin(), chunk.begin() + n);
      }
    }
    // Every method other than OPTIONS gets its own body back as JSON.
    answer(request, 200, body, "application/json", {});
  }

  static void answer(WebKitURISchemeRequest* request, unsigned status, const std::vector<std::uint8_t>& body,
                     const char* type, std::initializer_list<std::pair<const char*, const char*>> extra) {
    BytesPtr bytes(g_bytes_new(body.data(), body.size()));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    // Only 204 gets "No Content"; every other status is sent with the reason "OK".
    webkit_uri_scheme_response_set_status(response.get(), status, status == 204 ? "No Content" : "OK");
    if (type) webkit_uri_scheme_response_set_content_type(response.get(), type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Every answer, the preflight included, allows any origin.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    // The engine takes the page's Content-Type from this list, not from the field above.
    if (type) soup_message_headers_append(headers, "Content-Type", type);
    for (const auto& [name, value] : extra) soup_message_headers_append(headers, name, value);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }
};

}  // namespace

void register_cross_echo(WebKitWebContext* context) {
  // No user data or destroy callback is passed, since CrossEcho keeps no state.
  webkit_web_context_register_uri_scheme(context, kCrossScheme, &CrossEcho::trampoline, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kCrossScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kCrossScheme);
}

void register_bare_site(WebKitWebContext* context, std::string page_html) {
  // From here the context owns the BareSite; BareSite::destroy frees it when the registration
  // goes.
  webkit_web_context_register_uri_scheme(context, kBareScheme, &BareSite::trampoline,
                                         new BareSite(std::move(page_html)), &BareSite::destroy);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kBareScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kBareScheme);
}

WebKitWebView* open_bare_page(std::string page_html) {
  // Each call registers both schemes on a new context of its own rather than on the default one.
  WebKitWebContext* context = webkit_web_context_new();
  register_bare_site(context, std::move(page_html));
  register_cross_echo(context);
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
