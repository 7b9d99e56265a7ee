#include "helper/forward_request.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "net/http_syntax.h"

namespace qov::helper {
namespace {

namespace http = platform::http;
using Failure = std::unexpected<std::string>;

// A request header of the call, only when it holds nothing but tab and 0x20-0x7E.
std::optional<std::string_view> text_header(const platform::Message& message, std::string_view name) {
  const auto value = message.headers.get(name);
  if (!value || !http::is_visible_text(*value)) return std::nullopt;
  return value;
}

// "x-qovh-headers": a JSON object of strings, or nothing at all. A member repeated
// in the text keeps its later value.
std::map<std::string, std::string> headers_to_send(std::optional<std::string_view> text) {
  std::map<std::string, std::string> out;
  if (!text) return out;
  const auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return out;
  for (const auto& [name, value] : parsed.items()) {
    if (!value.is_string()) return {};
    out[name] = value.get<std::string>();
  }
  return out;
}

// Raw bytes as they are; a JSON value as compact text (keys in byte order), null as nothing.
Bytes body_of(platform::Payload& payload) {
  if (auto* bytes = std::get_if<Bytes>(&payload)) return std::move(*bytes);
  const auto& value = std::get<nlohmann::json>(payload);
  if (value.is_null()) return {};
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return Bytes(text.begin(), text.end());
}

}  // namespace

std::expected<ForwardRequest, std::string> assemble_forward_request(
    std::string method, std::string_view target, const std::map<std::string, std::string>& headers, Bytes body) {
  ForwardRequest out;
  if (!http::is_token(method)) return Failure("invalid HTTP method");
  out.method = std::move(method);

  auto parsed = http::parse_request_target(target);
  if (!parsed) return Failure(std::move(parsed.error()));
  out.target = std::move(*parsed);

  out.headers.reserve(std::min(headers.size(), kMaxRequestHeaders));
  for (const auto& [name, value] : headers) {
    if (!http::is_token(name)) return Failure("invalid HTTP header name");
    if (!http::is_field_value(value)) return Failure("failed to parse header value");
    if (out.headers.size() == kMaxRequestHeaders) return Failure("max size reached");
    out.headers.push_back({http::ascii_lower(name), value});
  }
  out.body = std::move(body);
  return out;
}

std::expected<ForwardRequest, std::string> read_forward_call(platform::Message& message) {
  const auto target = text_header(message, "x-qovh-url");
  if (!target) return Failure("thiếu x-qovh-url");
  const auto method = text_header(message, "x-qovh-method");
  const auto headers = headers_to_send(text_header(message, "x-qovh-headers"));
  return assemble_forward_request(std::string(method.value_or("GET")), *target, headers,
                                  body_of(message.payload));
}

}  // namespace qov::helper
