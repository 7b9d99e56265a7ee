#include "ipc/json_body.h"

namespace qov::platform {
namespace {

// The deepest nesting of arrays and objects in a JSON text, counted in one pass
// without recursion (brackets inside strings do not count). Stops early once past
// `limit`.
std::size_t nesting_depth(std::span<const std::uint8_t> text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const std::uint8_t c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_body(std::span<const std::uint8_t> body) {
  if (body.empty()) return nlohmann::json::object();
  if (nesting_depth(body, kMaxJsonDepth) > kMaxJsonDepth) {
    return std::unexpected("the page call's body is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) return std::unexpected("the page call's body is not valid JSON");
  return parsed;
}

}  // namespace qov::platform
