#include "dispatch_command.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ipc/command_args.h"
#include "commands.h"
#include "core/runtime.h"

namespace qov::shell {
namespace {

using platform::Call;
using platform::read_bool_arg;
using platform::read_string_arg;
using platform::take_json_arg;
using platform::runtime::spawn;
using platform::runtime::Task;

enum class Command : std::uint8_t {
  start_url,
  push_register,
  push_state,
  haptic,
  bio_status,
  bio_auth,
  app_log,
  dl_save,
  dl_info,
  dl_take,
  dl_clear,
  helper_key,
  helper_keep,
  helper_http,
  helper_migrate,
  helper_install,
  helper_status,
};

// One test of the length, then a comparison with the few names of that length;
// nothing is allocated.
std::optional<Command> match_command(std::string_view name) noexcept {
  switch (name.size()) {
    case 6:
      if (name == "haptic") return Command::haptic;
      break;
    case 7:
      if (name == "app_log") return Command::app_log;
      if (name == "dl_save") return Command::dl_save;
      if (name == "dl_info") return Command::dl_info;
      if (name == "dl_take") return Command::dl_take;
      break;
    case 8:
      if (name == "bio_auth") return Command::bio_auth;
      if (name == "dl_clear") return Command::dl_clear;
      break;
    case 9:
      if (name == "start_url") return Command::start_url;
      break;
    case 10:
      if (name == "push_state") return Command::push_state;
      if (name == "bio_status") return Command::bio_status;
      if (name == "helper_key") return Command::helper_key;
      break;
    case 11:
      if (name == "helper_keep") return Command::helper_keep;
      if (name == "helper_http") return Command::helper_http;
      break;
    case 13:
      if (name == "push_register") return Command::push_register;
      if (name == "helper_status") return Command::helper_status;
      break;
    case 14:
      if (name == "helper_install") return Command::helper_install;
      if (name == "helper_migrate") return Command::helper_migrate;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Task launchers for commands with arguments: read them on the worker, reject with
// the argument error, or run the body with them. Coroutine parameters are owned
// copies, never references, since the frame outlives the caller.
using StringBody = Task (*)(Call, std::string);

Task with_string_arg(Call call, std::string_view command, std::string_view key, StringBody body) {
  auto value = read_string_arg(call.message.payload, command, key);
  if (!value) {
    call.responder->reject_text(std::move(value.error()));
    co_return;
  }
  std::string arg = std::move(*value);
  co_await body(std::move(call), std::move(arg));
}

Task run_helper_keep(Call call) {
  const auto on = read_bool_arg(call.message.payload, "helper_keep", "on");
  if (!on) {
    call.responder->reject_text(on.error());
    co_return;
  }
  const bool value = *on;
  co_await commands::helper_keep(std::move(call), value);
}

Task run_dl_save(Call call) {
  auto token = read_string_arg(call.message.payload, "dl_save", "token");
  if (!token) {
    call.responder->reject_text(std::move(token.error()));
    co_return;
  }
  auto meta = take_json_arg(call.message.payload, "dl_save", "meta");
  if (!meta) {
    call.responder->reject_text(std::move(meta.error()));
    co_return;
  }
  std::string token_arg = std::move(*token);
  nlohmann::json meta_arg = std::move(*meta);
  co_await commands::dl_save(std::move(call), std::move(token_arg), std::move(meta_arg));
}

void spawn_dl_info(Call call) { spawn(commands::dl_info(std::move(call))); }

void spawn_dl_take(Call call) {
  spawn(with_string_arg(std::move(call), "dl_take", "reason", &commands::dl_take));
}

// Read on the main thread, answered there.
void run_app_log(Call call) {
  auto msg = read_string_arg(call.message.payload, "app_log", "msg");
  if (!msg) {
    call.responder->reject_text(std::move(msg.error()));
    return;
  }
  commands::app_log(std::move(call), std::move(*msg));
}

}  // namespace

bool dispatch_command(Call& call) {
  const std::optional<Command> command = match_command(call.command);
  if (!command) return false;

  Call owned = std::move(call);
  switch (*command) {
    case Command::app_log: run_app_log(std::move(owned)); break;
    case Command::helper_key: commands::helper_key(std::move(owned)); break;
    case Command::start_url: spawn(commands::start_url(std::move(owned))); break;
    case Command::push_register: spawn(commands::push_register(std::move(owned))); break;
    case Command::push_state: spawn(commands::push_state(std::move(owned))); break;
    case Command::haptic:
      spawn(with_string_arg(std::move(owned), "haptic", "kind", &commands::haptic));
      break;
    case Command::bio_status: spawn(commands::bio_status(std::move(owned))); break;
    case Command::bio_auth:
      spawn(with_string_arg(std::move(owned), "bio_auth", "reason", &commands::bio_auth));
      break;
    case Command::dl_save: spawn(run_dl_save(std::move(owned))); break;
    case Command::dl_info: spawn_dl_info(std::move(owned)); break;
    case Command::dl_take: spawn_dl_take(std::move(owned)); break;
    case Command::dl_clear: spawn(commands::dl_clear(std::move(owned))); break;
    case Command::helper_keep: spawn(run_helper_keep(std::move(owned))); break;
    case Command::helper_http: spawn(commands::helper_http(std::move(owned))); break;
    case Command::helper_migrate: spawn(commands::helper_migrate(std::move(owned))); break;
    case Command::helper_install: spawn(commands::helper_install(std::move(owned))); break;
    case Command::helper_status: spawn(commands::helper_status(std::move(owned))); break;
  }
  return true;
}

}  // namespace qov::shell
