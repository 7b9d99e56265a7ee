#include "plugins/path_group.h"

#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "ipc/command_args.h"
#include "plugins/base_directory.h"
#include "ipc/command_args.h"
#include "plugins/posix_path.h"

namespace qov::platform {
namespace {

using nlohmann::json;
using Answer = std::expected<json, std::string>;

std::string current_dir() {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string("/") : cwd.string();
}

Answer one_path(const Call& call, std::string (*op)(std::string_view)) {
  auto path = read_string_arg(call.message.payload, call.command, "path");
  if (!path) return std::unexpected(path.error());
  return json(op(*path));
}

Answer basename(const Call& call) {
  auto path = read_string_arg(call.message.payload, call.command, "path");
  if (!path) return std::unexpected(path.error());
  auto ext = read_optional_string_arg(call.message.payload, call.command, "ext");
  if (!ext) return std::unexpected(ext.error());
  return json(posix_path::basename(*path, ext->value_or("")));
}

Answer is_absolute(const Call& call) {
  auto path = read_string_arg(call.message.payload, call.command, "path");
  if (!path) return std::unexpected(path.error());
  return json(posix_path::is_absolute(*path));
}

Answer join(const Call& call) {
  auto paths = read_string_list_arg(call.message.payload, call.command, "paths");
  if (!paths) return std::unexpected(paths.error());
  return json(posix_path::join(*paths));
}

Answer resolve(const Call& call) {
  auto paths = read_string_list_arg(call.message.payload, call.command, "paths");
  if (!paths) return std::unexpected(paths.error());
  return json(posix_path::resolve(*paths, current_dir()));
}

Answer resolve_directory(const Call& call) {
  auto number = read_unsigned_arg(call.message.payload, call.command, "directory", kLastBaseDirectory);
  if (!number) return std::unexpected(number.error());
  if (*number == 0) return std::unexpected(std::string("unknown directory 0"));
  auto path = read_optional_string_arg(call.message.payload, call.command, "path");
  if (!path) return std::unexpected(path.error());
  auto dir = resolve_base_directory(static_cast<BaseDirectory>(*number), call.app->path(),
                                    call.app->context().config.identifier);
  if (!dir) return std::unexpected(dir.error());
  if (!path->has_value() || (*path)->empty()) return json(dir->string());
  const std::string parts[] = {dir->string(), **path};
  return json(posix_path::join(parts));
}

Answer run(const Call& call) {
  const std::string& c = call.command;
  if (c == "basename") return basename(call);
  if (c == "dirname") return one_path(call, [](std::string_view p) { return posix_path::dirname(p); });
  if (c == "extname") return one_path(call, [](std::string_view p) { return posix_path::extname(p); });
  if (c == "normalize") return one_path(call, [](std::string_view p) { return posix_path::normalize(p); });
  if (c == "is_absolute") return is_absolute(call);
  if (c == "join") return join(call);
  if (c == "resolve") return resolve(call);
  return resolve_directory(call);
}

bool known(const std::string& c) {
  return c == "basename" || c == "dirname" || c == "extname" || c == "is_absolute" || c == "join" ||
         c == "normalize" || c == "resolve" || c == "resolve_directory";
}

}  // namespace

bool PathGroup::handle(Call& call) {
  if (!known(call.command)) return false;
  auto answer = run(call);
  call.responder->settle(std::move(answer));
  return true;
}

}  // namespace qov::platform
