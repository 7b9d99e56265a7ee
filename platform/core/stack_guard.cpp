#include "core/stack_guard.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qov::platform {
namespace {

// Read by the signal handler: plain thread-local values, no allocation.
thread_local char t_name[64] = "";
thread_local std::uintptr_t t_guard_low = 0;
thread_local std::uintptr_t t_guard_high = 0;

// The calling thread's alternate signal stack, released when the thread ends.
class AltStack {
 public:
  bool active() const { return base_ != nullptr; }
  void allocate() {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const long suggested = sysconf(_SC_SIGSTKSZ);
    size_ = std::max<std::size_t>(std::size_t{64} << 10, suggested > 0 ? static_cast<std::size_t>(suggested) : 0);
    size_ = (size_ + page - 1) / page * page;
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return;  // the thread goes on unguarded
    stack_t ss{};
    ss.ss_sp = p;
    ss.ss_size = size_;
    if (sigaltstack(&ss, nullptr) != 0) {
      munmap(p, size_);
      return;
    }
    base_ = p;
  }
  ~AltStack() {
    if (!base_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(base_, size_);
  }

 private:
  void* base_ = nullptr;
  std::size_t size_ = 0;
};

thread_local AltStack t_alt_stack;

// The addresses that a run off the end of this thread's stack touches first: the
// guard pages below the stack (glibc has placed them inside or below the reported
// range, depending on the version), or for the main thread the gap below the
// furthest the kernel lets the stack grow.
void record_guard_area() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  std::size_t size = 0, guard = 0;
  pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_getguardsize(&attr, &guard);
  pthread_attr_destroy(&attr);
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto low_end = reinterpret_cast<std::uintptr_t>(addr);
  const std::uintptr_t reach = std::max<std::uintptr_t>(guard, 16 * page);
  t_guard_low = low_end > reach ? low_end - reach : 0;
  t_guard_high = low_end + std::max<std::uintptr_t>(guard, page);
}

void write_all(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void on_fault(int signal_number, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (t_guard_high != 0 && at >= t_guard_low && at < t_guard_high) {
    // One write, so that the line stays whole beside other writers.
    char line[160];
    const char* name = t_name[0] ? t_name : "<unnamed>";
    std::size_t n = 0;
    for (const char* part : {"thread '", name, "' has overflowed its stack\n"}) {
      const std::size_t len = std::min(std::strlen(part), sizeof line - n);
      std::memcpy(line + n, part, len);
      n += len;
    }
    write_all(line, n);
    std::abort();
  }
  // Any other fault: the default action. A fault of the program re-occurs when
  // the handler returns; a signal sent by someone else is raised again.
  signal(signal_number, SIG_DFL);
  if (info->si_code <= 0) raise(signal_number);
}

}  // namespace

void guard_this_thread(std::string_view name) {
  const std::size_t n = std::min(name.size(), sizeof t_name - 1);
  std::memcpy(t_name, name.data(), n);
  t_name[n] = '\0';
  if (t_alt_stack.active()) return;
  t_alt_stack.allocate();
  record_guard_area();
}

void install_stack_overflow_guard() {
  guard_this_thread("main");
  struct sigaction action{};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace qov::platform
