#pragma once
// The asynchronous task runtime: a fixed set of worker threads for tasks (each
// started when a job first finds no worker free, at most one per processor), and a
// separate pool for blocking work that grows as needed up to kBlockingPoolLimit
// threads, so that a long wait (a probe, a file dialog, an hours-long update wait)
// never starves the page's commands. Forwarded requests, which may wait 600 s, run
// on a transfer thread of their own (net/transfers.h), never here. Jobs beyond the limit wait in order until
// a pool thread is free. Brought up on first use; lives until the process ends.
//
// Tasks are C++ coroutines returning `Task`. `spawn(task)` starts one detached on a
// worker. Inside a task, `co_await blocking(fn)` runs fn on the blocking pool and
// resumes the task on a worker with fn's result (an exception thrown by fn is
// rethrown in the task); `co_await sleep_for(d)` waits on the blocking pool; and
// `co_await std::move(task)` runs another task on the same thread until its end.
//
// GCC 12 destroys an aggregate or closure temporary that appears inside a co_await
// expression twice (a bitwise duplicate is destroyed too). Such temporaries must
// own nothing: `blocking` enforces it for its callable, which should capture the
// task's locals by reference (the task stays suspended until the callable has
// returned); arguments of an awaited task must be named values (moved in), never
// braced temporaries that own resources.

#include <chrono>
#include <coroutine>
#include <exception>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace qov::platform::runtime {

// The most threads the blocking pool runs at once. Each may wait for minutes (an
// open question dialog, a probe scan), so the limit is generous; further jobs queue.
inline constexpr std::size_t kBlockingPoolLimit = 96;

// Runs fn on a worker thread. An exception escaping fn is a fatal stop.
void post_worker(std::function<void()> fn);
// Runs fn on the blocking pool (a new thread is added when every pool thread is busy
// and the pool is under its limit; idle pool threads end after a while). An exception
// escaping fn is a fatal stop. When no pool thread exists and none can be started,
// the job cannot run: on_failure is called on the posting thread with the reason
// ("the blocking pool could not run the job: ..."), and fn is dropped unrun (which
// releases what it captured, e.g. a call's responder).
void post_blocking(std::function<void()> fn);
void post_blocking(std::function<void()> fn, std::function<void(const std::string& reason)> on_failure);

// Threads in the blocking pool now (busy or idle).
std::size_t blocking_pool_threads();

// What a task awaiting `blocking(fn)` sees when fn could not run at all.
class BlockingPoolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A detached coroutine. Created suspended; `spawn` hands it to a worker, or another
// task awaits it. Its frame frees itself when the body ends. An exception escaping
// the body is a fatal stop.
class Task {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  // At the end the frame destroys itself, then control passes to the awaiting task
  // if there is one (symmetric transfer, so nested tasks do not grow the stack).
  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(Handle h) noexcept {
      const std::coroutine_handle<> next = h.promise().continuation;
      h.destroy();
      return next ? next : std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };

  struct promise_type {
    std::coroutine_handle<> continuation;
    Task get_return_object() { return Task(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept;
  };

  struct Awaiter {
    Handle child;
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> parent) noexcept {
      child.promise().continuation = parent;
      return child;
    }
    void await_resume() const noexcept {}
  };

  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (h_) h_.destroy();
  }

  // Runs this task on the awaiting task's thread; the awaiter resumes when it ends.
  Awaiter operator co_await() && noexcept { return Awaiter{std::exchange(h_, {})}; }

 private:
  friend void spawn(Task task);
  explicit Task(Handle h) : h_(h) {}
  Handle h_;
};

// Starts the task on a worker thread and forgets it.
void spawn(Task task);

template <typename F>
class BlockingAwaiter {
 public:
  using Result = std::invoke_result_t<F&>;
  explicit BlockingAwaiter(F f) : f_(std::move(f)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    // The awaiter lives in the suspended task's frame. Once the resume is posted
    // the task may run on and free that frame, so the pool job (or the failure
    // path) touches `this` only before posting.
    post_blocking(
        [this, h] {
          try {
            if constexpr (std::is_void_v<Result>) {
              f_();
            } else {
              result_.emplace(f_());
            }
          } catch (...) {
            error_ = std::current_exception();
          }
          post_worker([h] { h.resume(); });
        },
        [this, h](const std::string& reason) {
          error_ = std::make_exception_ptr(BlockingPoolError(reason));
          post_worker([h] { h.resume(); });
        });
  }
  Result await_resume() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<Result>) return std::move(*result_);
  }

 private:
  F f_;
  struct NoResult {};
  std::conditional_t<std::is_void_v<Result>, NoResult, std::optional<Result>> result_{};
  std::exception_ptr error_;
};

// `co_await blocking(fn)`: fn runs on the blocking pool, the task resumes on a worker.
// When the pool cannot run fn at all, the await throws BlockingPoolError.
template <typename F>
BlockingAwaiter<std::decay_t<F>> blocking(F&& f) {
  static_assert(std::is_trivially_destructible_v<std::decay_t<F>>,
                "capture by reference: a callable that owns resources is destroyed twice "
                "by GCC 12 when built inside a co_await expression");
  return BlockingAwaiter<std::decay_t<F>>(std::forward<F>(f));
}

// `co_await sleep_for(d)`: a plain sleep on the blocking pool.
inline auto sleep_for(std::chrono::milliseconds d) {
  return blocking([d] { std::this_thread::sleep_for(d); });
}

}  // namespace qov::platform::runtime
