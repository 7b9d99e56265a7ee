#pragma once
// The companion's page commands. The dispatcher reads their arguments and names
// them; each body answers its call exactly once. All but helper_key run as tasks
// on a worker thread.

#include "core/runtime.h"
#include "ipc/call.h"

namespace qov::helper {

using platform::Call;
using platform::runtime::Task;

// Answered at once, on the calling (main) thread.
void helper_key(Call call);

Task helper_status(Call call);
Task helper_install(Call call);
Task helper_keep(Call call, bool on);
Task helper_migrate(Call call);
// Reads the raw body and the forwarding headers itself; the exchange runs on the
// blocking pool and the call resolves with a HelperReplyFrame (reply_frame.h).
Task helper_http(Call call);

}  // namespace qov::helper
