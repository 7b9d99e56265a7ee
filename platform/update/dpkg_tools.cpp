#include "update/dpkg_tools.h"

#include "update/debian_version.h"
#include "update/process.h"

namespace qov::platform::update {
namespace {

// The first line a tool printed, when it succeeded.
std::expected<std::string, std::string> first_line(const std::vector<std::string>& argv) {
  auto run = run_program({.argv = argv, .quiet = true, .capture = true, .max_output = 4096});
  if (!run) return std::unexpected(run.error());
  if (run->status != 0) return std::unexpected(argv[0] + " failed with status " + std::to_string(run->status));
  return run->output.substr(0, run->output.find('\n'));
}

}  // namespace

std::expected<std::string, std::string> native_architecture(const DpkgTools& tools) {
  auto arch = first_line({tools.dpkg.string(), "--print-architecture"});
  if (!arch) return std::unexpected("cannot ask dpkg for this machine's architecture: " + arch.error());
  if (arch->empty()) return std::unexpected("dpkg names no architecture for this machine");
  return arch;
}

std::expected<std::string, std::string> installed_version(const DpkgTools& tools, std::string_view package) {
  const std::string name(package);
  auto line = first_line({tools.dpkg_query.string(), "--show", "--showformat=${db:Status-Status} ${Version}\\n", name});
  if (!line) return std::unexpected("cannot ask dpkg which " + name + " is installed: " + line.error());
  constexpr std::string_view kInstalled = "installed ";
  if (!line->starts_with(kInstalled)) return std::unexpected(name + " is not installed (dpkg: \"" + *line + "\")");
  return line->substr(kInstalled.size());
}

std::expected<void, std::string> check_above_installed(const DpkgTools& tools, std::string_view package,
                                                       std::string_view offered) {
  const auto installed = installed_version(tools, package);
  if (!installed) return std::unexpected(installed.error());
  const auto order = compare_debian_versions(offered, *installed);
  if (!order) return std::unexpected("cannot compare " + std::string(offered) + " with the installed " + *installed);
  if (*order <= 0) {
    return std::unexpected("dpkg does not rank " + std::string(offered) + " above the installed " +
                           std::string(package) + " " + *installed);
  }
  return {};
}

}  // namespace qov::platform::update
