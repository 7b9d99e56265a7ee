#include "plugins/os_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace qov::platform::os_info {
namespace {

utsname system_name() {
  utsname name{};
  uname(&name);
  return name;
}

bool all_of(std::string_view s, int (*pred)(int)) {
  return std::all_of(s.begin(), s.end(), [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string arch() {
  const std::string machine = system_name().machine;
  if (machine.size() == 4 && machine[0] == 'i' && machine.ends_with("86")) return "x86";
  if (machine.starts_with("armv") || machine == "arm") return "arm";
  if (machine == "arm64") return "aarch64";
  return machine;
}

std::string os_type() {
  std::string name = system_name().sysname;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string version() { return system_name().release; }

std::string hostname() {
  std::array<char, 256> buf{};
  if (gethostname(buf.data(), buf.size() - 1) != 0) return {};
  return buf.data();
}

std::optional<std::string> bcp47_from_posix_locale(std::string_view name) {
  // language[_territory][.codeset][@modifier]
  name = name.substr(0, name.find_first_of(".@"));
  const auto underscore = name.find('_');
  const std::string_view language = name.substr(0, underscore);
  if (language.size() < 2 || language.size() > 3 || !all_of(language, std::isalpha)) return std::nullopt;
  std::string tag;
  for (char c : language) tag += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (underscore != std::string_view::npos) {
    const std::string_view territory = name.substr(underscore + 1);
    if ((territory.size() == 2 && all_of(territory, std::isalpha)) ||
        (territory.size() == 3 && all_of(territory, std::isdigit))) {
      tag += '-';
      for (char c : territory) tag += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return tag;
}

std::optional<std::string> locale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return bcp47_from_posix_locale(value);
  }
  return std::nullopt;
}

}  // namespace qov::platform::os_info
