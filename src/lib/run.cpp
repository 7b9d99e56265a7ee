#include "lib/run.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/builder.h"
#include "core/fatal.h"
#include "core/heap.h"
#include "core/stack_guard.h"
#include "helper/helper_proc.h"
#include "lib/dispatch_command.h"
#include "lib/setup_app.h"
#include "lib/window_handlers.h"
#include "plugins/autostart_plugin.h"
#include "plugins/deep_link_plugin.h"
#include "plugins/dialog_plugin.h"
#include "plugins/fs_plugin.h"
#include "plugins/opener_plugin.h"
#include "plugins/os_plugin.h"
#include "plugins/single_instance_plugin.h"

namespace qov::shell {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextJob {
  context::AssetTableValue assets;
  std::optional<context::AppContext> result;
};

void* context_thread_body(void* data) {
  platform::set_thread_name("app-context-builder");
  auto* job = static_cast<ContextJob*>(data);
  context::app_context_thread_main(std::move(job->assets), job->result);
  return nullptr;
}

// Builds the application context on a named thread with an 8 MiB stack and waits
// for it.
context::AppContext build_context_on_own_thread(context::AssetTableValue assets) {
  ContextJob job{std::move(assets), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    platform::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err) +
                    " (os error " + std::to_string(err) + ")");
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken, which is this one.
    if (open("/dev/null", O_RDWR) != fd) std::abort();
  }
}

}  // namespace

platform::PermissionAnswer permission_policy(WebKitWebView*, platform::PermissionKind kind) {
  return kind == platform::PermissionKind::Geolocation ? platform::PermissionAnswer::Allow
                                                       : platform::PermissionAnswer::Default;
}

void program_main() {
  ensure_standard_descriptors();
  platform::heap::limit_arenas();
  signal(SIGPIPE, SIG_IGN);
  platform::install_stack_overflow_guard();
  // Page log lines go out whole, one per line, even when standard output is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  run();
}

void run() {
  platform::AppBuilder builder;
  builder.plugin(std::make_unique<platform::SingleInstancePlugin>(on_second_instance));
  builder.plugin(std::make_unique<platform::AutostartPlugin>(std::vector<std::string>{"--an"}));
  builder.manage(std::make_shared<helper::HelperProc>());
  builder.on_web_permission(permission_policy);
  builder.plugin(std::make_unique<platform::DeepLinkPlugin>());
  builder.plugin(std::make_unique<platform::OpenerPlugin>());
  builder.plugin(std::make_unique<platform::OsPlugin>());
  // The files chosen in save dialogs are the only ones the file-system plug-in writes.
  auto chosen_files = std::make_shared<platform::ChosenFiles>();
  builder.plugin(std::make_unique<platform::DialogPlugin>(chosen_files));
  builder.plugin(std::make_unique<platform::FsPlugin>(chosen_files));
  builder.invoke_handler(dispatch_command);
  builder.setup(setup_app);

  auto context = build_context_on_own_thread(context::embedded_asset_table());
  auto app = builder.build(std::move(context));
  if (!app) platform::fatal("không chạy được QOV Connect: " + app.error());
  builder.run(std::move(*app));
}

}  // namespace qov::shell
