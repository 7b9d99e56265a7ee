#include "app/exit_signals.h"

#include <glib-unix.h>
#include <signal.h>

#include <memory>

namespace qov::platform {
namespace {

gboolean on_signal(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void on_exit_signals(std::function<void()> quit) {
  // Lives as long as the process: the sources are never removed.
  auto* handler = new std::function<void()>(std::move(quit));
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal_number, on_signal, handler);
}

}  // namespace qov::platform
