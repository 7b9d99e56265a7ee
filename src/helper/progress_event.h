#pragma once
// The "helper-progress" event: one line of an install, or its final verdict, sent
// to every web view as a JSON string.

#include <string_view>

namespace qov::platform {
class App;
}

namespace qov::helper {

inline constexpr std::string_view kProgressEvent = "helper-progress";

// Sends one event; never fails (an error of the event system is dropped).
void emit_helper_progress(platform::App& app, std::string_view text) noexcept;

}  // namespace qov::helper
