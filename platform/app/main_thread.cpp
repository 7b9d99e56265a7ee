#include "main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace qov::platform {
namespace {

std::atomic<std::thread::id> g_main_thread_id{};

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return g_main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> fn, int priority) {
  // An idle source rather than g_main_context_invoke: the latter runs fn on the
  // calling thread whenever it can acquire the main context, for example between
  // two iterations of the loop.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void run_or_post_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
  } else {
    post_to_main(std::move(fn));
  }
}

}  // namespace qov::platform
