#pragma once
// The set-up hook: runs once on the event loop's first pass and puts the shell in
// place — records, main window, close behaviour, tray, run-time grant, start in
// the tray, companion start-up, deep links.

#include <expected>
#include <string>

#include "app/app.h"

namespace qov::shell {

std::expected<void, std::string> setup_app(platform::App& app);

}  // namespace qov::shell
