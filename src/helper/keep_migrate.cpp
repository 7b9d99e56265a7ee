#include "helper/keep_migrate.h"

#include <thread>

#include "helper/process_control.h"

namespace qov::helper {

std::expected<void, std::string> start_helper_task(const std::shared_ptr<platform::App>& app) {
  return start_helper(*app);
}

std::expected<void, std::string> restart_helper_later(const std::shared_ptr<platform::App>& app) {
  std::this_thread::sleep_for(kMigrateStartDelay);
  return start_helper(*app);
}

}  // namespace qov::helper
