#pragma once
// D-Bus calls from tests: connections to a test's bus, and calls whose answer may
// need this thread's own main loop (when the callee is served on it).

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/gobject_ptr.h"
#include "waiting.h"

namespace qov::test {

// A new connection to the message bus at address; empty when it cannot be had.
platform::GObjectPtr<GDBusConnection> connect_to_bus(const std::string& address);

bool name_has_owner(GDBusConnection* connection, const std::string& name);

// Runs this thread's default main context until done() holds or the timeout
// passes; the last look decides.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitLimit);

// A method call that runs this thread's default main context while it waits, so
// that objects served on this thread can answer it. Null on an error or when no
// answer came within the timeout. Takes a floating args.
platform::VariantPtr call_and_wait(GDBusConnection* connection, const std::string& destination,
                                   const std::string& path, const char* interface,
                                   const char* method, GVariant* args,
                                   const GVariantType* reply_type,
                                   std::chrono::milliseconds timeout = kWaitLimit);

}  // namespace qov::test
