#include "core/runtime.h"

#include <pthread.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace rt = qov::platform::runtime;

namespace {

std::string thread_name() {
  std::array<char, 16> buf{};
  pthread_getname_np(pthread_self(), buf.data(), buf.size());
  return buf.data();
}

// A gate that stays shut until opened; waiting on it blocks the calling thread.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

unsigned worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

rt::Task meet_in_pool(std::shared_ptr<std::latch> all_in, std::shared_ptr<std::latch> done) {
  // Every task's blocking step must be in flight at once for the latch to open.
  co_await rt::blocking([&] { all_in->arrive_and_wait(); });
  done->count_down();
}

TEST(Runtime, ManyTasksWithBlockingStepsRunAtTheSameTime) {
  const auto n = static_cast<std::ptrdiff_t>(3 * worker_count() + 5);
  auto all_in = std::make_shared<std::latch>(n);
  auto done = std::make_shared<std::latch>(n);
  for (std::ptrdiff_t i = 0; i < n; ++i) rt::spawn(meet_in_pool(all_in, done));
  done->wait();
}

// Threads of this process whose name starts with `prefix`.
int threads_named(const std::string& prefix) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with(prefix)) ++count;
  }
  return count;
}

TEST(Runtime, WorkersStartOnlyWhenJobsFindNoneFree) {
  // One job after another: the worker that ran the first is free for the next.
  for (int i = 0; i < 20; ++i) {
    std::promise<void> ran;
    rt::post_worker([&ran] { ran.set_value(); });
    ran.get_future().wait();
  }
  // A finished job's worker may still be on its way back to the queue when the
  // next is posted, so another worker can be started now and then; never one per job.
  EXPECT_LE(threads_named("qov-worker-"), 3);
}

TEST(Runtime, EveryWorkerCanRunAtOnce) {
  const auto n = static_cast<std::ptrdiff_t>(worker_count());
  auto all_in = std::make_shared<std::latch>(n);
  auto done = std::make_shared<std::latch>(n);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    rt::post_worker([all_in, done] {
      all_in->arrive_and_wait();  // opens only with every worker inside
      done->count_down();
    });
  }
  done->wait();
  EXPECT_EQ(threads_named("qov-worker-"), n);
}

rt::Task wait_at_gate(std::shared_ptr<Gate> gate, std::shared_ptr<std::latch> released) {
  co_await rt::blocking([&] { gate->wait(); });
  released->count_down();
}

rt::Task short_task(std::shared_ptr<std::promise<void>> finished) {
  finished->set_value();
  co_return;
}

TEST(Runtime, LongBlockingWaitsDoNotStarveOtherTasks) {
  const auto n = static_cast<std::ptrdiff_t>(2 * worker_count() + 1);
  auto gate = std::make_shared<Gate>();
  auto released = std::make_shared<std::latch>(n);
  for (std::ptrdiff_t i = 0; i < n; ++i) rt::spawn(wait_at_gate(gate, released));

  auto finished = std::make_shared<std::promise<void>>();
  auto f = finished->get_future();
  rt::spawn(short_task(finished));
  f.wait();  // would hang if the waits held the workers

  gate->open();
  released->wait();
}

struct Observed {
  int value = 0;
  std::string error;
  std::string pool_thread;
  std::string resumed_on;
  std::unique_ptr<int> moved;
  std::string borrowed;
};

rt::Task blocking_results(std::shared_ptr<std::promise<Observed>> out) {
  Observed o;
  o.value = co_await rt::blocking([] { return 42; });
  o.pool_thread = co_await rt::blocking([] { return thread_name(); });
  o.resumed_on = thread_name();
  try {
    co_await rt::blocking([]() -> int { throw std::runtime_error("pool step failed"); });
  } catch (const std::runtime_error& e) {
    o.error = e.what();
  }
  o.moved = co_await rt::blocking([] { return std::make_unique<int>(7); });
  std::string text = "task";
  co_await rt::blocking([&] { text += "+pool"; });
  o.borrowed = text;
  out->set_value(std::move(o));
}

TEST(Runtime, BlockingReturnsResultsAndRethrowsInTheTask) {
  auto out = std::make_shared<std::promise<Observed>>();
  auto f = out->get_future();
  rt::spawn(blocking_results(out));
  const Observed o = f.get();
  EXPECT_EQ(o.value, 42);
  EXPECT_EQ(o.error, "pool step failed");
  EXPECT_EQ(o.pool_thread, "qov-blocking");
  EXPECT_EQ(o.resumed_on.rfind("qov-worker-", 0), 0u) << o.resumed_on;
  ASSERT_NE(o.moved, nullptr);
  EXPECT_EQ(*o.moved, 7);
  EXPECT_EQ(o.borrowed, "task+pool");
}

rt::Task sleeper(std::chrono::milliseconds d,
                 std::shared_ptr<std::promise<std::chrono::steady_clock::duration>> out) {
  const auto start = std::chrono::steady_clock::now();
  co_await rt::sleep_for(d);
  out->set_value(std::chrono::steady_clock::now() - start);
}

TEST(Runtime, SleepForWaitsAtLeastTheGivenTime) {
  auto out = std::make_shared<std::promise<std::chrono::steady_clock::duration>>();
  auto f = out->get_future();
  rt::spawn(sleeper(std::chrono::milliseconds(30), out));
  EXPECT_GE(f.get(), std::chrono::milliseconds(30));
}

rt::Task child(std::shared_ptr<std::vector<std::string>> log) {
  log->push_back("child start");
  const int v = co_await rt::blocking([] { return 5; });
  log->push_back("child got " + std::to_string(v));
}

rt::Task parent(std::shared_ptr<std::vector<std::string>> log, std::shared_ptr<std::promise<void>> done) {
  log->push_back("parent start");
  co_await child(log);
  log->push_back("parent end");
  done->set_value();
}

TEST(Runtime, AwaitedTaskRunsToItsEndBeforeTheAwaiterGoesOn) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  rt::spawn(parent(log, done));
  f.wait();
  EXPECT_EQ(*log, (std::vector<std::string>{"parent start", "child start", "child got 5", "parent end"}));
}

rt::Task counts(std::shared_ptr<std::atomic<int>> n, std::shared_ptr<std::latch> done) {
  n->fetch_add(1);
  done->count_down();
  co_return;
}

TEST(Runtime, TaskThatIsNeverSpawnedFreesItsFrame) {
  auto n = std::make_shared<std::atomic<int>>(0);
  auto done = std::make_shared<std::latch>(1);
  { rt::Task t = counts(n, done); }
  EXPECT_EQ(n.use_count(), 1);  // the frame's copy is gone
  EXPECT_EQ(n->load(), 0);
}

TEST(Runtime, AFloodOfLongJobsStaysWithinThePoolLimitAndEveryJobRuns) {
  // Ten times the limit of jobs that each hold their thread until the gate opens.
  const std::size_t n = 10 * rt::kBlockingPoolLimit;
  auto gate = std::make_shared<Gate>();
  auto state = std::make_shared<std::mutex>();
  auto running = std::make_shared<std::size_t>(0);
  auto most = std::make_shared<std::size_t>(0);
  auto at_limit = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(rt::kBlockingPoolLimit));
  auto done = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    rt::post_blocking([=] {
      std::size_t now = 0;
      {
        std::lock_guard lock(*state);
        now = ++*running;
        *most = std::max(*most, now);
      }
      if (now <= rt::kBlockingPoolLimit) at_limit->count_down();
      gate->wait();
      {
        std::lock_guard lock(*state);
        --*running;
      }
      done->count_down();
    });
  }
  at_limit->wait();  // the pool has filled up
  EXPECT_LE(rt::blocking_pool_threads(), rt::kBlockingPoolLimit);
  gate->open();
  done->wait();
  std::lock_guard lock(*state);
  EXPECT_EQ(*most, rt::kBlockingPoolLimit);
  EXPECT_LE(rt::blocking_pool_threads(), rt::kBlockingPoolLimit);
}

rt::Task await_unstartable(std::shared_ptr<std::promise<std::string>> out) {
  try {
    co_await rt::blocking([] { return 1; });
    out->set_value("the job ran");
  } catch (const rt::BlockingPoolError& e) {
    out->set_value(e.what());
  }
}

TEST(RuntimeDeathTest, AJobWhoseThreadCannotStartFailsInItsTask) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Workers first; then too little address space is left for a pool thread's stack.
        auto warm = std::make_shared<std::promise<void>>();
        rt::post_worker([warm] { warm->set_value(); });
        warm->get_future().wait();
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        limit.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
        setrlimit(RLIMIT_AS, &limit);
        auto out = std::make_shared<std::promise<std::string>>();
        auto seen = out->get_future();
        rt::spawn(await_unstartable(out));
        std::fprintf(stderr, "task saw: %s\n", seen.get().c_str());
        std::_Exit(7);
      },
      testing::ExitedWithCode(7), "task saw: the blocking pool could not run the job: ");
}

rt::Task throws() {
  co_await rt::blocking([] {});
  throw std::runtime_error("boom");
}

TEST(RuntimeDeathTest, ExceptionEscapingATaskIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rt::spawn(throws());
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      testing::ExitedWithCode(101), "a task ended with an exception: boom");
}

}  // namespace
