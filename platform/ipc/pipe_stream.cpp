#include "ipc/pipe_stream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qov::platform {
namespace {

// A read waiting for bytes. Owns one reference of its task.
struct PendingRead {
  GTask* task = nullptr;
  std::uint8_t* buffer = nullptr;
  std::size_t count = 0;
  GCancellable* cancellable = nullptr;  // borrowed: the task holds it
  gulong cancel_handler = 0;
};

class PipeState final : public BodyWriter, public std::enable_shared_from_this<PipeState> {
 public:
  PipeState(std::size_t limit, std::function<void()> abandoned) : limit_(limit), abandoned_(std::move(abandoned)) {}

  Offer offer(std::span<const std::uint8_t> piece) override {
    std::optional<PendingRead> read;
    std::size_t given = 0;
    {
      std::lock_guard lock(mutex_);
      if (gone_ || ended()) return Offer::gone;
      if (buffered_ >= limit_) {
        wants_room_ = true;
        return Offer::full;
      }
      if (pending_ && buffered_ == 0) {
        // Straight into the waiting reader's buffer.
        given = std::min(pending_->count, piece.size());
        std::memcpy(pending_->buffer, piece.data(), given);
        piece = piece.subspan(given);
        read = std::exchange(pending_, std::nullopt);
      }
      if (!piece.empty()) {
        chunks_.emplace_back(piece.begin(), piece.end());
        buffered_ += piece.size();
      }
    }
    readable_.notify_all();
    if (read) complete(*read, static_cast<gssize>(given));
    return Offer::taken;
  }

  void when_room(std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    room_ = std::move(callback);
  }

  void finish() override { end(std::nullopt); }
  void fail(std::string message) override { end(std::move(message)); }

  // The reader's side, on the thread that reads (WebKit: the main thread).
  void read_async(GInputStream* stream, void* buffer, std::size_t count, int priority, GCancellable* cancellable,
                  GAsyncReadyCallback callback, gpointer user_data) {
    GTask* task = g_task_new(stream, cancellable, callback, user_data);
    g_task_set_priority(task, priority);
    PendingRead read{task, static_cast<std::uint8_t*>(buffer), count, cancellable, 0};
    std::function<void()> room;
    gssize n = -1;
    std::optional<std::string> error;
    {
      std::lock_guard lock(mutex_);
      if (g_cancellable_is_cancelled(cancellable)) {
        n = -2;
      } else if (buffered_ > 0) {
        n = static_cast<gssize>(take(read.buffer, count, room));
      } else if (error_) {
        error = *error_;
      } else if (finished_ || gone_) {
        n = 0;
      } else {
        pending_ = read;
      }
    }
    if (room) room();
    if (error) return complete_error(read, G_IO_ERROR_FAILED, *error);
    if (n == -2) return complete_error(read, G_IO_ERROR_CANCELLED, "the read was cancelled");
    if (n >= 0) return complete(read, n);
    if (cancellable) watch_cancel(task, cancellable);
  }

  gssize read_blocking(void* buffer, std::size_t count, GCancellable* cancellable, GError** error) {
    std::function<void()> room;
    gssize n = 0;
    {
      std::unique_lock lock(mutex_);
      while (buffered_ == 0 && !error_ && !finished_ && !gone_) {
        if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
        readable_.wait_for(lock, std::chrono::milliseconds(200));
      }
      if (buffered_ == 0 && error_) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, error_->c_str());
        return -1;
      }
      n = static_cast<gssize>(take(static_cast<std::uint8_t*>(buffer), count, room));
    }
    if (room) room();
    return n;
  }

  // The reader has gone: drop what waits and tell a paused writer to stop.
  void close_reader() {
    std::function<void()> room;
    std::function<void()> abandoned;
    std::optional<PendingRead> read;
    {
      std::lock_guard lock(mutex_);
      if (!gone_ && !ended()) abandoned = std::move(abandoned_);
      gone_ = true;
      chunks_.clear();
      buffered_ = 0;
      offset_ = 0;
      read = std::exchange(pending_, std::nullopt);
      room = std::exchange(room_, nullptr);
    }
    if (read) complete_error(*read, G_IO_ERROR_CLOSED, "the stream was closed");
    if (abandoned) abandoned();
    if (room) room();
  }

 private:
  bool ended() const { return finished_ || error_.has_value(); }

  // Copies up to `count` waiting bytes out; sets `room` when a full writer may go on.
  std::size_t take(std::uint8_t* out, std::size_t count, std::function<void()>& room) {
    std::size_t n = 0;
    while (n < count && !chunks_.empty()) {
      auto& chunk = chunks_.front();
      const std::size_t step = std::min(count - n, chunk.size() - offset_);
      std::memcpy(out + n, chunk.data() + offset_, step);
      n += step;
      offset_ += step;
      if (offset_ == chunk.size()) {
        chunks_.pop_front();
        offset_ = 0;
      }
    }
    buffered_ -= n;
    if (wants_room_ && buffered_ <= limit_ / 2) {
      wants_room_ = false;
      room = room_;
    }
    return n;
  }

  void end(std::optional<std::string> failure) {
    std::optional<PendingRead> read;
    {
      std::lock_guard lock(mutex_);
      if (ended()) return;
      if (failure) {
        error_ = std::move(failure);
      } else {
        finished_ = true;
      }
      // A waiting read means nothing is buffered: it sees the end now.
      read = std::exchange(pending_, std::nullopt);
    }
    readable_.notify_all();
    if (!read) return;
    if (error_) return complete_error(*read, G_IO_ERROR_FAILED, *error_);
    complete(*read, 0);
  }

  // Only a read that waits needs to hear of a cancel (most reads find bytes at once).
  // The handler holds the state weakly: it may outlive the stream.
  void watch_cancel(GTask* task, GCancellable* cancellable) {
    // Already cancelled: the handler runs now, ends the read and 0 comes back.
    gulong handler = g_cancellable_connect(
        cancellable, reinterpret_cast<GCallback>(&PipeState::on_cancelled),
        new std::weak_ptr<PipeState>(weak_from_this()),
        [](gpointer weak) { delete static_cast<std::weak_ptr<PipeState>*>(weak); });
    {
      std::lock_guard lock(mutex_);
      // Only this read can be pending: the next one starts after its callback.
      if (pending_ && pending_->task == task) handler = std::exchange(pending_->cancel_handler, handler);
    }
    // The read ended before the handler was recorded: it is not needed.
    if (handler) g_cancellable_disconnect(cancellable, handler);
  }

  static void on_cancelled(GCancellable* cancellable, gpointer weak) {
    if (auto self = static_cast<std::weak_ptr<PipeState>*>(weak)->lock()) self->cancel_pending(cancellable);
  }

  void cancel_pending(GCancellable* cancellable) {
    std::optional<PendingRead> read;
    {
      std::lock_guard lock(mutex_);
      if (!pending_ || pending_->cancellable != cancellable) return;
      read = std::exchange(pending_, std::nullopt);
    }
    // Runs inside the cancellable's own handler, which may not disconnect itself; it
    // stays until the cancellable goes.
    read->cancel_handler = 0;
    complete_error(*read, G_IO_ERROR_CANCELLED, "the read was cancelled");
  }

  static void release(PendingRead& read) {
    if (read.cancel_handler) g_cancellable_disconnect(read.cancellable, read.cancel_handler);
  }
  static void complete(PendingRead& read, gssize n) {
    release(read);
    g_task_return_int(read.task, n);
    g_object_unref(read.task);
  }
  static void complete_error(PendingRead& read, GIOErrorEnum code, const std::string& message) {
    release(read);
    g_task_return_new_error(read.task, G_IO_ERROR, code, "%s", message.c_str());
    g_object_unref(read.task);
  }

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable readable_;
  std::deque<std::vector<std::uint8_t>> chunks_;
  std::size_t offset_ = 0;    // into chunks_.front()
  std::size_t buffered_ = 0;  // bytes waiting in chunks_
  bool finished_ = false;
  std::optional<std::string> error_;
  bool gone_ = false;
  bool wants_room_ = false;
  std::function<void()> room_;
  std::function<void()> abandoned_;
  std::optional<PendingRead> pending_;
};

// The GObject: an input stream whose reads go to its state.
struct QovPipeStream {
  GInputStream parent;
  std::shared_ptr<PipeState>* state;  // owned
};
struct QovPipeStreamClass {
  GInputStreamClass parent_class;
};

GObjectClass* g_parent_class = nullptr;

PipeState& state_of(GInputStream* stream) { return **reinterpret_cast<QovPipeStream*>(stream)->state; }

gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  return state_of(stream).read_blocking(buffer, count, cancellable, error);
}

void read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer user_data) {
  state_of(stream).read_async(stream, buffer, count, priority, cancellable, callback, user_data);
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(reinterpret_cast<GTask*>(result), error);
}

gboolean close_fn(GInputStream* stream, GCancellable*, GError**) {
  state_of(stream).close_reader();
  return TRUE;
}

// Closing never waits, so it needs no thread.
void close_async(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                 gpointer user_data) {
  state_of(stream).close_reader();
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  g_task_return_boolean(task, TRUE);
  g_object_unref(task);
}

gboolean close_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(reinterpret_cast<GTask*>(result), error);
}

void finalize(GObject* object) {
  auto* self = reinterpret_cast<QovPipeStream*>(object);
  if (self->state) {
    (*self->state)->close_reader();
    delete self->state;
    self->state = nullptr;
  }
  g_parent_class->finalize(object);
}

void class_init(gpointer klass, gpointer) {
  g_parent_class = static_cast<GObjectClass*>(g_type_class_peek_parent(klass));
  static_cast<GObjectClass*>(klass)->finalize = &finalize;
  auto* input = static_cast<GInputStreamClass*>(klass);
  input->read_fn = &read_fn;
  input->read_async = &read_async;
  input->read_finish = &read_finish;
  input->close_fn = &close_fn;
  input->close_async = &close_async;
  input->close_finish = &close_finish;
}

void instance_init(GTypeInstance* instance, gpointer) { reinterpret_cast<QovPipeStream*>(instance)->state = nullptr; }

GType pipe_stream_type() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_INPUT_STREAM, "QovPipeStream", sizeof(QovPipeStreamClass), &class_init, sizeof(QovPipeStream),
      &instance_init, GTypeFlags{});
  return type;
}

}  // namespace

PipeStream make_pipe_stream(std::size_t limit, std::function<void()> abandoned) {
  auto state = std::make_shared<PipeState>(limit, std::move(abandoned));
  auto* object = static_cast<QovPipeStream*>(g_object_new(pipe_stream_type(), nullptr));
  object->state = new std::shared_ptr<PipeState>(state);
  return PipeStream{GObjectPtr<GInputStream>::adopt(reinterpret_cast<GInputStream*>(object)), std::move(state)};
}

}  // namespace qov::platform
