#include "helper/commands.h"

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
  // The exchange answers the call from the transfer thread; nothing waits here.
  forward_to_helper(std::move(*assembled), std::move(call.responder));
  co_return;
}

}  // namespace qov::helper
