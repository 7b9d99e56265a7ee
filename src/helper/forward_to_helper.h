#pragma once
// The exchange with the companion for one forwarded request. It runs on the
// transfer thread beside every other forward, never on a pool thread, so that
// forwards that wait for minutes cannot hold up the shell's other background work.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "helper/forward_request.h"
#include "ipc/call.h"

namespace qov::helper {

inline constexpr std::string_view kForwardRefusal = "Chỉ chuyển tiếp tới QOV Helper (127.0.0.1:4488–4496)";
inline constexpr std::string_view kLostHelper = "Mất kết nối QOV Helper: ";
inline constexpr std::string_view kForwardFailed = "Lỗi chuyển tiếp";
inline constexpr std::uint16_t kFirstHelperPort = 4488;
inline constexpr std::uint16_t kLastHelperPort = 4496;
inline constexpr std::chrono::seconds kForwardLimit{600};
// The largest answer body passed on; a longer one fails the call.
inline constexpr std::size_t kMaxForwardBody = std::size_t{1} << 31;

// Sends the request to 127.0.0.1 on the target's port over plain HTTP and returns
// at once. The answer reaches `responder` as a HelperReplyFrame streamed while it
// arrives: the frame's head once the answer's head is in, then the body as it
// comes, never held whole. Failures known before the head are frames of their own
// (403 for a target that is not the companion, 400 for a request that cannot be
// sent, 502 for a lost connection or a body over the cap); a body that breaks off
// later fails the page's call with "Mất kết nối QOV Helper: ..." (or "Lỗi chuyển
// tiếp" past the cap), so that a broken answer never looks complete.
void forward_to_helper(ForwardRequest request, std::shared_ptr<platform::Responder> responder);

}  // namespace qov::helper
