#include "plugins/os_plugin.h"

#include "plugins/os_info.h"

namespace qov::platform {

bool OsPlugin::handle(Call& call) {
  const std::string& command = call.command;
  nlohmann::json answer;
  if (command == "arch") answer = os_info::arch();
  else if (command == "exe_extension") answer = "";  // programs carry no extension here
  else if (command == "family") answer = "unix";
  else if (command == "locale") answer = os_info::locale() ? nlohmann::json(*os_info::locale()) : nlohmann::json();
  else if (command == "os_type" || command == "platform") answer = os_info::os_type();
  else if (command == "version") answer = os_info::version();
  else if (command == "hostname") answer = os_info::hostname();
  else return false;
  call.responder->resolve(answer);
  return true;
}

}  // namespace qov::platform
