#pragma once
// A page's request for the companion, checked and assembled: the method, the parsed
// target, the headers to send and the body. What cannot be assembled is refused
// with the text the page sees.

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.h"
#include "net/http_client.h"
#include "net/request_target.h"

namespace qov::helper {

using platform::Bytes;

struct ForwardRequest {
  std::string method;  // a standard method or an extension token, as written
  platform::http::RequestTarget target;
  std::vector<platform::http::Header> headers;  // names lower case; a name may repeat
  Bytes body;
};

// How many headers one request may carry.
inline constexpr std::size_t kMaxRequestHeaders = 32768;

// Checks the parts in this order: method, target, each header, then takes the body.
std::expected<ForwardRequest, std::string> assemble_forward_request(
    std::string method, std::string_view target, const std::map<std::string, std::string>& headers, Bytes body);

// Reads the forwarding command's call: the target from "x-qovh-url", the method from
// "x-qovh-method", the headers from the JSON object in "x-qovh-headers", the body
// from the payload (moved out of the message, never copied when it is raw bytes).
std::expected<ForwardRequest, std::string> read_forward_call(platform::Message& message);

}  // namespace qov::helper
