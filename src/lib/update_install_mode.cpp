#include "lib/update_install_mode.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "update/privileged_install.h"

namespace qov::shell {

namespace update = platform::update;

bool is_install_mode(int argc, char** argv) {
  return argc >= 2 && std::string_view(argv[1]) == update::kInstallUpdateFlag;
}

int install_mode_main(int argc, char** argv) {
  update::PrivilegedInstallSettings settings;
  auto key = platform::minisign::parse_public_key(config::kUpdatePubkey);
  auto running = platform::semver::parse(config::kVersion);
  if (!key || !running) {
    std::fprintf(stderr, "qov-connect: update not installed: this build has no valid update key\n");
    return update::kUsage;
  }
  settings.key = *key;
  settings.running = *running;
  const std::vector<std::string> args(argv + 2, argv + argc);
  return update::run_privileged_install(args, settings);
}

}  // namespace qov::shell
