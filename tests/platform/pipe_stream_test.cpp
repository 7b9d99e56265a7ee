// The stream that carries an answer body to WebKit while another thread writes it:
// order, end, failure, the limit on what waits, and a reader that goes away.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/gobject_ptr.h"
#include "ipc/pipe_stream.h"
#include "waiting.h"

namespace qov::platform {
namespace {

using Offer = BodyWriter::Offer;

// Reads the stream asynchronously on this thread's loop, as WebKit does, until
// its end or a failure.
struct ReadAll {
  std::string bytes;
  std::string error;  // the failure's message
  GIOErrorEnum code{};
  bool done = false;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(8192);
  GCancellable* cancellable = nullptr;

  void start(GInputStream* stream) {
    g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancellable, &ReadAll::on_read,
                              this);
  }
  static void on_read(GObject* source, GAsyncResult* result, gpointer self) {
    auto* reader = static_cast<ReadAll*>(self);
    ErrorOut error;
    const gssize n = g_input_stream_read_finish(reinterpret_cast<GInputStream*>(source), result, error.out());
    if (n < 0) {
      reader->error = error.message();
      reader->code = static_cast<GIOErrorEnum>(error.get()->code);
      reader->done = true;
    } else if (n == 0) {
      reader->done = true;
    } else {
      reader->bytes.append(reinterpret_cast<const char*>(reader->buffer.data()), static_cast<std::size_t>(n));
      reader->start(reinterpret_cast<GInputStream*>(source));
    }
  }
  bool run_until_done() {
    return test::wait_until([this] {
      while (!done && g_main_context_iteration(nullptr, FALSE)) {
      }
      return done;
    });
  }
};

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(PipeStream, BytesWrittenFromAnotherThreadArriveInOrderThenTheEnd) {
  PipeStream pipe = make_pipe_stream(64 * 1024);
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += std::to_string(i) + (i % 7 ? "," : std::string(5000, 'x'));
  bool room = false;
  std::mutex m;
  std::condition_variable cv;
  std::thread writer([&] {
    std::size_t at = 0;
    pipe.writer->when_room([&] {
      std::lock_guard lock(m);
      room = true;
      cv.notify_all();
    });
    while (at < expected.size()) {
      const std::size_t n = std::min<std::size_t>(3000 + at % 20000, expected.size() - at);
      const Offer offer = pipe.writer->offer(bytes_of(expected.substr(at, n)));
      ASSERT_NE(offer, Offer::gone);
      if (offer == Offer::taken) {
        at += n;
      } else {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return room; });
        room = false;
      }
    }
    pipe.writer->finish();
  });
  ReadAll reader;
  reader.start(pipe.stream.get());
  EXPECT_TRUE(reader.run_until_done());
  writer.join();
  EXPECT_EQ(reader.error, "");
  EXPECT_EQ(reader.bytes.size(), expected.size());
  EXPECT_TRUE(reader.bytes == expected);
}

TEST(PipeStream, AFailureReachesTheReaderAfterWhatCameBefore) {
  for (bool waiting_first : {false, true}) {
    PipeStream pipe = make_pipe_stream();
    ReadAll reader;
    if (waiting_first) reader.start(pipe.stream.get());
    EXPECT_EQ(pipe.writer->offer(bytes_of("head")), Offer::taken);
    pipe.writer->fail("Mất kết nối QOV Helper: cut off");
    pipe.writer->finish();  // ignored: the first end counts
    EXPECT_EQ(pipe.writer->offer(bytes_of("more")), Offer::gone);
    if (!waiting_first) reader.start(pipe.stream.get());
    ASSERT_TRUE(reader.run_until_done());
    EXPECT_EQ(reader.bytes, "head");
    EXPECT_EQ(reader.error, "Mất kết nối QOV Helper: cut off");
  }
}

TEST(PipeStream, AFullStreamTakesNothingUntilTheReaderCatchesUp) {
  PipeStream pipe = make_pipe_stream(1000);
  int rooms = 0;
  pipe.writer->when_room([&] { ++rooms; });
  const std::string piece(600, 'a');
  EXPECT_EQ(pipe.writer->offer(bytes_of(piece)), Offer::taken);
  EXPECT_EQ(pipe.writer->offer(bytes_of(piece)), Offer::taken);  // under the limit before it: taken whole
  EXPECT_EQ(pipe.writer->offer(bytes_of(piece)), Offer::full);
  EXPECT_EQ(pipe.writer->offer(bytes_of(piece)), Offer::full);

  std::vector<char> buffer(400);
  EXPECT_EQ(g_input_stream_read(pipe.stream.get(), buffer.data(), buffer.size(), nullptr, nullptr), 400);
  EXPECT_EQ(rooms, 0) << "800 bytes still wait";
  EXPECT_EQ(g_input_stream_read(pipe.stream.get(), buffer.data(), buffer.size(), nullptr, nullptr), 400);
  EXPECT_EQ(rooms, 1) << "half the limit or less waits";
  EXPECT_EQ(pipe.writer->offer(bytes_of(piece)), Offer::taken);
}

TEST(PipeStream, AReaderThatGoesAwayStopsAPausedWriter) {
  for (bool close : {true, false}) {
    std::atomic<int> abandoned = 0;
    PipeStream pipe = make_pipe_stream(10, [&] { ++abandoned; });
    std::atomic<int> rooms = 0;
    pipe.writer->when_room([&] { ++rooms; });
    EXPECT_EQ(pipe.writer->offer(bytes_of("0123456789")), Offer::taken);
    EXPECT_EQ(pipe.writer->offer(bytes_of("x")), Offer::full);
    if (close) {
      EXPECT_TRUE(g_input_stream_close(pipe.stream.get(), nullptr, nullptr));
    } else {
      pipe.stream = nullptr;  // the last reference: WebKit dropped it unread
    }
    EXPECT_EQ(rooms.load(), 1) << "the paused writer must hear of it";
    EXPECT_EQ(abandoned.load(), 1) << "closed before the end: the page gave up";
    EXPECT_EQ(pipe.writer->offer(bytes_of("x")), Offer::gone);
  }
}

// Only a reader that leaves before the body's end has given up on it.
TEST(PipeStream, ClosingAfterTheEndIsNotGivingUp) {
  struct Case {
    const char* name;
    bool finish;
    bool fail;
    bool read_all;
  };
  for (const Case c : {Case{"finished and read", true, false, true}, Case{"finished, unread", true, false, false},
                       Case{"failed", false, true, false}}) {
    int abandoned = 0;
    PipeStream pipe = make_pipe_stream(kPipeStreamLimit, [&] { ++abandoned; });
    EXPECT_EQ(pipe.writer->offer(bytes_of("body")), Offer::taken);
    if (c.finish) pipe.writer->finish();
    if (c.fail) pipe.writer->fail("broken");
    if (c.read_all) {
      ReadAll reader;
      reader.start(pipe.stream.get());
      ASSERT_TRUE(reader.run_until_done()) << c.name;
    }
    EXPECT_TRUE(g_input_stream_close(pipe.stream.get(), nullptr, nullptr));
    pipe.stream = nullptr;
    EXPECT_EQ(abandoned, 0) << c.name;
  }
}

TEST(PipeStream, ACancelledReadEndsAtOnce) {
  PipeStream pipe = make_pipe_stream();
  auto cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  ReadAll reader;
  reader.cancellable = cancellable.get();
  reader.start(pipe.stream.get());
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(reader.done);
  g_cancellable_cancel(cancellable.get());
  ASSERT_TRUE(reader.run_until_done());
  EXPECT_EQ(reader.code, G_IO_ERROR_CANCELLED);
  // The writer may go on; nothing waits any more.
  EXPECT_EQ(pipe.writer->offer(bytes_of("late")), Offer::taken);
}

}  // namespace
}  // namespace qov::platform
