#pragma once
// Reading a page call's request body without blocking the main thread: what the
// stream has ready is taken at once, up to a bounded amount; the rest comes through
// GIO async reads, each a turn of the main loop. Bodies are capped so that a page
// cannot make the shell hold more than the cap in memory.

#include <gio/gio.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "core/gobject_ptr.h"
#include "ipc/call.h"

namespace qov::platform {

// The largest body a page call may carry: 256 MiB, room for the companion
// forwarding's large uploads (about 100 MB). A larger body is refused once the
// cap is passed, without reading the rest.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{256} << 20;

// The whole body, or the text the call is rejected with: "the page call's body is
// larger than {cap}" or "the page call's body could not be read: {reason}".
using BodyResult = std::expected<Bytes, std::string>;
using BodyDone = std::move_only_function<void(BodyResult)>;

// Reads `stream` to its end on the calling thread's main context (the GTK loop for
// page calls) and then calls `done` there: from within this call when the body was
// ready at once, else from a later turn of the loop. A null stream is an empty body.
void read_body_async(GObjectPtr<GInputStream> stream, std::size_t cap, BodyDone done);

}  // namespace qov::platform
