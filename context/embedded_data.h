#pragma once
// What the build-time generator (tools/embed.cpp) writes into the program: the
// Brotli streams of the front-end files, the default window icon's pixels and the
// global page scripts. Defined in generated sources; no run-time file access.

#include <cstdint>
#include <span>
#include <string_view>

#include "app_context.h"

namespace qov::context::embedded {

struct File {
  std::string_view key;                 // "/index.html", "/icon.png"
  std::span<const std::uint8_t> stored; // one Brotli stream
};

// In key order.
std::span<const File> files();

// 32 × 32 straight-alpha RGBA rows, top to bottom (4,096 bytes).
std::span<const std::uint8_t> icon_rgba();
std::uint32_t icon_width();
std::uint32_t icon_height();

// The page scripts in the order the generator was given them.
std::span<const PageScript> page_scripts();

}  // namespace qov::context::embedded
