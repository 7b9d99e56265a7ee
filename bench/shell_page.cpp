#include "shell_page.h"

#include <brotli/encode.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "app/builder.h"
#include "config.h"
#include "lib/app_script.h"
#include "lib/dispatch_command.h"

namespace qov::bench {
namespace {

// The asset table keeps every file Brotli-compressed.
std::vector<std::uint8_t> brotli(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data())) {
    throw std::runtime_error("cannot compress the bench page");
  }
  out.resize(size);
  return out;
}

}  // namespace

ShellPage open_shell_page(const std::string& key, const std::string& html) {
  // The table refers to the stored bytes for the rest of the process.
  static std::vector<std::uint8_t> stored;
  stored = brotli(html);
  auto assets = context::embedded_asset_table();
  assets.files[key] = std::span<const std::uint8_t>(stored);

  platform::AppBuilder builder;
  builder.invoke_handler(shell::dispatch_command);
  auto app = builder.build(context::app_context(std::move(assets)));
  if (!app) throw std::runtime_error(app.error());

  platform::WindowOptions options;
  options.label = "main";
  options.url = "qov-app://localhost" + key;
  options.title = "QOV Connect";
  options.width = 1280;
  options.height = 820;
  options.on_navigation = [](const url::Url&, bool) { return true; };
  options.initialization_scripts.push_back(shell::main_window_script(shell::kPlatformWord, config::kVersion));
  auto window = (*app)->create_window(std::move(options));
  if (!window) throw std::runtime_error(window.error());
  return ShellPage{*app, *window};
}

}  // namespace qov::bench
