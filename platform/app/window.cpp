#include "window.h"

#include <iterator>
#include <string_view>

#include "core/fatal.h"
#include "core/heap.h"
#include "main_thread.h"
#include "plugins/opener.h"

namespace qov::platform {
namespace {

// Runs op on the main thread without waiting; the window object is kept alive
// until it ran.
void on_main(std::shared_ptr<WebviewWindow> self, std::function<void(WebviewWindow&)> op) {
  run_or_post_on_main([self = std::move(self), op = std::move(op)] { op(*self); });
}

GdkRGBA to_gdk(Rgba c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

void apply_background(GtkWindow* window, WebKitWebView* view, Rgba color) {
  const GdkRGBA rgba = to_gdk(color);
  webkit_web_view_set_background_color(view, &rgba);
  GObjectPtr<GtkCssProvider> css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  GCharPtr color_text(gdk_rgba_to_string(&rgba));
  const std::string rule = std::string("window { background-color: ") + color_text.get() + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void apply_icon(GtkWindow* window, const context::Icon& icon) {
  // The pixbuf refers to the compiled-in pixels; they outlive every window.
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
      static_cast<int>(icon.width * 4), nullptr, nullptr));
  if (pixbuf) gtk_window_set_icon(window, pixbuf.get());
}

void add_top_frame_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// Compiles the rule list into the engine's store (in the web data's cache folder)
// and adds it to the window's content once ready. Until then, and if compiling
// fails, refused documents are still stopped when their answer arrives.
void add_rule_list(WebKitWebContext* context, WebKitUserContentManager* manager, const std::string& rules) {
  const char* cache = webkit_website_data_manager_get_base_cache_directory(
      webkit_web_context_get_website_data_manager(context));
  GCharPtr folder(cache ? g_build_filename(cache, "content-rules", nullptr)
                        : g_build_filename(g_get_user_cache_dir(), g_get_prgname(), "content-rules", nullptr));
  auto store = GObjectPtr<WebKitUserContentFilterStore>::adopt(webkit_user_content_filter_store_new(folder.get()));
  BytesPtr source(g_bytes_new(rules.data(), rules.size()));
  // The callback owns a reference to the manager for as long as the compile runs.
  webkit_user_content_filter_store_save(
      store.get(), "refused-documents", source.get(), nullptr,
      [](GObject* source_object, GAsyncResult* result, gpointer data) {
        auto owned = GObjectPtr<WebKitUserContentManager>::adopt(static_cast<WebKitUserContentManager*>(data));
        ErrorOut error;
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(source_object), result, error.out());
        if (!filter) {
          g_warning("navigation rule list not compiled: %s", error.message());
          return;
        }
        webkit_user_content_manager_add_filter(owned.get(), filter);
        webkit_user_content_filter_unref(filter);
      },
      g_object_ref(manager));
}

}  // namespace

WebviewWindow::~WebviewWindow() {
  if (destroyed_ || !window_) return;
  for (auto [instance, id] : signal_ids_) g_signal_handler_disconnect(instance, id);
  g_object_set_data(G_OBJECT(web_view_), "qov-label", nullptr);
}

void WebviewWindow::show() {
  on_main(shared_from_this(), [](WebviewWindow& w) {
    if (!w.destroyed_) gtk_widget_show(GTK_WIDGET(w.window_));
  });
}

void WebviewWindow::hide() {
  on_main(shared_from_this(), [](WebviewWindow& w) {
    if (!w.destroyed_) gtk_widget_hide(GTK_WIDGET(w.window_));
  });
}

void WebviewWindow::unminimize() {
  on_main(shared_from_this(), [](WebviewWindow& w) {
    if (!w.destroyed_) gtk_window_deiconify(w.window_);
  });
}

void WebviewWindow::set_focus() {
  // Presenting also shows a hidden window and raises it.
  on_main(shared_from_this(), [](WebviewWindow& w) {
    if (!w.destroyed_) gtk_window_present(w.window_);
  });
}

void WebviewWindow::navigate(std::string url) {
  on_main(shared_from_this(), [url = std::move(url)](WebviewWindow& w) {
    if (!w.destroyed_) webkit_web_view_load_uri(w.web_view_, url.c_str());
  });
}

void WebviewWindow::evaluate_script(std::string script) {
  on_main(shared_from_this(), [script = std::move(script)](WebviewWindow& w) {
    if (w.destroyed_) return;
    webkit_web_view_evaluate_javascript(w.web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

std::string WebviewWindow::label_of(WebKitWebView* view) {
  if (!view) return {};
  const auto* label = static_cast<const std::string*>(g_object_get_data(G_OBJECT(view), "qov-label"));
  return label ? *label : std::string();
}


void WebviewWindow::on_window_event(WindowEventHandler handler) {
  on_main(shared_from_this(),
          [handler = std::move(handler)](WebviewWindow& w) { w.event_handlers_.push_back(handler); });
}

bool WebviewWindow::dispatch_event(WindowEventKind kind) {
  WindowEvent event(kind);
  // Handlers may add handlers; iterate over a copy.
  const auto handlers = event_handlers_;
  for (const auto& handler : handlers) {
    try {
      handler(*this, event);
    } catch (const std::exception& e) {
      fatal(std::string("window event handler failed: ") + e.what());
    }
  }
  return event.close_prevented();
}

gboolean WebviewWindow::on_delete_trampoline(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<WebviewWindow*>(self)->dispatch_event(WindowEventKind::CloseRequested) ? TRUE : FALSE;
}

void WebviewWindow::on_destroy_trampoline(GtkWidget*, gpointer self) {
  auto* w = static_cast<WebviewWindow*>(self);
  w->destroyed_ = true;
  w->dispatch_event(WindowEventKind::Destroyed);
}

gboolean WebviewWindow::on_focus_in_trampoline(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebviewWindow*>(self)->dispatch_event(WindowEventKind::Focused);
  return FALSE;
}

gboolean WebviewWindow::on_focus_out_trampoline(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebviewWindow*>(self)->dispatch_event(WindowEventKind::Unfocused);
  return FALSE;
}

gboolean WebviewWindow::on_decide_policy_trampoline(WebKitWebView*, WebKitPolicyDecision* decision,
                                                    WebKitPolicyDecisionType type, gpointer self) {
  return static_cast<WebviewWindow*>(self)->decide_policy(decision, type);
}

gboolean WebviewWindow::on_permission_trampoline(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
  return static_cast<WebviewWindow*>(self)->permission_request(request);
}

void WebviewWindow::on_main_frame_load_trampoline(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // The first finished page marks the end of start-up, and of most of its garbage.
  if (event == WEBKIT_LOAD_FINISHED) heap::release_once_started();
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<WebviewWindow*>(self);
  window->dispatch_event(WindowEventKind::DocumentCommitted);
  window->main_frame_committed();
}

gboolean WebviewWindow::on_main_frame_load_failed_trampoline(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                                             gpointer self) {
  return static_cast<WebviewWindow*>(self)->main_frame_load_failed(uri);
}

bool WebviewWindow::ask_guard(const url::Url& target, bool user_gesture) {
  try {
    return on_navigation_ ? on_navigation_(target, user_gesture) : true;
  } catch (const std::exception& e) {
    fatal(std::string("navigation handler failed: ") + e.what());
  }
}

// The engine's navigation decisions do not say which frame navigates, so every
// navigation is decided by the rule alone, silently. Only the main frame reports
// its loads and failed loads, and the guard runs there: on each document the main
// frame commits, and on each refused URL whose load the main frame gave up. A
// refused URL that the guard would hand to the system is therefore let through to
// the load, where the rule list blocks an http or https document before its
// request is sent and the engine cannot show "mailto" or "tel"; a frame's failed
// load is dropped without a word. Everything else refused is cancelled outright.
gboolean WebviewWindow::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A refused document never shows, also while the rule list is still being
    // compiled: its load fails here, and the main frame's failure is reported.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const auto parsed = url::parse(uri ? uri : "");
    if (parsed ? allows(*parsed) : !navigation_allowed_) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* nav_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav_decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const auto parsed = url::parse(uri ? uri : "");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The shell has one window: a page's request for a new one is never granted, but
    // the guard still sees it (and may hand the URL to the browser).
    if (parsed) ask_guard(*parsed, webkit_navigation_action_is_user_gesture(action));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (parsed && allows(*parsed)) {
    webkit_policy_decision_use(decision);
  } else if (parsed && opener_scope_allows(*parsed)) {
    // The failed load no longer says who started it; keep that for the guard.
    remember_let_through(uri, webkit_navigation_action_is_user_gesture(action));
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void WebviewWindow::remember_let_through(const char* uri, bool user_gesture) {
  constexpr std::size_t kKept = 16;
  if (let_through_.size() == kKept) let_through_.pop_front();
  let_through_.emplace_back(uri, user_gesture);
}

// Whether the user started the newest let-through load of this URL; false when
// none is known, so that an unknown origin counts as the page's own doing.
bool WebviewWindow::take_let_through_gesture(const char* uri) {
  const std::string_view text = uri ? uri : "";
  for (auto it = let_through_.rbegin(); it != let_through_.rend(); ++it) {
    if (it->first != text) continue;
    const bool gesture = it->second;
    let_through_.erase(std::next(it).base());
    return gesture;
  }
  return false;
}

void WebviewWindow::main_frame_committed() {
  const char* uri = webkit_web_view_get_uri(web_view_);
  const auto parsed = url::parse(uri ? uri : "");
  if (parsed && allows(*parsed)) ask_guard(*parsed, false);
}

gboolean WebviewWindow::main_frame_load_failed(const char* uri) {
  const auto parsed = url::parse(uri ? uri : "");
  if (!parsed || allows(*parsed)) return FALSE;  // the engine's error page, as for any failed load
  // A refused URL that the decision let through: the guard hands it on, and the
  // window stays on the page it shows.
  ask_guard(*parsed, take_let_through_gesture(uri));
  return TRUE;
}

gboolean WebviewWindow::permission_request(WebKitPermissionRequest* request) {
  if (!on_permission_) return FALSE;
  auto ask = [&](PermissionKind kind) { return on_permission_(web_view_, kind); };
  PermissionAnswer answer = PermissionAnswer::Default;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) {
      // Asked as microphone first; unless that is refused, the camera answer decides.
      answer = ask(PermissionKind::Microphone);
      if (answer != PermissionAnswer::Deny) answer = ask(PermissionKind::Camera);
    } else if (audio) {
      answer = ask(PermissionKind::Microphone);
    } else if (video) {
      answer = ask(PermissionKind::Camera);
    } else {
      answer = ask(PermissionKind::OtherMediaCapture);
    }
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    answer = ask(PermissionKind::Geolocation);
  } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    answer = ask(PermissionKind::Notification);
  } else if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
    answer = ask(PermissionKind::PointerLock);
  } else {
    answer = ask(PermissionKind::Other);
  }
  switch (answer) {
    case PermissionAnswer::Allow:
      webkit_permission_request_allow(request);
      return TRUE;
    case PermissionAnswer::Deny:
      webkit_permission_request_deny(request);
      return TRUE;
    case PermissionAnswer::Default:
      return FALSE;  // the web engine's own handling applies
  }
  return FALSE;
}

WindowFactory::WindowFactory(WebKitWebContext* context, std::vector<std::string> global_scripts,
                             std::optional<context::Icon> default_icon, PermissionHandler on_permission)
    : context_(GObjectPtr<WebKitWebContext>::retain(context)),
      global_scripts_(std::move(global_scripts)),
      default_icon_(default_icon),
      on_permission_(std::move(on_permission)) {}

std::expected<std::shared_ptr<WebviewWindow>, std::string> WindowFactory::create(WindowOptions options) const {
  if (!on_main_thread()) return std::unexpected("windows can only be created on the main thread");
  std::shared_ptr<WebviewWindow> w(new WebviewWindow(options.label));
  w->on_navigation_ = std::move(options.on_navigation);
  w->navigation_allowed_ = std::move(options.navigation_allowed);
  w->on_permission_ = on_permission_;

  auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const auto& script : global_scripts_) add_top_frame_script(manager.get(), script);
  for (const auto& script : options.initialization_scripts) add_top_frame_script(manager.get(), script);
  if (!options.refused_document_rules.empty()) {
    add_rule_list(context_.get(), manager.get(), options.refused_document_rules);
  }

  w->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!w->window_) return std::unexpected("failed to create the window");
  gtk_window_set_title(w->window_, options.title.c_str());
  gtk_window_set_default_size(w->window_, options.width, options.height);
  if (options.min_size) {
    GdkGeometry hints{};
    hints.min_width = options.min_size->first;
    hints.min_height = options.min_size->second;
    gtk_window_set_geometry_hints(w->window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (default_icon_) apply_icon(w->window_, *default_icon_);

  w->web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", manager.get(), nullptr));
  gtk_container_add(GTK_CONTAINER(w->window_), GTK_WIDGET(w->web_view_));
  // The label lives as long as the window object, which outlives its web view.
  g_object_set_data(G_OBJECT(w->web_view_), "qov-label", &w->label_);
  if (options.background) apply_background(w->window_, w->web_view_, *options.background);

  auto* self = w.get();
  auto connect = [&](gpointer instance, const char* signal, GCallback callback) {
    w->signal_ids_.emplace_back(instance, g_signal_connect(instance, signal, callback, self));
  };
  connect(w->window_, "delete-event", G_CALLBACK(WebviewWindow::on_delete_trampoline));
  connect(w->window_, "destroy", G_CALLBACK(WebviewWindow::on_destroy_trampoline));
  connect(w->window_, "focus-in-event", G_CALLBACK(WebviewWindow::on_focus_in_trampoline));
  connect(w->window_, "focus-out-event", G_CALLBACK(WebviewWindow::on_focus_out_trampoline));
  connect(w->web_view_, "decide-policy", G_CALLBACK(WebviewWindow::on_decide_policy_trampoline));
  connect(w->web_view_, "permission-request", G_CALLBACK(WebviewWindow::on_permission_trampoline));
  connect(w->web_view_, "load-changed", G_CALLBACK(WebviewWindow::on_main_frame_load_trampoline));
  connect(w->web_view_, "load-failed", G_CALLBACK(WebviewWindow::on_main_frame_load_failed_trampoline));

  webkit_web_view_load_uri(w->web_view_, options.url.c_str());
  gtk_widget_show(GTK_WIDGET(w->web_view_));
  if (options.visible) gtk_widget_show(GTK_WIDGET(w->window_));
  return w;
}

}  // namespace qov::platform
