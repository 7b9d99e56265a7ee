// Request bodies read chunk by chunk on the main loop: whole bodies arrive intact,
// a read error fails the call instead of passing for the end, a body over the cap
// is refused without reading the rest, an announced size is held in one buffer,
// and idle work does not hold a body up.

#include "ipc/body_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace qov::platform {
namespace {

// A body stream that breaks off: `left` bytes of 'x', then a read error, as when
// the sender goes away in the middle of a body.
struct CutOffStream {
  GInputStream parent;
  std::size_t left;
};
struct CutOffStreamClass {
  GInputStreamClass parent_class;
};

gssize cut_off_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<CutOffStream*>(stream);
  if (self->left == 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "the sender went away");
    return -1;
  }
  const std::size_t n = std::min<std::size_t>(count, self->left);
  std::memset(buffer, 'x', n);
  self->left -= n;
  return static_cast<gssize>(n);
}

void cut_off_stream_class_init(gpointer klass, gpointer) { G_INPUT_STREAM_CLASS(klass)->read_fn = cut_off_read; }
void cut_off_stream_init(GTypeInstance* self, gpointer) { reinterpret_cast<CutOffStream*>(self)->left = 0; }

GType cut_off_stream_get_type() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_INPUT_STREAM, "QovTestCutOffStream", sizeof(CutOffStreamClass), cut_off_stream_class_init,
      sizeof(CutOffStream), cut_off_stream_init, GTypeFlags{});
  return type;
}

GObjectPtr<GInputStream> cut_off_after(std::size_t bytes) {
  auto* stream = static_cast<CutOffStream*>(g_object_new(cut_off_stream_get_type(), nullptr));
  stream->left = bytes;
  return GObjectPtr<GInputStream>::adopt(G_INPUT_STREAM(stream));
}

Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xff);
  return out;
}

GObjectPtr<GInputStream> memory_stream(const Bytes& bytes) {
  return GObjectPtr<GInputStream>::adopt(
      g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
}

struct Outcome {
  std::optional<BodyResult> result;
  bool answered_inside_call = false;
  unsigned loop_turns_before_answer = 0;  // turns of another source of the same loop
};

// Reads on the default main context while a second source, always ready, counts
// the loop's turns. By default it has the priority at which the web engine
// dispatches its messages (the page's other calls among them), which must keep
// their turns while a body is read.
Outcome read_on_loop(GObjectPtr<GInputStream> stream, std::size_t cap, std::size_t announced = 0,
                     int ticker_priority = G_PRIORITY_HIGH_IDLE) {
  Outcome out;
  bool in_call = true;
  // The ticker gives up after many turns, so that a read it starves ends the test.
  struct Ticker {
    unsigned turns = 0;
    bool gone = false;
  } ticks;
  const guint ticker = g_idle_add_full(
      ticker_priority,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Ticker*>(data);
        t->gone = ++t->turns == 100000;
        return t->gone ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      &ticks, nullptr);
  const unsigned& turns = ticks.turns;
  read_body_async(
      std::move(stream), cap,
      [&](BodyResult result) {
        out.answered_inside_call = in_call;
        out.loop_turns_before_answer = turns;
        out.result = std::move(result);
      },
      announced);
  in_call = false;
  while (!out.result) g_main_context_iteration(nullptr, TRUE);
  if (!ticks.gone) g_source_remove(ticker);
  return out;
}

TEST(BodyReader, WholeBodiesArriveIntactWhileTheLoopKeepsTurning) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{9} << 20}) {
    const Bytes body = pattern(size);
    const Outcome out = read_on_loop(memory_stream(body), kMaxBodyBytes);
    ASSERT_TRUE(out.result->has_value()) << size << ": " << out.result->error();
    EXPECT_TRUE(**out.result == body) << size;
    if (size > (1u << 20)) {
      EXPECT_FALSE(out.answered_inside_call) << size;
      EXPECT_GT(out.loop_turns_before_answer, 1u) << "the loop stalled reading " << size;
    }
  }
  const Outcome none = read_on_loop(nullptr, kMaxBodyBytes);
  ASSERT_TRUE(none.result->has_value());
  EXPECT_TRUE((*none.result)->empty());
}

TEST(BodyReader, AnAnnouncedSizeIsHeldInOneBufferAndOnlyHintsTheSize) {
  struct Case {
    std::size_t size;
    std::size_t announced;
    bool exact;  // the buffer ends exactly the body's size
  };
  const Case cases[] = {
      {std::size_t{9} << 20, std::size_t{9} << 20, true},
      {100000, 100000, true},
      {11, 0, true},                                 // a small body costs one buffer of its size
      {300000, 1000, false},                         // announced too small: read whole
      {1000, std::size_t{64} << 20, false},          // announced too large: read whole
      {std::size_t{3} << 20, std::size_t{1} << 40, false},  // announced past the cap
  };
  for (const Case& c : cases) {
    const Bytes body = pattern(c.size);
    const Outcome out = read_on_loop(memory_stream(body), kMaxBodyBytes, c.announced);
    ASSERT_TRUE(out.result->has_value()) << c.size << ": " << out.result->error();
    EXPECT_TRUE(**out.result == body) << c.size << " announced as " << c.announced;
    if (c.exact) {
      EXPECT_EQ((*out.result)->capacity(), c.size) << "the body was regrown or over-allocated";
    }
  }
  // An announcement does not lift the cap.
  const Outcome over = read_on_loop(memory_stream(pattern(5000)), 1000, 5000);
  ASSERT_FALSE(over.result->has_value());
  EXPECT_EQ(over.result->error(), "the page call's body is larger than 1000 bytes");
}

TEST(BodyReader, IdleWorkDoesNotHoldABodyUp) {
  // An idle handler that is always ready would share every turn with a body read
  // at idle priority, or keep it waiting while higher idle work is busy.
  const Bytes body = pattern(std::size_t{9} << 20);
  const Outcome out = read_on_loop(memory_stream(body), kMaxBodyBytes, 0, G_PRIORITY_DEFAULT_IDLE);
  ASSERT_TRUE(out.result->has_value());
  EXPECT_TRUE(**out.result == body);
  EXPECT_EQ(out.loop_turns_before_answer, 0u) << "the body waited behind idle work";
}

TEST(BodyReader, ABodyCutOffFailsTheCall) {
  const Outcome out = read_on_loop(cut_off_after(300000), kMaxBodyBytes);
  ASSERT_FALSE(out.result->has_value()) << "a cut-off body went on as complete";
  EXPECT_EQ(out.result->error(), "the page call's body could not be read: the sender went away");
}

TEST(BodyReader, ABodyOverTheCapIsRefusedWithoutReadingTheRest) {
  struct Case {
    std::size_t cap;
    std::size_t size;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {std::size_t{1} << 20, std::size_t{1} << 20, nullptr},
      {std::size_t{1} << 20, (std::size_t{1} << 20) + 1, "the page call's body is larger than 1 MiB"},
      {1000, 1001, "the page call's body is larger than 1000 bytes"},
      {std::size_t{2} << 20, std::size_t{64} << 20, "the page call's body is larger than 2 MiB"},
  };
  for (const Case& c : cases) {
    const Bytes body = pattern(c.size);
    auto stream = memory_stream(body);
    GInputStream* raw = stream.get();
    g_object_ref(raw);
    const Outcome out = read_on_loop(std::move(stream), c.cap);
    const auto consumed = static_cast<std::size_t>(g_seekable_tell(G_SEEKABLE(raw)));
    g_object_unref(raw);
    if (!c.refusal) {
      ASSERT_TRUE(out.result->has_value()) << c.size;
      EXPECT_EQ((*out.result)->size(), c.size);
      continue;
    }
    ASSERT_FALSE(out.result->has_value()) << c.size << " bytes passed a cap of " << c.cap;
    EXPECT_EQ(out.result->error(), c.refusal);
    EXPECT_LE(consumed, c.cap + 1) << "read on past the cap";
  }
}

TEST(BodyReader, ABodyReadyAtOnceIsTakenWithoutTheLoop) {
  struct Case {
    std::size_t size;
    std::size_t cap;
    bool whole;           // taken here, whole; else handed on with what was taken
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {0, kMaxBodyBytes, true, nullptr},
      {1, kMaxBodyBytes, true, nullptr},
      {13, kMaxBodyBytes, true, nullptr},
      {4095, kMaxBodyBytes, true, nullptr},
      {4096, kMaxBodyBytes, false, nullptr},  // its end is not seen within the small buffer
      {100000, kMaxBodyBytes, false, nullptr},
      {11, 10, true, "the page call's body is larger than 10 bytes"},
  };
  for (const Case& c : cases) {
    const Bytes body = pattern(c.size);
    auto stream = memory_stream(body);
    Bytes started;
    auto ready = read_ready_body(stream.get(), c.cap, started);
    if (c.refusal) {
      ASSERT_TRUE(ready && !ready->has_value()) << c.size;
      EXPECT_EQ(ready->error(), c.refusal);
      continue;
    }
    if (c.whole) {
      ASSERT_TRUE(ready && ready->has_value()) << c.size;
      EXPECT_TRUE(**ready == body) << c.size;
      EXPECT_EQ((*ready)->capacity(), c.size) << "a small body costs one buffer of its size";
      continue;
    }
    ASSERT_FALSE(ready) << c.size;
    EXPECT_GT(started.size(), 0u) << c.size;
    // The rest is read on from where the quick read stopped.
    std::optional<BodyResult> rest;
    read_body_async(std::move(stream), c.cap, [&](BodyResult r) { rest = std::move(r); }, 0, std::move(started));
    while (!rest) g_main_context_iteration(nullptr, TRUE);
    ASSERT_TRUE(rest->has_value()) << c.size;
    EXPECT_TRUE(**rest == body) << c.size;
  }
  // No stream is an empty body; a stream that cannot be polled is left to the loop, untouched.
  Bytes started;
  auto none = read_ready_body(nullptr, kMaxBodyBytes, started);
  ASSERT_TRUE(none && none->has_value());
  EXPECT_TRUE((*none)->empty());
  auto blocking = cut_off_after(100);
  EXPECT_FALSE(read_ready_body(blocking.get(), kMaxBodyBytes, started));
  EXPECT_TRUE(started.empty());
  const Outcome out = read_on_loop(std::move(blocking), kMaxBodyBytes);
  EXPECT_FALSE(out.result->has_value()) << "the untouched stream is read by the loop";
}

}  // namespace
}  // namespace qov::platform
