#pragma once
// The user-verification step of this platform: a desktop has no fingerprint or
// face check, so the step always fails with "unsupported". Run on the blocking pool
// by "bio_auth" and by "dl_take".

#include <expected>
#include <memory>
#include <string>

namespace qov::platform {
class App;
}

namespace qov::shell {

std::string unsupported_error();

std::expected<void, std::string> unsupported_stub(std::shared_ptr<platform::App> app, std::string reason);

}  // namespace qov::shell
