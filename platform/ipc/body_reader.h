#pragma once
// Reading a page call's request body without blocking the main thread: what the
// stream has ready is taken at once, up to one turn's worth; the rest comes in
// later turns of the main loop, each a few large reads, ahead of idle work and
// redraws and taking turns with the web engine's messages. Bodies are capped so
// that a page cannot make the shell hold more than the cap in memory.

#include <gio/gio.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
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
// `expected_size`, when not 0, is what the sender says the body holds: the buffer
// is reserved for it once (never more than the cap) instead of growing, and a body
// of another size is still read whole.
// `started`: bytes of the body already taken from the stream, which it goes on from.
void read_body_async(GObjectPtr<GInputStream> stream, std::size_t cap, BodyDone done, std::size_t expected_size = 0,
                     Bytes started = {});

// The usual page call's body, small and in memory already, taken without a
// callback, a turn of the loop or any allocation but the body's own: the whole body
// (or the text it is rejected with) when the stream had it ready at once within a
// few KiB. Otherwise nullopt, with whatever was taken in `started`, for
// read_body_async to go on from. A null stream is an empty body.
std::optional<BodyResult> read_ready_body(GInputStream* stream, std::size_t cap, Bytes& started);

}  // namespace qov::platform
