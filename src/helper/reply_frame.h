#pragma once
// The companion's answer as the page receives it, one byte buffer:
//   4 bytes   N, big-endian
//   N bytes   compact JSON {"headers":{name: value, ...},"status":n}, names in byte order
//   the rest  the answer's body, unchanged
// A header whose value holds a byte other than tab or 0x20-0x7E is left out; of a
// repeated name the last value counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/call.h"
#include "net/http_client.h"

namespace qov::helper {

using platform::Bytes;

// An answer to a forwarded request: the companion's, or one the forwarder makes.
struct ForwardAnswer {
  std::uint16_t status = 0;
  std::vector<platform::http::Header> headers;  // names lower case, in order, repeats kept
  Bytes body;
};

// The forwarder's own answers: the status, "content-type: text/plain; charset=utf-8"
// and the message as body.
ForwardAnswer text_response(std::uint16_t status, std::string_view message);

// One header as a member of the frame: the name in lower case and the value, or
// nothing when the value (or the name) would not be plain text.
std::optional<std::pair<std::string, std::string>> response_header_pair(std::string_view name,
                                                                        std::string_view value);

// The frame's length field and JSON part.
Bytes reply_frame_head(std::uint16_t status, const std::vector<platform::http::Header>& headers);

// The whole frame of an answer (its body copied after the head).
Bytes helper_reply_frame(const ForwardAnswer& answer);

}  // namespace qov::helper
