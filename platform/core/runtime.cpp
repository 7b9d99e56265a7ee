#include "runtime.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>

#include "fatal.h"

namespace qov::platform::runtime {
namespace {

using Job = std::function<void()>;

// Pool threads that found no work for this long end; the next burst starts new ones.
constexpr auto kBlockingIdleLimit = std::chrono::seconds(10);

[[noreturn]] void job_escaped(std::string_view where) {
  try {
    throw;
  } catch (const std::exception& e) {
    fatal(std::string(where) + " ended with an exception: " + e.what());
  } catch (...) {
    fatal(std::string(where) + " ended with an exception: unknown exception");
  }
}

void run_job(Job& job, std::string_view where) {
  try {
    job();
  } catch (...) {
    job_escaped(where);
  }
  // Drop the job's captures here, outside the queue's lock.
  job = nullptr;
}

// A fixed set of threads taking jobs from one queue, in order of posting. The
// threads start as jobs first need them (each costs a stack and allocator state),
// up to one per processor.
class Workers {
 public:
  Workers() : limit_(std::max(2u, std::thread::hardware_concurrency())) {}

  void post(Job job) {
    unsigned index = 0;
    bool grow = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
      // As in the blocking pool: every queued job is matched by a distinct waiting
      // or new thread, so no job waits behind a busy worker while one could start.
      grow = queue_.size() > idle_ && started_ < limit_;
      if (grow) index = started_++;
    }
    if (!grow) {
      ready_.notify_one();
      return;
    }
    try {
      std::thread([this, index] { loop(index); }).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(mutex_);
      // The job stays queued for the workers already running; with none, nothing
      // would ever run it.
      if (--started_ == 0) fatal("failed to spawn thread");
    }
  }

 private:
  [[noreturn]] void loop(unsigned index) {
    set_thread_name("qov-worker-" + std::to_string(index));
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        ready_.wait(lock, [this] { return !queue_.empty(); });
        --idle_;
      }
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_job(job, "a worker job");
      lock.lock();
    }
  }

  const unsigned limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  unsigned idle_ = 0;
  unsigned started_ = 0;  // started or starting
};

// Threads for work that may block for long. A job never waits behind a busy
// thread while the pool is under its limit: when the queue holds more jobs than
// there are waiting threads, posting adds a thread. At the limit, jobs queue.
class BlockingPool {
 public:
  using Failure = std::function<void(const std::string&)>;

  void post(Job job, Failure on_failure) {
    bool grow = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({std::move(job), std::move(on_failure)});
      // Waiting threads still count as idle until they have taken a job, and a
      // started thread takes a job before it waits, so each queued job is matched by
      // a distinct waiting or new thread.
      grow = queue_.size() > idle_ && threads_ < kBlockingPoolLimit;
      if (grow) ++threads_;
    }
    if (!grow) {
      ready_.notify_one();
      return;
    }
    try {
      std::thread([this] { loop(); }).detach();
    } catch (const std::system_error& e) {
      thread_failed(e.what());
    }
  }

  std::size_t threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  struct Queued {
    Job job;
    Failure on_failure;
  };

  // A thread that could not start leaves its job queued for the pool's other
  // threads; with none left, nothing would ever run the queue, so its jobs fail.
  void thread_failed(const std::string& why) {
    std::deque<Queued> failed;
    {
      std::lock_guard lock(mutex_);
      --threads_;
      if (threads_ == 0) failed.swap(queue_);
    }
    const std::string reason = "the blocking pool could not run the job: " + why;
    for (auto& queued : failed) {
      if (queued.on_failure) queued.on_failure(reason);
      queued.job = nullptr;
    }
  }

  void loop() {
    set_thread_name("qov-blocking");
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        const bool got = ready_.wait_for(lock, kBlockingIdleLimit, [this] { return !queue_.empty(); });
        --idle_;
        if (!got) {
          --threads_;
          return;
        }
      }
      Job job = std::move(queue_.front().job);
      queue_.pop_front();
      lock.unlock();
      run_job(job, "a blocking job");
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Queued> queue_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;  // started or starting, busy or idle
};

// Created on first use and never destroyed: detached threads use them until the
// process ends, so they must outlive static destruction.
Workers& workers() {
  static Workers* const instance = new Workers();
  return *instance;
}

BlockingPool& blocking_pool() {
  static BlockingPool* const instance = new BlockingPool();
  return *instance;
}

}  // namespace

void post_worker(std::function<void()> fn) { workers().post(std::move(fn)); }

void post_blocking(std::function<void()> fn) { blocking_pool().post(std::move(fn), nullptr); }

void post_blocking(std::function<void()> fn, std::function<void(const std::string& reason)> on_failure) {
  blocking_pool().post(std::move(fn), std::move(on_failure));
}

std::size_t blocking_pool_threads() { return blocking_pool().threads(); }

void spawn(Task task) {
  const Task::Handle h = std::exchange(task.h_, {});
  if (!h) return;
  post_worker([h] { h.resume(); });
}

void Task::promise_type::unhandled_exception() noexcept { job_escaped("a task"); }

}  // namespace qov::platform::runtime
