#pragma once
// The exchange with the companion for one forwarded request. Blocking: runs on the
// task runtime's pool for blocking work, never on the GTK thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "helper/forward_request.h"

namespace qov::helper {

inline constexpr std::string_view kForwardRefusal = "Chỉ chuyển tiếp tới QOV Helper (127.0.0.1:4488–4496)";
inline constexpr std::string_view kLostHelper = "Mất kết nối QOV Helper: ";
inline constexpr std::string_view kForwardFailed = "Lỗi chuyển tiếp";
inline constexpr std::uint16_t kFirstHelperPort = 4488;
inline constexpr std::uint16_t kLastHelperPort = 4496;
inline constexpr std::chrono::seconds kForwardLimit{600};
// The largest answer body kept; a longer one is dropped (the body becomes empty).
inline constexpr std::size_t kMaxForwardBody = std::size_t{1} << 31;

// Sends the request to 127.0.0.1 on the target's port over plain HTTP and returns
// the answer already packed as a HelperReplyFrame: the frame's head is known as
// soon as the answer's head is, so the body is read straight into the frame and
// never copied again. Never fails: a target that is not the companion, a request
// that cannot be sent and a lost connection are answered with 403, 400 and 502
// frames carrying a plain-text message.
Bytes forward_to_helper(ForwardRequest request);

}  // namespace qov::helper
