#include "helper/commands.h"

#include <exception>
#include <utility>

#include "helper/forward_request.h"
#include "helper/forward_to_helper.h"

namespace qov::helper {

Task helper_http(Call call) {
  auto assembled = read_forward_call(call.message);
  if (!assembled) {
    call.responder->reject_text(std::move(assembled.error()));
    co_return;
  }
  ForwardRequest request = std::move(*assembled);
  Bytes frame;
  try {
    frame = co_await platform::runtime::blocking([&request] { return forward_to_helper(std::move(request)); });
  } catch (const std::exception& e) {
    call.responder->reject_text(e.what());
    co_return;
  }
  call.responder->resolve_bytes(std::move(frame));
}

}  // namespace qov::helper
