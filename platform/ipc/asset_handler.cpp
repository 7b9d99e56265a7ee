/*
 * Serves the embedded front-end files over the asset URI scheme. register_on installs one
 * heap-allocated AssetHandler on a WebKit context, which frees it through destroy. Each request
 * reaches handle through the trampoline, which turns any exception into a fatal error. handle maps
 * the decoded path to a table key, answers 404 for an unknown key, and otherwise streams the bytes
 * with a content type chosen by extension.
 */
#include "ipc/asset_handler.h"

#include "assets.h"
#include "core/fatal.h"
#include "core/gobject_ptr.h"
#include "ipc/scheme_response.h"
#include "shell_schemes.h"

namespace qov::platform {

std::string_view mime_type_for(std::string_view path) {
  // The extension is whatever follows the last dot of the whole path, compared case-sensitively:
  // "/app.JS" gets "JS" and falls to application/octet-stream, as does "/v1.2/readme" with
  // "2/readme".
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

void AssetHandler::register_on(WebKitWebContext* context, const context::AssetTable& assets) {
  const std::string scheme(context::kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &AssetHandler::trampoline,
                                         new AssetHandler(assets), &AssetHandler::destroy);
  // Registered as secure, so pages loaded from this scheme count as a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
}

void AssetHandler::trampoline(WebKitURISchemeRequest* request, gpointer self) {
  try {
    static_cast<const AssetHandler*>(self)->handle(request);
  } catch (const std::exception& e) {
    fatal(std::string("asset handler failed: ") + e.what());
  }
}

void AssetHandler::destroy(gpointer self) { delete static_cast<AssetHandler*>(self); }

void AssetHandler::handle(WebKitURISchemeRequest* request) const {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A missing path, or one whose percent-escapes fail to decode (null result), falls back to "/".
  GCharPtr decoded(g_uri_unescape_string(raw_path ? raw_path : "/", nullptr));
  std::string key = decoded ? decoded.get() : "/";
  // The root, with or without its slash, serves "/index.html".
  if (key.empty() || key == "/") key = "/index.html";
  auto bytes = assets_.get(key);
  if (!bytes) {
    finish_scheme_request(request, text_reply(404, "not found"));
    return;
  }
  SchemeReply reply{200, std::string(mime_type_for(key)), {}, {}};
  reply.headers["Cache-Control"] = "no-cache";
  // The size is taken before the bytes are moved into the stream.
  const auto size = static_cast<gint64>(bytes->size());
  finish_scheme_request(request, reply, owning_stream(std::move(*bytes)).get(), size);
}

}  // namespace qov::platform
