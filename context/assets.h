#pragma once
// The embedded front-end files ("../offline"), each kept as one Brotli stream in the
// program and decompressed afresh at every request.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qov::context {

using Bytes = std::vector<std::uint8_t>;

// The table value that `run` builds from the compiled-in data and hands to the
// context thread: key ("/index.html") → stored (compressed) bytes, plus the two
// content-security hash tables, which are empty in this program.
struct AssetTableValue {
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> files;
  std::vector<std::string> global_csp_hashes;
  std::map<std::string, std::vector<std::string>, std::less<>> page_csp_hashes;
};

// Builds the value from the data compiled into the program.
AssetTableValue embedded_asset_table();

class AssetTable {
 public:
  explicit AssetTable(AssetTableValue value) : value_(std::move(value)) {}

  // Decompressed bytes of the asset, or nothing when the key is missing or the
  // stored stream does not decompress.
  std::optional<Bytes> get(std::string_view key) const;
  // Every key with its stored (still compressed) bytes, in key order.
  void iterate(const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& fn) const;
  // Content-security hashes of a page: none in this program.
  std::vector<std::string> csp_hashes(std::string_view key) const;
  void setup() const {}

 private:
  AssetTableValue value_;
};

}  // namespace qov::context
