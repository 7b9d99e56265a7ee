// The stack-overflow guard: an overflow on the main thread or on a thread the shell
// started names the thread and aborts; any other fault keeps its default action.

#include "core/stack_guard.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <thread>

#include "core/fatal.h"

namespace qov::platform {
namespace {

volatile std::size_t g_depth = SIZE_MAX;  // unknown to the compiler: no infinite-recursion shortcuts

[[gnu::noinline]] std::size_t recurse(std::size_t left) {
  volatile char frame[512];
  frame[0] = static_cast<char>(left);
  if (left == 0) return 0;
  return recurse(left - 1) + static_cast<std::size_t>(frame[0]);
}

TEST(StackGuardDeathTest, AnOverflowOnTheMainThreadSaysSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_stack_overflow_guard();
        recurse(g_depth);
      },
      testing::KilledBySignal(SIGABRT), "^thread 'main' has overflowed its stack\n$");
}

TEST(StackGuardDeathTest, AnOverflowOnAStartedThreadNamesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_stack_overflow_guard();
        std::thread([] {
          set_thread_name("deep-worker");
          recurse(g_depth);
        }).join();
      },
      testing::KilledBySignal(SIGABRT), "^thread 'deep-worker' has overflowed its stack\n$");
}

TEST(StackGuardDeathTest, OtherFaultsKeepTheirDefaultAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_stack_overflow_guard();
        volatile std::uintptr_t wild = 16;
        *reinterpret_cast<volatile int*>(wild) = 1;
      },
      testing::KilledBySignal(SIGSEGV), "^$");
}

}  // namespace
}  // namespace qov::platform
