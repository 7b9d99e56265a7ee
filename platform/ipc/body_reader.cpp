#include "ipc/body_reader.h"

#include <algorithm>
#include <array>
#include <memory>

namespace qov::platform {
namespace {

// A large body is read in pieces of 1 MiB straight into its buffer, which grows
// by each piece uninitialised right before the read that fills it: every byte is
// written once, by the read. One turn of the loop takes at most 4 MiB, a
// millisecond or two of copying, before the loop serves its other sources.
constexpr std::size_t kLargestPiece = std::size_t{1} << 20;
constexpr std::size_t kTurnBytes = std::size_t{4} << 20;
// Whenever the buffer is full (at first, and once an announced size is reached)
// the next read goes through a small buffer: a small body then costs one allocation
// of its own size, and an exact announcement costs no regrowth to find the end.
constexpr std::size_t kProbeBytes = std::size_t{4} << 10;
// Room made when a body outgrows its buffer: twice what it holds, at least this.
constexpr std::size_t kLeastGrowth = std::size_t{64} << 10;

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string too_large_text(std::size_t cap) { return "the page call's body is larger than " + size_text(cap); }

// The stream as one that can be read without blocking, or null.
GPollableInputStream* pollable_of(GInputStream* stream) {
  if (!G_IS_POLLABLE_INPUT_STREAM(stream)) return nullptr;
  auto* pollable = G_POLLABLE_INPUT_STREAM(stream);
  return g_pollable_input_stream_can_poll(pollable) ? pollable : nullptr;
}

// One body being read; owned by the pending read or wait.
struct BodyRead {
  GObjectPtr<GInputStream> stream;
  std::size_t cap;
  BodyDone done;
  // The first `filled` bytes are the body read so far; up to body.size() the
  // buffer is room for the pending read, up to its capacity room reserved.
  Bytes body;
  std::size_t filled = 0;
  std::array<std::uint8_t, kProbeBytes> probe;
};

using ReadPtr = std::unique_ptr<BodyRead>;

void read_turn(ReadPtr read);

// Where the next read goes and how much it may take: straight into the body's
// buffer, or into the probe buffer when the body's buffer is full.
struct Room {
  std::uint8_t* into;
  std::size_t size;
  bool probe;
};

Room make_room(BodyRead& read) {
  Bytes& body = read.body;
  // One byte past the cap is enough to know that the body is too large.
  const std::size_t allowed = read.cap + 1 - read.filled;
  if (read.filled == body.capacity()) return Room{read.probe.data(), std::min(kProbeBytes, allowed), true};
  const std::size_t want = std::min({body.capacity() - read.filled, kLargestPiece, allowed});
  if (body.size() < read.filled + want) body.resize(read.filled + want);
  return Room{body.data() + read.filled, want, false};
}

// Adds what a read into the probe buffer got to the body.
void append_probe(BodyRead& read, std::size_t got) {
  Bytes& body = read.body;
  if (body.capacity() > 0) {
    // The body outgrew its buffer: room for the reads to come, up to the cap.
    body.reserve(std::min(read.cap + 1, std::max(2 * (read.filled + got), kLeastGrowth)));
  }
  body.insert(body.end(), read.probe.begin(), read.probe.begin() + static_cast<std::ptrdiff_t>(got));
  read.filled += got;
}

// Takes the result of one read into `room`; true when the body is finished (done
// was called).
bool took(BodyRead& read, const Room& room, gssize n, const ErrorOut& error) {
  if (n < 0) {
    read.done(std::unexpected(std::string("the page call's body could not be read: ") + error.message()));
    return true;
  }
  if (n == 0) {
    read.body.resize(read.filled);  // shrinking writes nothing
    read.done(std::move(read.body));
    return true;
  }
  const auto got = static_cast<std::size_t>(n);
  if (room.probe) {
    append_probe(read, got);
  } else {
    read.filled += got;
  }
  if (read.filled > read.cap) {
    // Nothing more is read: the stream is dropped with the rest of the body in it.
    read.done(std::unexpected(too_large_text(read.cap)));
    return true;
  }
  return false;
}

// The read pending for a stream that cannot be polled, with the room it reads into.
struct PendingRead {
  ReadPtr read;
  Room room;
};

void on_read(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
  ErrorOut error;
  const gssize n = g_input_stream_read_finish(pending->read->stream.get(), result, error.out());
  if (!took(*pending->read, pending->room, n, error)) read_turn(std::move(pending->read));
}

// The next turn of a pollable stream's body; the body is dropped with the source
// if the loop ends first.
struct NextTurn {
  ReadPtr read;
};

gboolean on_readable(GObject*, gpointer data) {
  read_turn(std::move(static_cast<NextTurn*>(data)->read));
  return G_SOURCE_REMOVE;
}

gboolean on_next_turn(gpointer data) { return on_readable(nullptr, data); }

void drop_next_turn(gpointer data) { delete static_cast<NextTurn*>(data); }

// Goes on in a later turn of the loop: once the stream can be read again, or, when
// it has more ready, after the web engine's own messages had their turn.
void continue_later(ReadPtr read, GPollableInputStream* would_block) {
  GSource* source = would_block ? g_pollable_input_stream_create_source(would_block, nullptr) : g_idle_source_new();
  // A body is not work to put off behind every idle handler and redraw, so it
  // is read ahead of them. A stream that has more ready at once is read on at the
  // priority of the engine's message dispatch, which then takes turns with it: the
  // page's other calls arrive through those messages, and a read above them would
  // hold them up until the whole body is in. Input stays ahead of both.
  g_source_set_priority(source, would_block ? G_PRIORITY_DEFAULT : G_PRIORITY_HIGH_IDLE);
  auto* next = new NextTurn{std::move(read)};
  if (would_block) {
    g_source_set_callback(source, G_SOURCE_FUNC(on_readable), next, drop_next_turn);
  } else {
    g_source_set_callback(source, on_next_turn, next, drop_next_turn);
  }
  g_source_attach(source, g_main_context_get_thread_default());
  g_source_unref(source);
}

void read_turn(ReadPtr read) {
  GInputStream* stream = read->stream.get();
  if (auto* pollable = pollable_of(stream)) {
    // What the stream has ready is taken at once, up to one turn's worth, so that
    // the usual small body costs no turn of the loop at all.
    for (std::size_t taken = 0; taken < kTurnBytes;) {
      const Room room = make_room(*read);
      ErrorOut error;
      const gssize n = g_pollable_input_stream_read_nonblocking(pollable, room.into, room.size, nullptr, error.out());
      if (n < 0 && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        return continue_later(std::move(read), pollable);
      }
      if (took(*read, room, n, error)) return;
      taken += static_cast<std::size_t>(n);
    }
    return continue_later(std::move(read), nullptr);
  }
  const Room room = make_room(*read);
  auto pending = std::make_unique<PendingRead>(PendingRead{std::move(read), room});
  g_input_stream_read_async(stream, room.into, room.size, G_PRIORITY_DEFAULT, nullptr, on_read, pending.release());
}

}  // namespace

void read_body_async(GObjectPtr<GInputStream> stream, std::size_t cap, BodyDone done, std::size_t expected_size,
                     Bytes started) {
  if (!stream) return done(std::move(started));
  // Default-initialised: the probe buffer is written before it is read.
  auto read = std::make_unique_for_overwrite<BodyRead>();
  read->stream = std::move(stream);
  read->cap = cap;
  read->done = std::move(done);
  read->filled = started.size();
  read->body = std::move(started);
  // Reserved, not sized: memory is touched only as the body arrives, so an
  // announcement larger than the body costs nothing that the body does not use.
  if (expected_size > read->filled) read->body.reserve(std::min(expected_size, cap + 1));
  read_turn(std::move(read));
}

std::optional<BodyResult> read_ready_body(GInputStream* stream, std::size_t cap, Bytes& started) {
  if (!stream) return Bytes{};
  GPollableInputStream* pollable = pollable_of(stream);
  if (!pollable) return std::nullopt;
  // Uninitialised: only what the reads wrote is used.
  std::array<std::uint8_t, kProbeBytes> buffer;
  // One byte past the cap is enough to know that the body is too large.
  const std::size_t limit = std::min(kProbeBytes, cap + 1);
  std::size_t got = 0;
  while (got < limit) {
    ErrorOut error;
    const gssize n = g_pollable_input_stream_read_nonblocking(pollable, buffer.data() + got, limit - got, nullptr,
                                                              error.out());
    if (n == 0) return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    if (n < 0) {
      if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) break;
      return std::unexpected(std::string("the page call's body could not be read: ") + error.message());
    }
    got += static_cast<std::size_t>(n);
    if (got > cap) return std::unexpected(too_large_text(cap));
  }
  started.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  return std::nullopt;
}

}  // namespace qov::platform
