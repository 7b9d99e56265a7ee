#pragma once
// An input stream that another thread writes into while WebKit reads it: an answer
// body that reaches the page as it arrives. At most `limit` bytes (plus one piece)
// wait in it; a writer offering more is told the stream is full and hears when the
// reader has caught up, so a slow page never makes the shell hold a whole answer.
// Reads are asynchronous and never block the main loop; a failure written into it
// fails the next read with its message.

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "core/gobject_ptr.h"
#include "ipc/call.h"

namespace qov::platform {

inline constexpr std::size_t kPipeStreamLimit = std::size_t{4} << 20;

struct PipeStream {
  GObjectPtr<GInputStream> stream;
  std::shared_ptr<BodyWriter> writer;
};

// `abandoned` runs once when the reader closes the stream (or drops it) before the
// body's end: the page gave up reading. On the closing thread; it must not block.
PipeStream make_pipe_stream(std::size_t limit = kPipeStreamLimit, std::function<void()> abandoned = {});

}  // namespace qov::platform
