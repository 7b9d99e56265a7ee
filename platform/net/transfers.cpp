#include "net/transfers.h"

#include <pthread.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "net/curl_easy.h"

namespace qov::platform::http {
namespace {

// Exchanges beyond this wait inside curl until one ends.
constexpr long kMaxConnections = 256;

std::atomic<std::size_t> g_running{0};

class Exchange;

// The transfer thread: owns the multi handle and every running exchange.
class TransferThread {
 public:
  static TransferThread& instance() {
    // Never destroyed: the thread runs until the process ends.
    static TransferThread* thread = new TransferThread();
    return *thread;
  }

  void add(std::shared_ptr<Exchange> exchange) {
    {
      std::lock_guard lock(mutex_);
      to_add_.push_back(std::move(exchange));
    }
    curl_multi_wakeup(multi_);
  }
  void resume(std::weak_ptr<Exchange> exchange) {
    {
      std::lock_guard lock(mutex_);
      to_resume_.push_back(std::move(exchange));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  TransferThread() : multi_(curl_multi_init()) {
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxConnections);
    std::thread([this] {
      pthread_setname_np(pthread_self(), "qov-transfers");
      run();
    }).detach();
  }

  void run();
  void finish(CURL* easy, CURLcode code);

  CURLM* multi_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Exchange>> to_add_;
  std::vector<std::weak_ptr<Exchange>> to_resume_;
  // Only the transfer thread touches these.
  std::map<CURL*, std::shared_ptr<Exchange>> running_;
};

class Exchange final : public Transfer, public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(Request request, Bytes owned_body, TransferSinks sinks)
      : request_(std::move(request)), owned_body_(std::move(owned_body)), sinks_(std::move(sinks)) {
    if (!owned_body_.empty()) request_.body = owned_body_;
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

  void resume() override { TransferThread::instance().resume(weak_from_this()); }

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
  std::optional<ErrorKind> stopped_;  // why a callback ended the exchange
};

void TransferThread::run() {
  for (;;) {
    std::vector<std::shared_ptr<Exchange>> adding;
    std::vector<std::weak_ptr<Exchange>> resuming;
    {
      std::lock_guard lock(mutex_);
      adding.swap(to_add_);
      resuming.swap(to_resume_);
    }
    for (auto& exchange : adding) {
      CURL* easy = exchange->easy();
      if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        exchange->end(CURLE_OUT_OF_MEMORY);
        g_running.fetch_sub(1);
        continue;
      }
      running_.emplace(easy, std::move(exchange));
    }
    for (auto& weak : resuming) {
      // An exchange that ended meanwhile is gone from running_; its handle may be
      // freed, so only a running one is touched.
      auto exchange = weak.lock();
      if (exchange && running_.contains(exchange->easy())) curl_easy_pause(exchange->easy(), CURLPAUSE_CONT);
    }
    int still_running = 0;
    curl_multi_perform(multi_, &still_running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
    }
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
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
