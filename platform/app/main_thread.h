#pragma once
// Every GTK and WebKit call runs on the main thread. Other threads post work to it:
// setters do not wait, getters wait for the answer.

#include <functional>
#include <future>
#include <type_traits>

namespace qov::platform {

// Records the calling thread as the main thread (called once, before GTK starts).
void mark_main_thread();
bool on_main_thread();

// Runs fn on the main thread's loop, never on the calling thread; returns at once.
// The priority is a GLib source priority (G_PRIORITY_DEFAULT is 0).
void post_to_main(std::function<void()> fn, int priority = 0);

// Runs fn at once when called on the main thread, else posts it; never waits.
void run_or_post_on_main(std::function<void()> fn);

// Runs fn on the main thread and waits for its result. Runs fn at once when called
// on the main thread.
template <typename F>
std::invoke_result_t<F> run_on_main(F fn) {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto result = task->get_future();
  post_to_main([task] { (*task)(); });
  return result.get();
}

}  // namespace qov::platform
