#pragma once
// A page call as the framework hands it to a command handler (the shell's
// dispatcher or a plug-in) once it has passed the per-call permission check.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/json_text.h"

namespace qov::platform {

class App;
using Bytes = std::vector<std::uint8_t>;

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
  // Rejects with a JSON value (in practice a string: the page's promise rejects with it).
  // Text that is not UTF-8 reaches the page with U+FFFD for its bad bytes.
  virtual void reject(nlohmann::json value) = 0;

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
  std::map<std::string, std::string> headers;
};

struct Call {
  std::shared_ptr<App> app;
  std::string command;  // as the page sent it, without the plug-in prefix for plug-in calls
  Message message;
  std::shared_ptr<Responder> responder;
};

}  // namespace qov::platform
