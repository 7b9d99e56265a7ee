#include "net/transfers.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "net/curl_easy.h"

namespace qov::platform::http {
namespace {

using Clock = std::chrono::steady_clock;

// How long the transfer thread sleeps at most when nothing happens.
constexpr std::chrono::milliseconds kIdleWait{1000};

std::atomic<std::size_t> g_running{0};

class Exchange;

// The transfer thread: owns the multi handle, every running exchange and the ones
// waiting for a connection. libcurl's own queue is not used: its waiting handles
// have no time limit.
class TransferThread {
 public:
  static TransferThread& instance() {
    // Never destroyed: the thread runs until the process ends.
    static TransferThread* thread = new TransferThread();
    return *thread;
  }

  void add(std::shared_ptr<Exchange> exchange) { post(to_add_, std::move(exchange)); }
  void resume(std::weak_ptr<Exchange> exchange) { post(to_resume_, std::move(exchange)); }
  void cancel(std::weak_ptr<Exchange> exchange) { post(to_cancel_, std::move(exchange)); }

 private:
  // Exchanges waiting for a connection, by ticket: in order of arrival.
  using Queue = std::map<std::uint64_t, std::shared_ptr<Exchange>>;

  TransferThread() : multi_(curl_multi_init()) {
    std::thread([this] {
      pthread_setname_np(pthread_self(), "qov-transfers");
      run();
    }).detach();
  }

  template <class Item>
  void post(std::vector<Item>& list, Item item) {
    {
      std::lock_guard lock(mutex_);
      list.push_back(std::move(item));
    }
    curl_multi_wakeup(multi_);
  }

  void run();
  void take_posted();
  void enqueue(std::shared_ptr<Exchange> exchange);
  void admit_waiting();
  void expire_waiting();
  // Takes a waiting exchange out of the queue and its deadlines.
  std::shared_ptr<Exchange> take_waiting(Queue::iterator it);
  void resume_running(const std::shared_ptr<Exchange>& exchange);
  void cancel_one(const std::shared_ptr<Exchange>& exchange);
  void finish(CURL* easy, CURLcode code);
  // Ends an exchange that never got a connection.
  void end_waiting(std::shared_ptr<Exchange> exchange, CURLcode code);
  int poll_wait_ms() const;

  CURLM* multi_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Exchange>> to_add_;
  std::vector<std::weak_ptr<Exchange>> to_resume_;
  std::vector<std::weak_ptr<Exchange>> to_cancel_;
  // Only the transfer thread touches these.
  std::map<CURL*, std::shared_ptr<Exchange>> running_;
  std::uint64_t next_ticket_ = 0;
  Queue waiting_;                                                     // by arrival
  std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines_;  // of waiting_
};

class Exchange final : public Transfer, public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(Request request, Bytes owned_body, TransferSinks sinks)
      : request_(std::move(request)), owned_body_(std::move(owned_body)), sinks_(std::move(sinks)) {
    if (!owned_body_.empty()) request_.body = owned_body_;
    if (request_.timeout.count() > 0) deadline_ = Clock::now() + request_.timeout;
  }

  // Sets up the handle; false (with `done` called) when the request is unusable.
  bool prepare() {
    auto prepared = detail::prepare_easy(request_);
    if (!prepared) {
      if (sinks_.done) sinks_.done(std::unexpected(std::move(prepared.error())));
      return false;
    }
    prepared_ = std::move(*prepared);
    CURL* e = easy();
    // Each exchange has a connection of its own, as with a client per exchange.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    return true;
  }

  CURL* easy() const { return prepared_.easy.get(); }

  // Its place among the exchanges waiting for a connection; transfer thread only.
  std::optional<std::uint64_t> ticket;

  void resume() override { TransferThread::instance().resume(weak_from_this()); }
  void cancel() override { TransferThread::instance().cancel(weak_from_this()); }

  // When its time runs out, counted from the start; max() without a limit.
  Clock::time_point deadline() const { return deadline_.value_or(Clock::time_point::max()); }

  // Gives a connection's exchange what is left of its time; false when none is.
  bool take_remaining_time(Clock::time_point now) {
    if (!deadline_) return true;
    if (now >= *deadline_) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - now);
    curl_easy_setopt(easy(), CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
    return true;
  }

  // Set before ending an exchange that the caller stopped.
  void mark_aborted() { stopped_ = ErrorKind::Aborted; }

  // The time ran out before a connection came free.
  void end_waited_too_long() noexcept {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(request_.timeout).count();
    end_with(Error{ErrorKind::Timeout, "timed out after " + std::to_string(waited) +
                                           " milliseconds waiting for a free connection (all " +
                                           std::to_string(kMaxTransferConnections) + " in use)"});
  }

  void end(CURLcode code) noexcept {
    try {
      report(code);
    } catch (...) {
      // The receiver failed to take its answer; nothing is left to tell.
    }
    // The receiver's captures (a call's answer, say) go now, not with the handle.
    sinks_ = {};
  }

 private:
  void end_with(Error error) noexcept {
    try {
      if (sinks_.done) sinks_.done(std::unexpected(std::move(error)));
    } catch (...) {
    }
    sinks_ = {};
  }

  void report(CURLcode code) {
    if (!sinks_.done) return;
    if (code == CURLE_OK) {
      send_head();
      sinks_.done(std::move(reader_.response()));
    } else if (stopped_ == ErrorKind::TooLarge) {
      sinks_.done(std::unexpected(Error{ErrorKind::TooLarge, "the response body is larger than allowed"}));
    } else if (stopped_ == ErrorKind::Aborted) {
      sinks_.done(std::unexpected(Error{ErrorKind::Aborted, "the receiver stopped the transfer"}));
    } else {
      sinks_.done(std::unexpected(detail::curl_error(code, prepared_.error.get())));
    }
  }

  // False when the receiver refused the head.
  bool send_head() {
    if (head_sent_) return true;
    head_sent_ = true;
    reader_.take_status(easy());
    if (sinks_.head && !sinks_.head(reader_.response())) {
      stopped_ = ErrorKind::Aborted;
      return false;
    }
    return true;
  }

  // Exceptions never cross curl's frames: a receiver that throws ends its exchange.
  static size_t on_header(char* data, size_t size, size_t count, void* self) noexcept {
    auto* exchange = static_cast<Exchange*>(self);
    try {
      if (exchange->reader_.line(exchange->easy(), std::string_view(data, size * count)) && !exchange->send_head()) {
        return 0;
      }
    } catch (...) {
      exchange->stopped_ = ErrorKind::Aborted;
      return 0;
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) noexcept {
    auto* exchange = static_cast<Exchange*>(self);
    try {
      return exchange->body_piece(data, size * count);
    } catch (...) {
      exchange->stopped_ = ErrorKind::Aborted;
      return 0;
    }
  }

  size_t body_piece(char* data, std::size_t n) {
    Exchange* exchange = this;
    if (!exchange->send_head()) return 0;
    if (n > exchange->request_.max_body - exchange->received_) {
      exchange->stopped_ = ErrorKind::TooLarge;
      return 0;
    }
    const std::span piece(reinterpret_cast<const std::uint8_t*>(data), n);
    switch (exchange->sinks_.body ? exchange->sinks_.body(piece) : Intake::taken) {
      case Intake::taken:
        exchange->received_ += n;
        return n;
      case Intake::pause:
        return CURL_WRITEFUNC_PAUSE;
      case Intake::abort:
        break;
    }
    exchange->stopped_ = ErrorKind::Aborted;
    return 0;
  }

  Request request_;
  Bytes owned_body_;  // what request_.body may point into
  TransferSinks sinks_;
  detail::PreparedEasy prepared_;
  detail::HeadReader reader_;
  bool head_sent_ = false;
  std::size_t received_ = 0;
  std::optional<ErrorKind> stopped_;  // why a callback or the caller ended the exchange
  std::optional<Clock::time_point> deadline_;
};

void TransferThread::run() {
  for (;;) {
    take_posted();
    expire_waiting();
    admit_waiting();
    int still_running = 0;
    curl_multi_perform(multi_, &still_running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
    }
    admit_waiting();
    curl_multi_poll(multi_, nullptr, 0, poll_wait_ms(), nullptr);
  }
}

void TransferThread::take_posted() {
  std::vector<std::shared_ptr<Exchange>> adding;
  std::vector<std::weak_ptr<Exchange>> resuming;
  std::vector<std::weak_ptr<Exchange>> cancelling;
  {
    std::lock_guard lock(mutex_);
    adding.swap(to_add_);
    resuming.swap(to_resume_);
    cancelling.swap(to_cancel_);
  }
  for (auto& exchange : adding) enqueue(std::move(exchange));
  // An exchange that ended meanwhile is gone from running_ and waiting_; its handle
  // may be freed, so only one still held is touched.
  for (auto& weak : cancelling) {
    if (auto exchange = weak.lock()) cancel_one(exchange);
  }
  for (auto& weak : resuming) {
    if (auto exchange = weak.lock()) resume_running(exchange);
  }
}

void TransferThread::enqueue(std::shared_ptr<Exchange> exchange) {
  const std::uint64_t ticket = next_ticket_++;
  exchange->ticket = ticket;
  deadlines_.emplace(exchange->deadline(), ticket);
  waiting_.emplace(ticket, std::move(exchange));
}

std::shared_ptr<Exchange> TransferThread::take_waiting(Queue::iterator it) {
  std::shared_ptr<Exchange> exchange = std::move(it->second);
  deadlines_.erase({exchange->deadline(), it->first});
  waiting_.erase(it);
  exchange->ticket.reset();
  return exchange;
}

void TransferThread::admit_waiting() {
  const auto now = Clock::now();
  while (running_.size() < kMaxTransferConnections && !waiting_.empty()) {
    std::shared_ptr<Exchange> exchange = take_waiting(waiting_.begin());
    if (!exchange->take_remaining_time(now)) {
      end_waiting(std::move(exchange), CURLE_OPERATION_TIMEDOUT);
      continue;
    }
    CURL* easy = exchange->easy();
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      end_waiting(std::move(exchange), CURLE_OUT_OF_MEMORY);
      continue;
    }
    running_.emplace(easy, std::move(exchange));
  }
}

void TransferThread::expire_waiting() {
  const auto now = Clock::now();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    end_waiting(take_waiting(waiting_.find(deadlines_.begin()->second)), CURLE_OPERATION_TIMEDOUT);
  }
}

void TransferThread::resume_running(const std::shared_ptr<Exchange>& exchange) {
  CURL* easy = exchange->easy();
  if (!running_.contains(easy)) return;  // still waiting: it cannot have paused
  // The held piece is offered again inside this call; a receiver that is gone by
  // now refuses it, and curl then drops the piece and reports the failure here,
  // not later: the exchange ends now.
  const CURLcode code = curl_easy_pause(easy, CURLPAUSE_CONT);
  if (code != CURLE_OK) finish(easy, code);
}

void TransferThread::cancel_one(const std::shared_ptr<Exchange>& exchange) {
  exchange->mark_aborted();
  if (exchange->ticket) {
    if (auto it = waiting_.find(*exchange->ticket); it != waiting_.end()) {
      end_waiting(take_waiting(it), CURLE_ABORTED_BY_CALLBACK);
    }
    return;
  }
  // Taking the handle out closes its connection (none is ever reused).
  finish(exchange->easy(), CURLE_ABORTED_BY_CALLBACK);
}

void TransferThread::end_waiting(std::shared_ptr<Exchange> exchange, CURLcode code) {
  if (code == CURLE_OPERATION_TIMEDOUT) {
    exchange->end_waited_too_long();
  } else {
    exchange->end(code);
  }
  g_running.fetch_sub(1);
}

void TransferThread::finish(CURL* easy, CURLcode code) {
  auto it = running_.find(easy);
  if (it == running_.end()) return;
  std::shared_ptr<Exchange> exchange = std::move(it->second);
  running_.erase(it);
  curl_multi_remove_handle(multi_, easy);
  exchange->end(code);
  g_running.fetch_sub(1);
}

int TransferThread::poll_wait_ms() const {
  if (deadlines_.empty()) return static_cast<int>(kIdleWait.count());
  const auto until = std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(until.count(), 0, kIdleWait.count()));
}

}  // namespace

std::shared_ptr<Transfer> start_transfer(Request request, Bytes owned_body, TransferSinks sinks) {
  auto exchange = std::make_shared<Exchange>(std::move(request), std::move(owned_body), std::move(sinks));
  if (!exchange->prepare()) return exchange;
  g_running.fetch_add(1);
  TransferThread::instance().add(exchange);
  return exchange;
}

std::size_t running_transfers() { return g_running.load(); }

}  // namespace qov::platform::http
