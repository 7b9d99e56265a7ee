// The page command "helper_status". Never rejects: a probe that finds nothing, or
// fails as a task, reports no running companion.

#include "helper/helper_status.h"

#include <mutex>

#include "app/app.h"
#include "helper/older_product.h"
#include "helper/process_control.h"
#include "helper/unicode_text.h"
#include "helper/commands.h"

namespace qov::helper {

std::optional<HealthAnswer> helper_status_probe() { return probe_helper(); }

nlohmann::json helper_status_object(const platform::App& app, const std::optional<HealthAnswer>& running) {
  using nlohmann::json;
  // Keys are kept in byte order, so the object is written in the order of its
  // members' names; they are read in this order.
  json status = json::object();
  if (running) {
    const auto version = running->health.find("version");
    status["running"] = json{{"port", running->port}, {"version", version != running->health.end() ? *version : json()}};
  } else {
    status["running"] = nullptr;
  }
  {
    HelperProc& proc = helper_proc_state(app);
    std::lock_guard guard(proc.lock);
    status["managed"] = proc.child.has_value();
  }
  status["installed"] = helper_installed(app);
  status["installing"] = helper_installing.load();
  status["legacy"] = legacy_helper_present();
  const auto node = find_node(app);
  status["node"] = node ? json(to_utf8_lossy(node->native())) : json();
  status["keep"] = keep_helper_running.load();
  return status;
}

Task helper_status(Call call) {
  std::optional<HealthAnswer> running;
  try {
    running = co_await platform::runtime::blocking([] { return helper_status_probe(); });
  } catch (...) {
    running.reset();
  }
  call.responder->resolve(helper_status_object(*call.app, running));
}

}  // namespace qov::helper
