#pragma once
// A page harness with the opener, operating-system, dialog and file-system plug-ins
// added as the program adds them, and a temporary folder that goes away after the test.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "page_harness.h"
#include "plugins/dialog_plugin.h"
#include "plugins/fs_plugin.h"
#include "plugins/opener_plugin.h"
#include "plugins/os_plugin.h"
#include "temp_dir.h"

namespace qov::test {

// A home of the test's own: the web engine's storage and the file chooser's history
// stay out of the user's.
class IsolatedHome {
 public:
  IsolatedHome() {
    setenv("HOME", dir_.path().c_str(), 1);
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) unsetenv(variable);
    unsetenv("GTK_USE_PORTAL");
  }

 private:
  TempDir dir_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::unique_ptr<PageHarness> plugin_page(const std::string& html) {
  return std::make_unique<PageHarness>(
      "/test.html", std::vector<std::pair<std::string, std::string>>{{"/test.html", html}},
      [](platform::AppBuilder& builder) {
        builder.plugin(std::make_unique<platform::OpenerPlugin>());
        builder.plugin(std::make_unique<platform::OsPlugin>());
        auto chosen = std::make_shared<platform::ChosenFiles>();
        builder.plugin(std::make_unique<platform::DialogPlugin>(chosen));
        builder.plugin(std::make_unique<platform::FsPlugin>(chosen));
      });
}

inline constexpr const char* kPlainPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>t</title></head>
<body><p>test page</p></body></html>)";

}  // namespace qov::test
