#include "helper/progress_event.h"

#include <nlohmann/json.hpp>

#include "app/app.h"

namespace qov::helper {

void emit_helper_progress(platform::App& app, std::string_view text) noexcept {
  try {
    app.events().emit(kProgressEvent, nlohmann::json(std::string(text)));
  } catch (...) {
    // An install goes on whether or not the page hears about it.
  }
}

}  // namespace qov::helper
