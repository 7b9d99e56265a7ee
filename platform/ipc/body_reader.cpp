#include "ipc/body_reader.h"

#include <algorithm>
#include <memory>

namespace qov::platform {
namespace {

// Reads start small, so that the usual small body costs no large buffer, and grow
// with the body up to a size that keeps each turn of the loop short: the web
// engine's body stream is read on the main thread at roughly 50 MB/s.
constexpr std::size_t kFirstChunk = std::size_t{16} << 10;
constexpr std::size_t kLargestChunk = std::size_t{256} << 10;

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// One body being read; owned by the pending read's callback data.
struct BodyRead {
  GObjectPtr<GInputStream> stream;
  std::size_t cap;
  BodyDone done;
  Bytes body;
  std::size_t filled = 0;  // bytes of `body` read so far; the rest is room for the next read
};

void read_on(std::unique_ptr<BodyRead> read);

// Room for the next read, which it returns the size of.
std::size_t make_room(BodyRead& read) {
  // One byte past the cap is enough to know that the body is too large.
  const std::size_t chunk = std::clamp(read.filled, kFirstChunk, kLargestChunk);
  const std::size_t want = std::min(chunk, read.cap + 1 - read.filled);
  // The buffer grows geometrically; while a read is pending it is not touched.
  if (read.body.size() < read.filled + want) read.body.resize(read.filled + want);
  return want;
}

// Takes the result of one read; true when the body is finished (done was called).
bool took(BodyRead& read, gssize n, const ErrorOut& error) {
  if (n < 0) {
    read.done(std::unexpected(std::string("the page call's body could not be read: ") + error.message()));
    return true;
  }
  if (n == 0) {
    read.body.resize(read.filled);
    read.done(std::move(read.body));
    return true;
  }
  read.filled += static_cast<std::size_t>(n);
  if (read.filled > read.cap) {
    // Nothing more is read: the stream is dropped with the rest of the body in it.
    read.done(std::unexpected("the page call's body is larger than " + size_text(read.cap)));
    return true;
  }
  return false;
}

void on_read(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  ErrorOut error;
  const gssize n = g_input_stream_read_finish(read->stream.get(), result, error.out());
  if (!took(*read, n, error)) read_on(std::move(read));
}

void read_on(std::unique_ptr<BodyRead> read) {
  // What the stream has ready is taken at once, up to one turn's worth, so that
  // the usual small body costs no turn of the loop at all.
  if (G_IS_POLLABLE_INPUT_STREAM(read->stream.get()) &&
      g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(read->stream.get()))) {
    auto* pollable = G_POLLABLE_INPUT_STREAM(read->stream.get());
    for (std::size_t taken = 0; taken < kLargestChunk;) {
      const std::size_t want = make_room(*read);
      ErrorOut error;
      const gssize n = g_pollable_input_stream_read_nonblocking(pollable, read->body.data() + read->filled, want,
                                                                nullptr, error.out());
      if (n < 0 && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) break;
      if (took(*read, n, error)) return;
      taken += static_cast<std::size_t>(n);
    }
  }
  const std::size_t want = make_room(*read);
  GInputStream* stream = read->stream.get();
  std::uint8_t* into = read->body.data() + read->filled;
  // Below the priority of redraws, input and the web engine's own messages, so that
  // a large body never makes the window unresponsive nor holds up other calls.
  g_input_stream_read_async(stream, into, want, G_PRIORITY_DEFAULT_IDLE, nullptr, on_read, read.release());
}

}  // namespace

void read_body_async(GObjectPtr<GInputStream> stream, std::size_t cap, BodyDone done) {
  if (!stream) return done(Bytes{});
  read_on(std::make_unique<BodyRead>(BodyRead{std::move(stream), cap, std::move(done), {}, 0}));
}

}  // namespace qov::platform
