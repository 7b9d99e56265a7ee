#pragma once
// A top-level GTK window holding one WebKit web view, known by its label. Created
// and used on the main thread; the show/hide/focus operations may be called from
// any thread (they are then posted to the main thread and not waited for).

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_context.h"
#include "core/gobject_ptr.h"
#include "url.h"

namespace qov::platform {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

enum class PermissionKind { Microphone, Camera, OtherMediaCapture, Geolocation, Notification, PointerLock, Other };
enum class PermissionAnswer { Allow, Deny, Default };
using PermissionHandler = std::function<PermissionAnswer(WebKitWebView*, PermissionKind)>;

// The navigation guard of the main frame: asked for each document the main frame
// commits, for a refused URL whose load the main frame gave up (see window.cpp),
// and for every new window a page asks for; false cancels. `user_gesture` says that
// the user started the navigation (a click, a key) rather than a page's script,
// timer or refresh; it is false for committed documents.
using NavigationHandler = std::function<bool(const url::Url&, bool user_gesture)>;
// Whether a frame, the main one included, may show a URL; pure.
using NavigationRule = std::function<bool(const url::Url&)>;

// DocumentCommitted: the web view committed a new document (the page before it is gone).
enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, DocumentCommitted };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // For a close request: keeps the window open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

class WebviewWindow;
using WindowEventHandler = std::function<void(WebviewWindow&, WindowEvent&)>;

struct WindowOptions {
  std::string label;
  std::string url;  // absolute URL of the first document
  std::string title;
  int width = 800, height = 600;
  std::optional<std::pair<int, int>> min_size;
  std::optional<Rgba> background;
  bool visible = true;
  NavigationHandler on_navigation;
  NavigationRule navigation_allowed;  // none: every URL is allowed
  // A content rule list (JSON) that blocks every http and https document that
  // navigation_allowed refuses; empty for none.
  std::string refused_document_rules;
  // Run at document start in the top-level frame only, after the global page scripts.
  std::vector<std::string> initialization_scripts;
};

class WebviewWindow : public std::enable_shared_from_this<WebviewWindow> {
 public:
  ~WebviewWindow();
  WebviewWindow(const WebviewWindow&) = delete;
  WebviewWindow& operator=(const WebviewWindow&) = delete;

  const std::string& label() const { return label_; }
  // The label of the window that holds a web view (empty for a foreign view).
  static std::string label_of(WebKitWebView* view);
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }

  void show();
  void hide();
  void unminimize();
  void set_focus();
  void navigate(std::string url);
  void evaluate_script(std::string script);

  void on_window_event(WindowEventHandler handler);

 private:
  friend class WindowFactory;
  explicit WebviewWindow(std::string label) : label_(std::move(label)) {}

  static gboolean on_delete_trampoline(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy_trampoline(GtkWidget*, gpointer self);
  static gboolean on_focus_in_trampoline(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out_trampoline(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy_trampoline(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                              gpointer self);
  static gboolean on_permission_trampoline(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static void on_main_frame_load_trampoline(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_main_frame_load_failed_trampoline(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                                       gpointer self);

  bool dispatch_event(WindowEventKind kind);
  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  bool ask_guard(const url::Url& target, bool user_gesture);
  void remember_let_through(const char* uri, bool user_gesture);
  bool take_let_through_gesture(const char* uri);
  bool allows(const url::Url& target) const { return !navigation_allowed_ || navigation_allowed_(target); }
  void main_frame_committed();
  gboolean main_frame_load_failed(const char* uri);
  gboolean permission_request(WebKitPermissionRequest* request);

  std::string label_;
  GtkWindow* window_ = nullptr;        // owned by GTK's list of toplevels
  WebKitWebView* web_view_ = nullptr;  // owned by window_
  NavigationHandler on_navigation_;
  NavigationRule navigation_allowed_;
  PermissionHandler on_permission_;
  std::vector<WindowEventHandler> event_handlers_;
  std::vector<std::pair<gpointer, gulong>> signal_ids_;  // (instance, handler id)
  // Refused URLs let through to their load, newest last, with whether the user
  // started each; a few only, as a frame's failed loads never come to take theirs.
  std::deque<std::pair<std::string, bool>> let_through_;
  bool destroyed_ = false;
};

// Builds windows for one application: shares its web context (with the shell's
// URI schemes), its global page scripts and its default window icon.
class WindowFactory {
 public:
  WindowFactory(WebKitWebContext* context, std::vector<std::string> global_scripts,
                std::optional<context::Icon> default_icon, PermissionHandler on_permission);
  std::expected<std::shared_ptr<WebviewWindow>, std::string> create(WindowOptions options) const;

 private:
  GObjectPtr<WebKitWebContext> context_;
  std::vector<std::string> global_scripts_;
  std::optional<context::Icon> default_icon_;
  PermissionHandler on_permission_;
};

}  // namespace qov::platform
