#include "ipc_handler.h"

#include <libsoup/soup.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/main_thread.h"
#include "core/gobject_ptr.h"
#include "ipc/body_reader.h"
#include "ipc/held_request.h"
#include "ipc/json_body.h"
#include "ipc/origin.h"
#include "ipc/pipe_stream.h"
#include "ipc/request_headers.h"
#include "ipc/scheme_response.h"
#include "shell_schemes.h"

namespace qov::platform {
namespace {

// The bridge's own headers: they go no further than the handler.
constexpr std::string_view kInvokeKeyHeader = "qov-invoke-key";
constexpr std::string_view kBodyLengthHeader = "qov-body-length";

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

constexpr const char* kJsonType = "application/json";
constexpr const char* kBytesType = "application/octet-stream";

// Answers one call on the main thread, exactly once, from whichever thread the
// command ends on. An answer for a page that has stopped waiting is not written.
class SchemeResponder final : public Responder, public std::enable_shared_from_this<SchemeResponder> {
 public:
  SchemeResponder(WebKitURISchemeRequest* request, std::string allow_origin)
      : request_(request), allow_origin_(std::move(allow_origin)) {}

  ~SchemeResponder() override {
    if (!answered_.load()) answer(400, kJsonType, json_text("the command dropped its call without an answer"));
  }

  void resolve_json(std::string json_text) override { answer(200, kJsonType, std::move(json_text)); }
  void resolve_bytes(Bytes body) override { answer(200, kBytesType, std::move(body)); }
  void reject(nlohmann::json value) override { answer(400, kJsonType, json_text(value)); }

  // The page reads the body while the writer fills it; a page that gives up reading
  // before the end has gone.
  std::shared_ptr<BodyWriter> resolve_stream(std::optional<std::uint64_t> length) override {
    PipeStream pipe = make_pipe_stream(kPipeStreamLimit, [gone = page_gone()] { gone->tell(); });
    if (answered_.exchange(true)) {
      g_input_stream_close(pipe.stream.get(), nullptr, nullptr);  // the writer hears "gone"
      return pipe.writer;
    }
    const gint64 size = length && *length <= static_cast<std::uint64_t>(G_MAXINT64) ? static_cast<gint64>(*length) : -1;
    run_or_post_on_main([request = std::make_shared<HeldRequest>(take_request()),
                         allow_origin = std::make_shared<std::string>(std::move(allow_origin_)),
                         stream = std::make_shared<GObjectPtr<GInputStream>>(std::move(pipe.stream)), size] {
      if (!request->abandoned()) {
        finish_scheme_request(request->get(), AnswerHead{200, kBytesType, allow_origin->c_str()}, stream->get(),
                              size);
      }
      request->reset();
    });
    return pipe.writer;
  }

  void when_gone(std::function<void()> gone) override {
    page_gone()->listen(std::move(gone));
    // The request is only touched on the main thread.
    run_or_post_on_main([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->watch_request();
    });
  }

 private:
  // An answer held in memory, on its way to the main thread.
  template <class Body>
  struct Answer {
    HeldRequest request;
    std::string allow_origin;
    unsigned status;
    const char* type;
    Body body;

    void finish() {
      if (!request.abandoned()) {
        const auto size = static_cast<gint64>(body.size());
        // The stream takes the body over without copying it.
        const auto stream = owning_stream(std::move(body));
        finish_scheme_request(request.get(), AnswerHead{status, type, allow_origin.c_str()}, stream.get(), size);
      }
      request.reset();
    }
  };

  template <class Body>
  void answer(unsigned status, const char* type, Body body) {
    if (answered_.exchange(true)) return;
    // Only the first answer gets here, so the request and the origin are its own.
    Answer<Body> done{take_request(), std::move(allow_origin_), status, type, std::move(body)};
    // A command answered at once is finished right here, with nothing to wrap.
    if (on_main_thread()) return done.finish();
    // Held by a shared pointer so that wrapping the call in a std::function copies no body.
    post_to_main([done = std::make_shared<Answer<Body>>(std::move(done))] { done->finish(); });
  }

  HeldRequest take_request() {
    std::lock_guard lock(mutex_);
    return std::move(request_);
  }

  std::shared_ptr<PageGone> page_gone() {
    std::lock_guard lock(mutex_);
    if (!gone_) gone_ = std::make_shared<PageGone>();
    return gone_;
  }

  // Main thread. An answered request needs no watch: its answer is on its way.
  void watch_request() {
    std::shared_ptr<PageGone> gone;
    {
      std::lock_guard lock(mutex_);
      if (request_.watch(gone_)) return;
      gone = gone_;
    }
    gone->tell();  // outside the lock: a listener may answer the call
  }

  std::mutex mutex_;  // request_ and gone_: the answer takes the request on any thread
  HeldRequest request_;
  std::shared_ptr<PageGone> gone_;  // made when work asks to hear of the page going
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
  CallHeaders headers;  // filled once the call passed the check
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
  Call call{std::move(pending.app), std::move(pending.command), std::move(message), pending.responder};
  if (auto plugin_call = context::split_plugin_command(call.command)) {
    Plugin* plugin = app.plugin(plugin_call->plugin);
    if (!plugin) return responder.reject_text("plugin " + std::string(plugin_call->plugin) + " not found");
    std::string name(plugin_call->command);
    call.command = name;
    if (!plugin->handle(call)) responder.reject_text("Command " + name + " not found");
    return;
  }
  std::string command = call.command;
  if (!app.dispatcher() || !app.dispatcher()(call)) responder.reject_text("Command " + command + " not found");
}

// Dispatches a call whose body is in; a command that throws rejects the call.
void dispatch_guarded(PendingCall pending, BodyResult body) {
  auto answer = pending.responder;
  try {
    dispatch(std::move(pending), std::move(body));
  } catch (const std::exception& e) {
    answer->reject_text(std::string("the page call failed: ") + e.what());
  }
}

// Checks the call against the grants and, when it passes, reads its body and then
// dispatches it: at once for a body that was in memory already, else from the main
// loop.
void check_and_read(WebKitURISchemeRequest* request, const RequestHeaders& headers, PendingCall pending,
                    const url::Url& origin) {
  const std::string& window = pending.webview;  // each window holds one web view of the same label
  auto allowed = pending.app->authority().check(pending.command, window, pending.webview, origin);
  if (!allowed) return pending.responder->reject_text(allowed.error());
  // The headers and the body are taken only for a call that passed the check.
  pending.headers = headers.to_call_headers(kInvokeKeyHeader, kBodyLengthHeader);
  auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  Bytes started;
  if (auto body = read_ready_body(stream.get(), kMaxBodyBytes, started)) {
    return dispatch_guarded(std::move(pending), std::move(*body));
  }
  const std::size_t body_size = pending.body_size;
  read_body_async(std::move(stream), kMaxBodyBytes,
                  [pending = std::move(pending)](BodyResult body) mutable {
                    dispatch_guarded(std::move(pending), std::move(body));
                  },
                  body_size, std::move(started));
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
  const RequestHeaders headers(webkit_uri_scheme_request_get_http_headers(request));
  const auto origin_header = headers.get("origin");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view verb = method ? method : "GET";

  if (verb == "OPTIONS") {
    SchemeReply preflight{204, "", {}, {}};
    preflight.headers["Access-Control-Allow-Origin"] = allowed_origin(origin_header);
    preflight.headers["Access-Control-Allow-Methods"] = "POST, OPTIONS";
    auto asked = headers.get("access-control-request-headers");
    preflight.headers["Access-Control-Allow-Headers"] = asked ? std::string(*asked) : "*";
    preflight.headers["Access-Control-Max-Age"] = "600";
    finish_scheme_request(request, std::move(preflight));
    return;
  }
  auto respond_text = [&](unsigned status, std::string_view text) {
    SchemeReply r = text_reply(status, text);
    r.headers["Access-Control-Allow-Origin"] = allowed_origin(origin_header);
    finish_scheme_request(request, std::move(r));
  };
  if (verb != "POST") return respond_text(405, "page calls are POST requests");

  auto app = app_.lock();
  if (!app) return respond_text(500, "the application is not running");

  const auto origin = origin_of(origin_header);
  if (!origin) return respond_text(500, origin.error());

  const auto key = headers.get(kInvokeKeyHeader);
  if (!key || !same_key(*key, app->invoke_key())) {
    // Neither key is printed: the expected one would let any page that sees the
    // log make calls.
    std::fprintf(stderr, "[qov] page call dropped: the invoke key did not match this run's key\n");
    ErrorOut never;
    g_set_error_literal(never.out(), G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "page call dropped");
    webkit_uri_scheme_request_finish_error(request, never.get());
    return;
  }
  const std::size_t body_size = announced_size(headers.get(kBodyLengthHeader));

  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string command = percent_decode(path && *path == '/' ? path + 1 : (path ? path : ""));
  const std::string webview = WebviewWindow::label_of(webkit_uri_scheme_request_get_web_view(request));

  // From here on the responder answers the call, also for a step that throws.
  auto responder = std::make_shared<SchemeResponder>(request, allowed_origin(origin_header));
  try {
    const auto type = headers.get("content-type");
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
