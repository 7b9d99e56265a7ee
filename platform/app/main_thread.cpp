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

void post_to_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                             delete_posted);
}

}  // namespace qov::platform
