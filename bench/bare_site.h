#pragma once
// The baseline's own URI scheme: what a bare WebKitGTK program needs to serve one
// page and answer the page's POSTs, and nothing more. GET requests get the page;
// a POST to "/echo" gets its own body back as JSON; GET "/blob?n=N" gets N bytes of
// the pattern i % 251 from memory, with its length ("&nolength=1": without), the
// ceiling of any answer given through the engine's custom schemes. Answered on
// the main thread.

#include <webkit2/webkit2.h>

#include <string>

namespace qov::bench {

inline constexpr const char* kBareScheme = "bench";
inline constexpr const char* kBarePageUrl = "bench://localhost/index.html";
inline constexpr const char* kBareEchoUrl = "bench://localhost/echo";
inline constexpr const char* kCrossScheme = "bench-echo";
inline constexpr const char* kCrossEchoUrl = "bench-echo://localhost/echo";

// Registers the scheme on `context` (secure and CORS-enabled, like the shell's).
void register_bare_site(WebKitWebContext* context, std::string page_html);

// Registers the cross-origin echo scheme on `context` (secure and CORS-enabled).
void register_cross_echo(WebKitWebContext* context);

// A 1280x820 window whose web view, on a context of its own with both schemes,
// shows `page_html` at kBarePageUrl; the window lives until the program ends.
WebKitWebView* open_bare_page(std::string page_html);

}  // namespace qov::bench
