// The embedded asset table, the default window icon and the page-script table.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "assets.h"
#include "config.h"
#include "embedded_data.h"

namespace qov::context {
namespace {

// The token the boot page's source carries in place of the site URL.
constexpr std::string_view kSitePlaceholder = "__QOV_SITE_BASE_URL__";

Bytes read_source(std::string_view relative) {
  const std::string path = std::string(QOV_SOURCE_DIR) + "/" + std::string(relative);
  // Opening at the end lets tellg report the file size. A failed open gives -1, which is clamped
  // to 0 and yields an empty buffer after the recorded failure.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  EXPECT_TRUE(in) << "cannot open " << path;
  Bytes data(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  EXPECT_TRUE(in) << "cannot read " << path;
  return data;
}

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The boot page as the build embeds it: the site placeholder filled in.
Bytes expected_boot_page() {
  std::string text = as_text(read_source("offline/index.html"));
  // The search resumes just past the inserted URL, so text inside the replacement is never
  // searched again.
  for (auto pos = text.find(kSitePlaceholder); pos != std::string::npos;
       pos = text.find(kSitePlaceholder, pos + config::kSiteBaseUrl.size())) {
    text.replace(pos, kSitePlaceholder.size(), config::kSiteBaseUrl);
  }
  return as_bytes(text);
}

// The output is sized to Brotli's worst-case bound and then shrunk to the actual size written.
Bytes compress(std::span<const std::uint8_t> input, int quality = 5) {
  Bytes out(BrotliEncoderMaxCompressedSize(input.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                                    input.data(), &size, out.data()));
  out.resize(size);
  return out;
}

// Builds a one-file table so a test can hand get() arbitrary stored bytes.
AssetTable single(std::string key, std::span<const std::uint8_t> stored) {
  AssetTableValue value;
  value.files.emplace(std::move(key), stored);
  return AssetTable(std::move(value));
}

// --- asset table ------------------------------------------------------------

TEST(AssetTable, ServesTheBootPageWithTheConfiguredSite) {
  const AssetTable table(embedded_asset_table());
  const auto served = table.get("/index.html");
  ASSERT_TRUE(served.has_value());
  // The served page matches the source with every placeholder filled in.
  EXPECT_EQ(*served, expected_boot_page());

  const std::string text = as_text(*served);
  EXPECT_EQ(text.find(kSitePlaceholder), std::string::npos);
  EXPECT_NE(text.find("var SITE = \"" + std::string(config::kSiteBaseUrl) + "\";"), std::string::npos);
}

TEST(AssetTable, ServesTheIconUnchanged) {
  const AssetTable table(embedded_asset_table());
  const auto served = table.get("/icon.png");
  ASSERT_TRUE(served.has_value());
  // The icon is stored compressed, as the iterate test shows, and get returns its original bytes.
  EXPECT_EQ(*served, read_source("offline/icon.png"));
  ASSERT_GE(served->size(), 24U);
  // The standard eight-byte PNG signature.
  const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), served->begin()));
}

TEST(AssetTable, EveryRequestDecompressesAfresh) {
  const AssetTable table(embedded_asset_table());
  const auto first = table.get("/index.html");
  const auto second = table.get("/index.html");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // Different buffer addresses show that each get decompresses into a new buffer instead of
  // reusing one.
  EXPECT_NE(first->data(), second->data());
}

TEST(AssetTable, UnknownKeysGiveNothing) {
  const AssetTable table(embedded_asset_table());
  // Keys must match exactly: there is no case folding, no added leading slash, no trailing-slash
  // or dot-segment handling, and the empty key matches nothing.
  for (std::string_view key : {"/", "/INDEX.html", "index.html", "/missing", "", "/index.html/",
                               "/./index.html", "//index.html", "/icon.PNG", "icon.png"}) {
    EXPECT_FALSE(table.get(key).has_value()) << '"' << key << '"';
  }
}

TEST(AssetTable, CorruptStreamGivesNothing) {
  // Not Brotli at all: the window-size bits of the first byte are invalid.
  const Bytes garbage{0x11, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(single("/x", garbage).get("/x").has_value());

  // Ordinary text is not a valid Brotli stream either.
  const Bytes text = as_bytes("this is plain text, not a compressed stream");
  EXPECT_FALSE(single("/x", text).get("/x").has_value());
}

TEST(AssetTable, TruncatedStreamGivesNothing) {
  const auto& files = embedded::files();
  const auto page = std::ranges::find(files, std::string_view("/index.html"), &embedded::File::key);
  ASSERT_NE(page, files.end());
  const auto stored = page->stored;
  // Every proper prefix of the stored page, from zero bytes up, must be refused; only the complete
  // stream is served.
  for (std::size_t n = 0; n < stored.size(); ++n) {
    ASSERT_FALSE(single("/index.html", stored.first(n)).get("/index.html").has_value()) << n << " bytes";
  }
  EXPECT_TRUE(single("/index.html", stored).get("/index.html").has_value());
}

TEST(AssetTable, BytesAfterTheStreamGiveNothing) {
  const Bytes plain = as_bytes("hello, world");
  Bytes stored = compress(plain);
  ASSERT_EQ(single("/x", stored).get("/x"), plain);
  // A single byte after a complete stream makes the whole file unservable.
  stored.push_back(0);
  EXPECT_FALSE(single("/x", stored).get("/x").has_value());
}

TEST(AssetTable, LargeOutputWithinTheCapIsServed) {
  // 3 MiB of 'a' must still be served, so the output cap is at least that large.
  const Bytes plain(std::size_t{3} << 20, 'a');  // several output chunks
  const Bytes stored = compress(plain);
  const auto served = single("/x", stored).get("/x");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(*served, plain);
}

TEST(AssetTable, DecompressionBombGivesNothing) {
  // 64 MiB plus one byte of zeros, which compresses to under 1 MiB. Its refusal puts the output
  // cap at or below 64 MiB.
  const Bytes plain((std::size_t{64} << 20) + 1, 0);
  const Bytes stored = compress(plain, 1);
  ASSERT_LT(stored.size(), std::size_t{1} << 20);
  EXPECT_FALSE(single("/bomb", stored).get("/bomb").has_value());
}

TEST(AssetTable, IterateYieldsStoredBytesInKeyOrder) {
  const AssetTable table(embedded_asset_table());
  std::vector<std::pair<std::string, std::span<const std::uint8_t>>> seen;
  table.iterate(
      [&](std::string_view key, std::span<const std::uint8_t> stored) { seen.emplace_back(key, stored); });

  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].first, "/icon.png");
  EXPECT_EQ(seen[1].first, "/index.html");
  const auto files = embedded::files();
  ASSERT_EQ(files.size(), 2U);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, files[i].key);
    // Equal data pointers show that iterate hands out the embedded bytes themselves, not copies.
    EXPECT_EQ(seen[i].second.data(), files[i].stored.data());
    EXPECT_EQ(seen[i].second.size(), files[i].stored.size());
  }
  // Still compressed: the page shrinks a good deal, and neither is its served form.
  EXPECT_LT(seen[1].second.size(), expected_boot_page().size() / 2);
  EXPECT_NE(Bytes(seen[0].second.begin(), seen[0].second.end()), read_source("offline/icon.png"));
}

TEST(AssetTable, IterateOrdersHandMadeKeysByteWise) {
  const Bytes a{1}, b{2}, c{3};
  AssetTableValue value;
  value.files.emplace("/b", b);
  value.files.emplace("/a", a);
  value.files.emplace("/B", c);
  std::vector<std::string> keys;
  AssetTable(std::move(value)).iterate([&](std::string_view key, auto) { keys.emplace_back(key); });
  // Ordering is by byte value: 'B' (0x42) sorts before 'a' (0x61).
  EXPECT_EQ(keys, (std::vector<std::string>{"/B", "/a", "/b"}));
}

TEST(AssetTable, HasNoContentSecurityHashes) {
  const AssetTableValue value = embedded_asset_table();
  EXPECT_TRUE(value.global_csp_hashes.empty());
  EXPECT_TRUE(value.page_csp_hashes.empty());
  const AssetTable table(value);
  // With no hash tables present, both the page and the icon get empty lists.
  EXPECT_TRUE(table.csp_hashes("/index.html").empty());
  EXPECT_TRUE(table.csp_hashes("/icon.png").empty());
}

// --- default window icon ----------------------------------------------------

struct Pixel {
  int r, g, b, a;
};

Pixel pixel(std::uint32_t x, std::uint32_t y) {
  const auto rgba = embedded::icon_rgba();
  // Pixels are stored row by row at four bytes each. For example, (1, 16) starts at (16 * 32 + 1)
  // * 4 = 2052.
  const std::size_t at = (std::size_t{y} * embedded::icon_width() + x) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

bool teal_ish(const Pixel& p) {
  // #0F3B40 with a little room for antialiasing.
  return std::abs(p.r - 0x0f) <= 6 && std::abs(p.g - 0x3b) <= 6 && std::abs(p.b - 0x40) <= 6;
}

TEST(DefaultWindowIcon, Is32By32Rgba) {
  EXPECT_EQ(embedded::icon_width(), 32U);
  EXPECT_EQ(embedded::icon_height(), 32U);
  // 32 * 32 pixels * 4 bytes = 4096.
  EXPECT_EQ(embedded::icon_rgba().size(), 4096U);
}

TEST(DefaultWindowIcon, HasTransparentCornersAndATealField) {
  // The four corner pixels are fully transparent.
  for (auto [x, y] : {std::pair{0U, 0U}, {31U, 0U}, {0U, 31U}, {31U, 31U}}) {
    EXPECT_EQ(pixel(x, y).a, 0) << x << "," << y;
  }
  // Points near the middle of three edges are opaque teal.
  for (auto [x, y] : {std::pair{16U, 1U}, {1U, 16U}, {30U, 16U}}) {
    const Pixel p = pixel(x, y);
    EXPECT_EQ(p.a, 255) << x << "," << y;
    EXPECT_TRUE(teal_ish(p)) << x << "," << y << ": " << p.r << " " << p.g << " " << p.b;
  }
}

TEST(DefaultWindowIcon, EdgesAreStraightAlpha) {
  // The rounded corners fade teal into transparency. Straight alpha keeps their
  // colour teal; premultiplied pixels would darken towards black.
  int partial = 0;
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      const Pixel p = pixel(x, y);
      // Only pixels with alpha from 64 to 254 are checked.
      if (p.a >= 64 && p.a < 255) {
        ++partial;
        EXPECT_TRUE(teal_ish(p)) << x << "," << y << ": " << p.r << " " << p.g << " " << p.b << " " << p.a;
      }
    }
  }
  // At least one such pixel must exist in the top-left 8 by 8 block, or the loop above would have
  // checked nothing.
  EXPECT_GT(partial, 0);
}

TEST(DefaultWindowIcon, ShowsAWhiteMark) {
  const auto rgba = embedded::icon_rgba();
  int white = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    // Counts opaque pixels whose channels are all above 240.
    if (rgba[i] > 240 && rgba[i + 1] > 240 && rgba[i + 2] > 240 && rgba[i + 3] == 255) ++white;
  }
  EXPECT_GT(white, 20);
}

// --- page scripts -----------------------------------------------------------

TEST(PageScripts, EightInTheirFixedOrder) {
  const auto scripts = embedded::page_scripts();
  std::vector<std::string_view> names;
  for (const PageScript& s : scripts) {
    names.push_back(s.name);
    EXPECT_FALSE(s.source.empty()) << s.name;
  }
  // The order is part of the contract, not only the set of names.
  EXPECT_EQ(names, (std::vector<std::string_view>{"core", "autostart", "deep-link", "dialog", "fs", "opener",
                                                  "os", "updater"}));
}

TEST(PageScripts, MatchTheirSourceFiles) {
  for (const PageScript& s : embedded::page_scripts()) {
    // Each script's source must equal its .js file byte for byte.
    EXPECT_EQ(as_bytes(s.source), read_source("context/scripts/" + std::string(s.name) + ".js")) << s.name;
  }
}

}  // namespace
}  // namespace qov::context
