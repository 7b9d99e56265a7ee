#include "ipc_handler.h"

#include <libsoup/soup.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/main_thread.h"
#include "core/gobject_ptr.h"
#include "ipc/body_reader.h"
#include "ipc/json_body.h"
#include "ipc/origin.h"
#include "ipc/pipe_stream.h"
#include "ipc/scheme_response.h"
#include "shell_schemes.h"

namespace qov::platform {
namespace {

using Headers = std::map<std::string, std::string>;

// The bridge's own headers: they go no further than the handler.
constexpr std::string_view kInvokeKeyHeader = "qov-invoke-key";
constexpr std::string_view kBodyLengthHeader = "qov-body-length";

// One header of the request (repeats joined by ", "), looked up where the engine
// keeps them, without copying; valid while the request lives.
std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers ? soup_message_headers_get_list(headers, name) : nullptr;
  if (!value) return std::nullopt;
  return std::string_view(value);
}

// The headers that the command sees, names in lower case, built only for a call
// that passed the checks.
Headers message_headers(SoupMessageHeaders* headers) {
  Headers out;
  if (!headers) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string key(name);
    for (char& c : key) c = static_cast<char>(g_ascii_tolower(c));
    if (key == kInvokeKeyHeader || key == kBodyLengthHeader) continue;
    auto [it, fresh] = out.try_emplace(std::move(key), value);
    if (!fresh) it->second.append(", ").append(value);
  }
  return out;
}

// Takes the same time for every key of the expected length, so that a page cannot
// find the key byte by byte by timing its guesses.
bool same_key(std::string_view given, std::string_view expected) {
  unsigned char differ = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char g = i < given.size() ? given[i] : '\0';
    differ |= static_cast<unsigned char>(g ^ expected[i]);
  }
  return differ == 0;
}

// The body's size as the bridge announces it for raw bytes: decimal digits only, else
// nothing is announced. It only sizes the buffer; the body is read whole either way.
std::size_t announced_size(std::optional<std::string_view> text) {
  std::size_t size = 0;
  if (!text || text->empty() || text->size() > 12) return 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return 0;
    size = size * 10 + static_cast<std::size_t>(c - '0');
  }
  return size;
}

std::string percent_decode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  GCharPtr decoded(g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr));
  return decoded ? std::string(decoded.get()) : std::string(text);
}

// Every answer allows the caller's origin: the scheme is called from https pages
// too. (Answers of a custom scheme are never cached, so no caching headers are
// needed.)
std::string allowed_origin(std::optional<std::string_view> origin) { return origin ? std::string(*origin) : "*"; }

// Answers one call on the main thread, exactly once, from whichever thread the
// command ends on.
class SchemeResponder final : public Responder {
 public:
  SchemeResponder(WebKitURISchemeRequest* request, std::string allow_origin)
      : request_(GObjectPtr<WebKitURISchemeRequest>::retain(request)), allow_origin_(std::move(allow_origin)) {}

  ~SchemeResponder() override {
    if (!answered_.load()) finish(reply(400, "application/json", json_text("the command dropped its call without an answer")));
  }

  void resolve_json(std::string json_text) override { finish(reply(200, "application/json", std::move(json_text))); }
  void resolve_bytes(Bytes body) override {
    finish(SchemeReply{200, "application/octet-stream", std::move(body), {}, allow_origin_});
  }
  void reject(nlohmann::json value) override { finish(reply(400, "application/json", json_text(value))); }

  // The page reads the body while the writer fills it.
  std::shared_ptr<BodyWriter> resolve_stream(std::optional<std::uint64_t> length) override {
    PipeStream pipe = make_pipe_stream();
    if (answered_.exchange(true)) {
      g_input_stream_close(pipe.stream.get(), nullptr, nullptr);  // the writer hears "gone"
      return pipe.writer;
    }
    const gint64 size = length && *length <= static_cast<std::uint64_t>(G_MAXINT64) ? static_cast<gint64>(*length) : -1;
    run_or_post_on_main([request = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(request_)),
                         head = std::make_shared<SchemeReply>(
                             SchemeReply{200, "application/octet-stream", {}, {}, allow_origin_}),
                         stream = std::make_shared<GObjectPtr<GInputStream>>(std::move(pipe.stream)), size] {
      finish_scheme_request(request->get(), *head, stream->get(), size);
    });
    return pipe.writer;
  }

  void finish(SchemeReply r) {
    if (answered_.exchange(true)) return;
    auto request = std::move(request_);
    // A command answered at once is finished right here, with nothing to wrap.
    if (on_main_thread()) return finish_scheme_request(request.get(), std::move(r));
    // Held by shared pointers so that wrapping the call in a std::function copies no body.
    post_to_main([request = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(request)),
                  r = std::make_shared<SchemeReply>(std::move(r))] {
      finish_scheme_request(request->get(), std::move(*r));
    });
  }

 private:
  SchemeReply reply(unsigned status, const char* type, std::string text) const {
    return SchemeReply{status, type, Bytes(text.begin(), text.end()), {}, allow_origin_};
  }

  GObjectPtr<WebKitURISchemeRequest> request_;
  std::string allow_origin_;
  std::atomic<bool> answered_{false};
};

// A call that passed the checks, waiting for its body.
struct PendingCall {
  std::shared_ptr<App> app;
  std::string command;
  std::string webview;
  bool raw_body;  // sent as application/octet-stream
  std::size_t body_size;  // as the bridge announced it, 0 when it did not
  Headers headers;  // filled once the call passed the check
  std::shared_ptr<SchemeResponder> responder;
};

// Hands a call whose body is in to the named plug-in or to the dispatcher.
void dispatch(PendingCall pending, BodyResult body) {
  Responder& responder = *pending.responder;
  if (!body) return responder.reject_text(std::move(body.error()));
  Message message;
  message.webview_label = std::move(pending.webview);
  if (pending.raw_body) {
    message.payload = std::move(*body);
  } else {
    auto parsed = parse_json_body(*body);
    if (!parsed) return responder.reject_text(std::move(parsed.error()));
    message.payload = std::move(*parsed);
  }
  message.headers = std::move(pending.headers);

  App& app = *pending.app;
  Call call{pending.app, pending.command, std::move(message), pending.responder};
  if (auto plugin_call = context::split_plugin_command(pending.command)) {
    Plugin* plugin = app.plugin(plugin_call->plugin);
    if (!plugin) return responder.reject_text("plugin " + std::string(plugin_call->plugin) + " not found");
    call.command = std::string(plugin_call->command);
    if (!plugin->handle(call)) responder.reject_text("Command " + std::string(plugin_call->command) + " not found");
    return;
  }
  if (!app.dispatcher() || !app.dispatcher()(call)) responder.reject_text("Command " + pending.command + " not found");
}

// Checks the call against the grants and, when it passes, reads its body and then
// dispatches it from the main loop.
void check_and_read(WebKitURISchemeRequest* request, SoupMessageHeaders* headers, PendingCall pending,
                    const url::Url& origin) {
  const std::string& window = pending.webview;  // each window holds one web view of the same label
  auto allowed = pending.app->authority().check(pending.command, window, pending.webview, origin);
  if (!allowed) return pending.responder->reject_text(allowed.error());
  // The headers and the body are taken only for a call that passed the check.
  pending.headers = message_headers(headers);
  const std::size_t body_size = pending.body_size;
  read_body_async(GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request)), kMaxBodyBytes,
                  [pending = std::move(pending)](BodyResult body) mutable {
                    auto answer = pending.responder;
                    try {
                      dispatch(std::move(pending), std::move(body));
                    } catch (const std::exception& e) {
                      answer->reject_text(std::string("the page call failed: ") + e.what());
                    }
                  },
                  body_size);
}

}  // namespace

void IpcHandler::register_on(WebKitWebContext* context, std::weak_ptr<App> app) {
  const std::string scheme(context::kIpcScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &IpcHandler::trampoline,
                                         new IpcHandler(std::move(app)), &IpcHandler::destroy);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void IpcHandler::trampoline(WebKitURISchemeRequest* request, gpointer self) {
  // Only the steps before a call has its responder can throw to here; the request
  // is then still unanswered.
  try {
    static_cast<IpcHandler*>(self)->handle(request);
  } catch (const std::exception& e) {
    finish_scheme_request(request, text_reply(500, std::string("the page call could not be handled: ") + e.what()));
  } catch (...) {
    finish_scheme_request(request, text_reply(500, "the page call could not be handled"));
  }
}

void IpcHandler::destroy(gpointer self) { delete static_cast<IpcHandler*>(self); }

std::expected<const url::Url*, std::string> IpcHandler::origin_of(std::optional<std::string_view> header) {
  if (header && !origin_text_.empty() && *header == origin_text_) return &origin_;
  auto parsed = parse_origin_header(header);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  origin_ = std::move(*parsed);
  origin_text_ = header.value_or("");
  return &origin_;
}

void IpcHandler::handle(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const auto origin_header = header(headers, "origin");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view verb = method ? method : "GET";

  if (verb == "OPTIONS") {
    SchemeReply preflight{204, "", {}, {}, allowed_origin(origin_header)};
    preflight.headers["Access-Control-Allow-Methods"] = "POST, OPTIONS";
    auto asked = header(headers, "access-control-request-headers");
    preflight.headers["Access-Control-Allow-Headers"] = asked ? std::string(*asked) : "*";
    preflight.headers["Access-Control-Max-Age"] = "600";
    finish_scheme_request(request, std::move(preflight));
    return;
  }
  auto respond_text = [&](unsigned status, std::string_view text) {
    SchemeReply r = text_reply(status, text);
    r.allow_origin = allowed_origin(origin_header);
    finish_scheme_request(request, std::move(r));
  };
  if (verb != "POST") return respond_text(405, "page calls are POST requests");

  auto app = app_.lock();
  if (!app) return respond_text(500, "the application is not running");

  const auto origin = origin_of(origin_header);
  if (!origin) return respond_text(500, origin.error());

  const auto key = header(headers, kInvokeKeyHeader.data());
  if (!key || !same_key(*key, app->invoke_key())) {
    // Neither key is printed: the expected one would let any page that sees the
    // log make calls.
    std::fprintf(stderr, "[qov] page call dropped: the invoke key did not match this run's key\n");
    ErrorOut never;
    g_set_error_literal(never.out(), G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "page call dropped");
    webkit_uri_scheme_request_finish_error(request, never.get());
    return;
  }
  const std::size_t body_size = announced_size(header(headers, kBodyLengthHeader.data()));

  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string command = percent_decode(path && *path == '/' ? path + 1 : (path ? path : ""));
  const std::string webview = WebviewWindow::label_of(webkit_uri_scheme_request_get_web_view(request));

  // From here on the responder answers the call, also for a step that throws.
  auto responder = std::make_shared<SchemeResponder>(request, allowed_origin(origin_header));
  try {
    const auto type = header(headers, "content-type");
    const bool raw_body = type && type->starts_with("application/octet-stream");
    // The origin is used by the check, before any command runs.
    check_and_read(request, headers,
                   PendingCall{std::move(app), std::move(command), webview, raw_body, body_size, {}, responder},
                   **origin);
  } catch (const std::exception& e) {
    responder->reject_text(std::string("the page call failed: ") + e.what());
  }
}

}  // namespace qov::platform
