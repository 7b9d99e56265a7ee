#pragma once
// An application built from the real context in this test process, with a main
// window on a page of the asset origin, and a way to run page script and wait for
// its promise on the real GTK loop.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/builder.h"
#include "app_context.h"
#include "lib/app_script.h"
#include "lib/dispatch_command.h"
#include "lib/records.h"

namespace qov::test {

// Brotli-compresses a page so it can sit in an asset table beside the real ones.
inline std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Iterates the default main context until done() or the timeout.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(1000);
  }
  return true;
}

// A primary-button click at a point of the web view, delivered through GTK as the
// user's own: the page sees a trusted click with a user gesture.
inline void click_at(WebKitWebView* view, double x, double y) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  for (const GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> event(gdk_event_new(type), gdk_event_free);
    if (type == GDK_MOTION_NOTIFY) {
      event->motion.window = GDK_WINDOW(g_object_ref(window));  // freed with the event
      event->motion.x = x;
      event->motion.y = y;
      event->motion.time = GDK_CURRENT_TIME;
    } else {
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.button = 1;
      event->button.x = x;
      event->button.y = y;
      event->button.time = GDK_CURRENT_TIME;
      if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
    }
    gdk_event_set_device(event.get(), pointer);
    gtk_main_do_event(event.get());
  }
}

class PageHarness {
 public:
  // Builds the application once per process and opens "main" on `page_key`
  // (served from the asset table, which gets `extra_pages` beside the real files);
  // `configure` may add plug-ins before the build.
  PageHarness(const std::string& page_key, std::vector<std::pair<std::string, std::string>> extra_pages = {},
              const std::function<void(platform::AppBuilder&)>& configure = {}) {
    auto assets = context::embedded_asset_table();
    for (auto& [key, html] : extra_pages) {
      stored_.push_back(brotli(html));
      assets.files[key] = std::span<const std::uint8_t>(stored_.back());
    }
    platform::AppBuilder builder;
    builder.invoke_handler([this](platform::Call& call) {
      {
        std::lock_guard lock(mutex_);
        commands_.push_back(call.command);
        headers_.push_back(call.message.headers);
      }
      return shell::dispatch_command(call);
    });
    if (configure) configure(builder);
    auto built = builder.build(context::app_context(std::move(assets)));
    if (!built) throw std::runtime_error(built.error());
    app_ = *built;
    // The records the set-up hook would register; no last-start file here.
    app_->manage(std::make_shared<shell::LastStart>());
    app_->manage(std::make_shared<shell::PendingDeep>());

    platform::WindowOptions options;
    options.label = "main";
    options.url = "qov-app://localhost" + page_key;
    options.title = "QOV Connect";
    options.on_navigation = [](const url::Url&, bool) { return true; };
    options.initialization_scripts.push_back(shell::main_window_script(shell::kPlatformWord, "0.3.4"));
    auto window = app_->create_window(std::move(options));
    if (!window) throw std::runtime_error(window.error());
    window_ = *window;
  }

  platform::App& app() { return *app_; }
  WebKitWebView* view() { return window_->web_view(); }
  platform::WebviewWindow& window() { return *window_; }

  std::vector<std::string> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }

  // The headers each dispatched call carried, in order.
  std::vector<platform::CallHeaders> headers() {
    std::lock_guard lock(mutex_);
    return headers_;
  }

  bool wait_loaded() {
    return spin_until([this] { return !webkit_web_view_is_loading(view()); }, std::chrono::seconds(30));
  }

  // Runs `body` as an async function in the page and returns its result as JSON
  // ({"error": text} when the script itself fails or times out).
  nlohmann::json run(const std::string& body, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    struct Outcome {
      bool done = false;
      nlohmann::json value;
    };
    auto outcome = std::make_shared<Outcome>();
    auto* holder = new std::shared_ptr<Outcome>(outcome);
    webkit_web_view_call_async_javascript_function(
        view(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Outcome>> out(static_cast<std::shared_ptr<Outcome>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                                   &error);
          if (error) {
            (*out)->value = {{"error", error->message}};
            g_error_free(error);
          } else {
            char* json = jsc_value_to_json(value, 0);
            (*out)->value = json ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json();
            g_free(json);
            g_object_unref(value);
          }
          (*out)->done = true;
        },
        holder);
    if (!spin_until([&] { return outcome->done; }, timeout)) return {{"error", "timed out"}};
    return outcome->value;
  }

  // invoke() from the page: {"ok": value} or {"rejected": text}.
  nlohmann::json invoke(const std::string& command, const std::string& args_js = "{}") {
    return run("try { return {ok: await window.__QOV_SHELL__.invoke(" + nlohmann::json(command).dump() + ", " +
               args_js + ")}; } catch (e) { return {rejected: e instanceof Error ? e.message : e}; }");
  }

 private:
  std::deque<std::vector<std::uint8_t>> stored_;  // stable addresses for the table's spans
  std::shared_ptr<platform::App> app_;
  std::shared_ptr<platform::WebviewWindow> window_;
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<platform::CallHeaders> headers_;
};

}  // namespace qov::test
