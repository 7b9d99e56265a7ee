#pragma once
// A page call as the framework hands it to a command handler (the shell's
// dispatcher or a plug-in) once it has passed the per-call permission check.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/bytes.h"
#include "ipc/call_headers.h"
#include "ipc/json_text.h"

namespace qov::platform {

class App;

// The writing side of an answer body that the page receives while it is written.
// Every member may be called from any thread and returns at once.
class BodyWriter {
 public:
  enum class Offer {
    taken,  // the whole piece is the writer's now
    full,   // nothing taken: enough waits for the page; `when_room` is called once it has read most of it
    gone,   // nobody reads any more: stop writing
  };
  virtual ~BodyWriter() = default;
  virtual Offer offer(std::span<const std::uint8_t> piece) = 0;
  // Called (on the reader's thread) after a `full` offer once there is room again,
  // or when the reader goes away. Set it before the first offer.
  virtual void when_room(std::function<void()> callback) = 0;
  // The body is complete.
  virtual void finish() = 0;
  // The body cannot be completed: the page's reading of it fails with this message.
  virtual void fail(std::string message) = 0;
};

// Answers one page call exactly once, from any thread. The first answer wins;
// later ones are ignored. A responder dropped without an answer rejects the call
// with "the command dropped its call without an answer", so that a page never waits
// forever.
class Responder {
 public:
  virtual ~Responder() = default;
  // Resolves with a JSON text (already serialized).
  virtual void resolve_json(std::string json_text) = 0;
  // Resolves with raw bytes (the page receives an ArrayBuffer).
  virtual void resolve_bytes(Bytes body) = 0;
  // Resolves with raw bytes that the returned writer delivers as they come, so that
  // a large answer is never held whole. `length`: the body's size when known in
  // advance (the writer must then deliver exactly that many bytes). A failure
  // written after the first bytes fails the page's call. This default collects the
  // bytes and resolves with them at the end (or rejects with the failure); the
  // responder must outlive the writer.
  virtual std::shared_ptr<BodyWriter> resolve_stream(std::optional<std::uint64_t> length);
  // Rejects with a JSON value (in practice a string: the page's promise rejects with it).
  // Text that is not UTF-8 reaches the page with U+FFFD for its bad bytes.
  virtual void reject(nlohmann::json value) = 0;
  // Calls `gone` once when the page that made the call stops waiting for it before
  // it has the whole answer: the call aborted, the page reloaded or navigated away,
  // its web view destroyed, a streamed answer's reading given up. At once when that
  // has happened already. Work that runs on for the call stops there. From any
  // thread; `gone` runs on any thread and must not block. This default never calls
  // it: a caller that is not a page never goes away.
  virtual void when_gone(std::function<void()> gone) { (void)gone; }

  void resolve(const nlohmann::json& value) { resolve_json(json_text(value)); }
  void reject_text(std::string text) { reject(nlohmann::json(std::move(text))); }
  // Resolves with null, or rejects with the error text.
  void settle(std::expected<void, std::string> done) {
    if (done) {
      resolve_json("null");
    } else {
      reject_text(std::move(done.error()));
    }
  }
  // Resolves with the value, or rejects with the error text.
  void settle(std::expected<nlohmann::json, std::string> answer) {
    if (answer) {
      resolve(*answer);
    } else {
      reject_text(std::move(answer.error()));
    }
  }
};

// The call's arguments: a JSON object of named arguments, or raw bytes.
using Payload = std::variant<nlohmann::json, Bytes>;

struct Message {
  std::string webview_label;
  Payload payload;
  // The request's headers, names in lower case (the page's own headers included).
  CallHeaders headers;
};

struct Call {
  std::shared_ptr<App> app;
  std::string command;  // as the page sent it, without the plug-in prefix for plug-in calls
  Message message;
  std::shared_ptr<Responder> responder;
};

}  // namespace qov::platform
