#pragma once
// The shell's application built inside the benchmark the way the program builds
// it (the real application context, the real command dispatcher and the bridge
// script with this run's key), with its main window on a page of the asset origin.

#include <memory>
#include <string>

#include "app/app.h"

namespace qov::bench {

struct ShellPage {
  std::shared_ptr<platform::App> app;
  std::shared_ptr<platform::WebviewWindow> window;
};

// `key` ("/bench.html") is served from the asset table, beside the real files.
ShellPage open_shell_page(const std::string& key, const std::string& html);

}  // namespace qov::bench
