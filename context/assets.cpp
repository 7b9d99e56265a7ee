/*
 * Serves the front-end files compiled into the program, each held as one Brotli stream.
 * embedded_asset_table maps every key to a view of its compiled-in bytes. AssetTable::get then
 * finds the key and decompresses the stream again on each call. iterate hands out the
 * still-compressed bytes in key order. csp_hashes joins the global hash list with any list for
 * that page.
 */
#include "assets.h"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

#include "embedded_data.h"

namespace qov::context {
namespace {

// No embedded file comes near this; a stream that expands beyond it is not one of
// ours, and stopping there keeps a bad stream from taking the process's memory.
constexpr std::size_t kMaxServedBytes = std::size_t{64} << 20;
// Output grows by this step on each decoder round, so the 64 MiB cap is reached after at most
// 1,024 rounds.
constexpr std::size_t kChunk = std::size_t{64} << 10;

struct DecoderFree {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderFree>;

// Exactly one complete Brotli stream, nothing after it.
std::optional<Bytes> brotli_decompress(std::span<const std::uint8_t> stored) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  Bytes out;
  std::size_t avail_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  for (;;) {
    // A decoder that still wants room once the buffer has hit the cap is rejected, not given more.
    if (out.size() >= kMaxServedBytes) return std::nullopt;
    const std::size_t used = out.size();
    out.resize(std::min(used + kChunk, kMaxServedBytes));
    std::size_t avail_out = out.size() - used;
    std::uint8_t* next_out = out.data() + used;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out is the part of the new chunk the decoder left unwritten, so this trims the buffer
    // to the bytes actually produced.
    out.resize(out.size() - avail_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes left over after a complete stream mean the stored data is more than one stream,
        // and it is refused.
        if (avail_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input given: truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    // Reached only for a result value outside the four handled above.
    return std::nullopt;
  }
}

}  // namespace

AssetTableValue embedded_asset_table() {
  AssetTableValue value;
  for (const embedded::File& file : embedded::files()) {
    // The span views the compiled-in bytes, so only the key is copied into the map.
    value.files.emplace(std::string(file.key), file.stored);
  }
  return value;
}

std::optional<Bytes> AssetTable::get(std::string_view key) const {
  const auto it = value_.files.find(key);
  if (it == value_.files.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

void AssetTable::iterate(
    const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& fn) const {
  for (const auto& [key, stored] : value_.files) fn(key, stored);
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view key) const {
  const auto it = value_.page_csp_hashes.find(key);
  // The global hashes come first and the page's own hashes are appended after them; an unknown key
  // gets the global list alone.
  std::vector<std::string> hashes = value_.global_csp_hashes;
  if (it != value_.page_csp_hashes.end()) hashes.insert(hashes.end(), it->second.begin(), it->second.end());
  return hashes;
}

}  // namespace qov::context
