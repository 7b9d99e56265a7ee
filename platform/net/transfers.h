#pragma once
// HTTP exchanges that run side by side on one thread of their own, on libcurl's
// multi interface: a wait of minutes takes neither a pool thread nor a thread of
// its own, and a receiver that cannot keep up pauses its exchange instead of
// making the client buffer the answer. Used for forwarding page requests.
//
// At most kMaxTransferConnections exchanges hold a connection at once; the rest wait
// in order for one to come free. The request's time limit counts from the start,
// waiting included.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>

#include "core/bytes.h"
#include "net/http_client.h"

namespace qov::platform::http {

// What the receiver does with one piece of the body.
enum class Intake { taken, pause, abort };

// The receiver's side of one exchange. Every callback runs on the transfer thread
// and must not block.
struct TransferSinks {
  // Once, when the final answer's head is complete. False aborts the exchange.
  std::function<bool(const Response&)> head;
  // Each piece of the body. `pause` keeps the piece: it is offered again after
  // Transfer::resume(). `abort` ends the exchange (it ends with ErrorKind::Aborted).
  std::function<Intake(std::span<const std::uint8_t>)> body;
  // Once, at the end: the answer's head (as given to `head`, or an empty one) or why the exchange
  // failed. Time limit and max_body apply as for perform(); an exchange whose time ran
  // out while it waited for a connection fails with Timeout.
  std::function<void(std::expected<Response, Error>)> done;
};

// One running exchange.
class Transfer {
 public:
  virtual ~Transfer() = default;
  // Lets a paused exchange go on; from any thread. An exchange whose receiver
  // refuses the piece it was holding ends as aborted.
  virtual void resume() = 0;
  // Ends the exchange soon, waiting or running, paused or not: its connection is
  // closed, the receiver gets nothing more but `done` with ErrorKind::Aborted.
  // From any thread; nothing happens once it has ended.
  virtual void cancel() = 0;
};

inline constexpr std::size_t kMaxTransferConnections = 256;

// Starts the exchange and returns at once. A non-empty `owned_body` is the body
// sent (kept until the end); otherwise the request's own body must stay alive
// until `done` has been called. A request that cannot be set up calls `done` with
// the failure before this returns, on the calling thread.
std::shared_ptr<Transfer> start_transfer(Request request, Bytes owned_body, TransferSinks sinks);

// Exchanges running or waiting on the transfer thread now.
std::size_t running_transfers();

}  // namespace qov::platform::http
