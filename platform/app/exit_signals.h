#pragma once
// SIGTERM (log-out, shutdown), SIGINT and SIGHUP end the application the way its
// own quit does, so that it cleans up (the tray's icon files, a running update
// download) instead of dying where it stands.

#include <functional>

namespace qov::platform {

// From now on each of the three signals runs `quit` on the main thread. Main
// thread; call once.
void on_exit_signals(std::function<void()> quit);

}  // namespace qov::platform
