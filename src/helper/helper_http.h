#pragma once
// The page command `helper_http`: forwards one HTTP request of the page to the
// companion on the loopback interface and resolves with the answer as a
// HelperReplyFrame (see reply_frame.h).

#include "core/runtime.h"
#include "ipc/call.h"

namespace qov::helper {

// Runs as a task on a worker; the exchange itself runs on the blocking pool.
platform::runtime::Task helper_http(platform::Call call);

}  // namespace qov::helper
