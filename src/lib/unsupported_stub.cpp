#include "lib/unsupported_stub.h"

#include <utility>

namespace qov::shell {

std::string unsupported_error() { return "unsupported"; }

std::expected<void, std::string> unsupported_stub(std::shared_ptr<platform::App> app, std::string reason) {
  // Released unused: there is nothing to verify with.
  app.reset();
  reason.clear();
  return std::unexpected(unsupported_error());
}

}  // namespace qov::shell
