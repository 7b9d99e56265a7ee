#include "helper/reply_frame.h"

#include <nlohmann/json.hpp>

#include "net/http_syntax.h"

namespace qov::helper {

ForwardAnswer text_response(std::uint16_t status, std::string_view message) {
  return ForwardAnswer{status, {{"content-type", "text/plain; charset=utf-8"}}, Bytes(message.begin(), message.end())};
}

std::optional<std::pair<std::string, std::string>> response_header_pair(std::string_view name,
                                                                        std::string_view value) {
  if (!platform::http::is_token(name) || !platform::http::is_visible_text(value)) return std::nullopt;
  return std::pair{platform::http::ascii_lower(name), std::string(value)};
}

Bytes reply_frame_head(std::uint16_t status, const std::vector<platform::http::Header>& headers) {
  // The object keeps its members in byte order, and a later value of a name
  // replaces an earlier one: the last occurrence wins.
  nlohmann::json members = nlohmann::json::object();
  for (const auto& header : headers) {
    if (auto pair = response_header_pair(header.name, header.value)) members[pair->first] = std::move(pair->second);
  }
  const nlohmann::json head = {{"headers", std::move(members)}, {"status", status}};
  const std::string text = head.dump();
  const auto n = static_cast<std::uint32_t>(text.size());
  Bytes frame;
  frame.reserve(4 + text.size());
  for (int shift : {24, 16, 8, 0}) frame.push_back(static_cast<std::uint8_t>(n >> shift));
  frame.insert(frame.end(), text.begin(), text.end());
  return frame;
}

Bytes helper_reply_frame(const ForwardAnswer& answer) {
  Bytes frame = reply_frame_head(answer.status, answer.headers);
  frame.insert(frame.end(), answer.body.begin(), answer.body.end());
  return frame;
}

}  // namespace qov::helper
