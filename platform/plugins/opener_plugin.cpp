#include "plugins/opener_plugin.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/runtime.h"
#include "desktop/os_error.h"
#include "ipc/command_args.h"
#include "plugins/file_manager.h"
#include "plugins/opener.h"
#include "plugins/opener_scope.h"
#include "url.h"

namespace qov::platform {

bool OpenerPlugin::handle(Call& call) {
  if (call.command == "open_url") return open_url(call), true;
  if (call.command == "reveal_item_in_dir") return reveal_item_in_dir(call), true;
  return false;
}

void OpenerPlugin::open_url(Call& call) {
  auto& responder = *call.responder;
  auto text = read_string_arg(call.message.payload, "open_url", "url");
  if (!text) return responder.reject_text(text.error());
  auto with = read_optional_string_arg(call.message.payload, "open_url", "with");
  if (!with) return responder.reject_text(with.error());
  // Only the desktop's default handler for the URL's scheme is used.
  if (*with && !(*with)->empty()) {
    return responder.reject_text("opening with a named program is not allowed: " + **with);
  }
  const auto parsed = url::parse(*text);
  if (!parsed || !opener_scope_allows(*parsed)) {
    return responder.reject_text("Not allowed to open url " + *text +
                                 ": only mailto:, tel:, http:// and https:// URLs are opened");
  }
  // What is handed on is the parsed URL's serialization, never the page's text.
  runtime::post_blocking([href = parsed->href(), responder = call.responder] {
    auto opened = open_url_with_system(href);
    if (opened) responder->resolve(nullptr);
    else responder->reject_text("failed to open " + href + ": " + opened.error());
  });
}

void OpenerPlugin::reveal_item_in_dir(Call& call) {
  auto path = read_string_arg(call.message.payload, "reveal_item_in_dir", "path");
  if (!path) return call.responder->reject_text(path.error());
  if (path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) {
    return call.responder->reject_text("the path to show must be absolute: " + *path);
  }
  runtime::post_blocking([path = std::move(*path), responder = call.responder] {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return responder->reject_text("cannot show " + path + ": " + os_error_text(errno));
    }
    auto shown = reveal_in_file_manager(path);
    if (shown) responder->resolve(nullptr);
    else responder->reject_text(shown.error());
  });
}

}  // namespace qov::platform
