#include "origin.h"

#include <algorithm>

namespace qov::platform {

std::expected<url::Url, std::string> parse_origin_header(std::optional<std::string_view> value) {
  if (!value) return std::unexpected("missing Origin header");
  const bool printable = std::all_of(value->begin(), value->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7e);
  });
  if (!printable) return std::unexpected("Origin header value must be a string");
  auto parsed = url::parse(*value);
  if (!parsed) return std::unexpected("Origin header is not a valid URL");
  return *parsed;
}

}  // namespace qov::platform
