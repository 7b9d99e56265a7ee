#pragma once
// The user's and the application's well-known folders, named by the numbers the
// page API of the path group uses, resolved by the XDG rules.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace qov::platform {

class PathResolver;

enum class BaseDirectory : std::uint16_t {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
};
inline constexpr std::uint16_t kLastBaseDirectory = static_cast<std::uint16_t>(BaseDirectory::Template);

// The folder's path; "unknown path" when the environment does not name it (no
// home, no runtime directory, no such user folder).
std::expected<std::filesystem::path, std::string> resolve_base_directory(BaseDirectory directory,
                                                                         const PathResolver& paths,
                                                                         std::string_view identifier);

}  // namespace qov::platform
