#include "helper/supervision.h"

#include <pthread.h>

#include <chrono>
#include <thread>
#include <utility>

#include "app/app.h"
#include "core/fatal.h"
#include "desktop/os_error.h"
#include "helper/health_probe.h"
#include "helper/process_control.h"

namespace qov::helper {
namespace {

constexpr std::chrono::seconds kPassInterval{5};
// The restart comes on this failed probe in a row.
constexpr int kMissesBeforeRestart = 3;
constexpr std::size_t kSupervisorStack = 2 * 1024 * 1024;

void* supervisor_thread_body(void* data) {
  std::unique_ptr<std::shared_ptr<platform::App>> app(static_cast<std::shared_ptr<platform::App>*>(data));
  supervisor_thread_main(std::move(*app));
  return nullptr;
}

// A plain detached thread with a 2 MiB stack; failing to create it is fatal.
void start_supervisor_thread(const std::shared_ptr<platform::App>& app) {
  auto arg = std::make_unique<std::shared_ptr<platform::App>>(app);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kSupervisorStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, supervisor_thread_body, arg.get());
  pthread_attr_destroy(&attr);
  if (err != 0) platform::fatal("failed to spawn thread: " + platform::os_error_text(err));
  (void)arg.release();  // the thread owns it now
}

}  // namespace

void helper_startup(std::shared_ptr<platform::App> app) {
  const bool answered = probe_helper().has_value();
  if (!answered && helper_installed(*app)) {
    keep_helper_running.exchange(true);
    (void)start_helper(*app);  // a failed start is retried by the supervisor
  }
  start_supervisor_thread(app);
}

void supervisor_thread_main(std::shared_ptr<platform::App> app) { supervise_helper(*app); }

void supervise_helper(const platform::App& app) {
  int misses = 0;
  for (;;) {
    std::this_thread::sleep_for(kPassInterval);
    if (!keep_helper_running.load() || helper_installing.load()) {
      misses = 0;
      continue;
    }
    if (probe_helper()) {
      misses = 0;
      continue;
    }
    if (++misses < kMissesBeforeRestart) continue;
    // A child of ours that still runs is hung: it is ended before the next one
    // starts, or hung companions would pile up, each on the next port. The start
    // probes again first, so a companion that came back is not started twice.
    (void)restart_helper(app);
    misses = 0;
  }
}

}  // namespace qov::helper
