#include "plugins/dialog_plugin.h"

#include "app/app.h"
#include "core/runtime.h"
#include "desktop/file_dialog.h"
#include "desktop/message_dialog.h"
#include "ipc/command_args.h"

namespace qov::platform {
namespace {

using nlohmann::json;

std::string wrong_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

// An optional string member of the options object.
std::expected<std::optional<std::string>, std::string> optional_string(const json& options, const char* member) {
  const auto it = options.find(member);
  if (it == options.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(std::string(member) + ": " + wrong_type(*it, "a string"));
  return it->get<std::string>();
}

std::expected<std::vector<FileFilter>, std::string> read_filters(const json& options) {
  std::vector<FileFilter> filters;
  const auto it = options.find("filters");
  if (it == options.end() || it->is_null()) return filters;
  if (!it->is_array()) return std::unexpected("filters: " + wrong_type(*it, "a sequence"));
  for (const auto& item : *it) {
    if (!item.is_object()) return std::unexpected("filters: " + wrong_type(item, "a filter object"));
    FileFilter filter;
    auto name = optional_string(item, "name");
    if (!name) return std::unexpected("filters: " + name.error());
    filter.name = name->value_or("");
    const auto extensions = item.find("extensions");
    if (extensions == item.end() || !extensions->is_array()) {
      return std::unexpected("filters: extensions: " +
                             (extensions == item.end() ? std::string("missing field `extensions`")
                                                       : wrong_type(*extensions, "a sequence")));
    }
    for (const auto& extension : *extensions) {
      if (!extension.is_string()) return std::unexpected("filters: extensions: " + wrong_type(extension, "a string"));
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

std::expected<FileDialogOptions, std::string> read_file_dialog_options(Payload& payload, std::string_view command) {
  auto options = take_json_arg(payload, command, "options");
  if (!options) return std::unexpected(options.error());
  if (!options->is_object()) return std::unexpected(invalid_args_text("options", command, wrong_type(*options, "a map")));
  FileDialogOptions out;
  auto title = optional_string(*options, "title");
  auto default_path = optional_string(*options, "defaultPath");
  auto filters = read_filters(*options);
  for (const std::string* error : {title ? nullptr : &title.error(), default_path ? nullptr : &default_path.error(),
                                   filters ? nullptr : &filters.error()}) {
    if (error) return std::unexpected(invalid_args_text("options", command, *error));
  }
  out.title = title->value_or("");
  out.default_path = *default_path;
  out.filters = std::move(*filters);
  return out;
}

GtkWindow* window_of(const Call& call) {
  auto window = call.app->get_webview_window(call.message.webview_label);
  return window ? window->gtk_window() : nullptr;
}

}  // namespace

bool DialogPlugin::handle(Call& call) {
  if (call.command == "save") return file_dialog(call, true), true;
  if (call.command == "open") return file_dialog(call, false), true;
  if (call.command == "message") return message(call), true;
  return false;
}

void DialogPlugin::file_dialog(Call& call, bool save) {
  const char* command = save ? "save" : "open";
  auto options = read_file_dialog_options(call.message.payload, command);
  if (!options) return call.responder->reject_text(options.error());
  if (page_dialog_open_) return call.responder->reject_text("a dialog is already open");
  page_dialog_open_ = true;
  auto done = [this, save, chosen = chosen_, responder = call.responder](std::optional<std::string> path) {
    page_dialog_open_ = false;
    if (!path) return responder->resolve(nullptr);
    if (!save) return responder->resolve(*path);
    // Remembering reads the folder: off the main thread.
    runtime::post_blocking([chosen, path = std::move(*path), responder] {
      auto remembered = chosen->remember(path);
      if (remembered) responder->resolve(path);
      else responder->reject_text(remembered.error());
    });
  };
  show_file_dialog(save ? FileDialogMode::Save : FileDialogMode::Open, window_of(call), *options, std::move(done));
}

void DialogPlugin::message(Call& call) {
  auto& payload = call.message.payload;
  auto text = read_string_arg(payload, "message", "message");
  if (!text) return call.responder->reject_text(text.error());
  auto title = read_optional_string_arg(payload, "message", "title");
  if (!title) return call.responder->reject_text(title.error());
  auto buttons = read_optional_string_arg(payload, "message", "buttons");
  if (!buttons) return call.responder->reject_text(buttons.error());
  MessageDialogOptions options;
  options.title = title->value_or("");
  options.text = *text;
  std::string confirm = "Ok", decline;
  if (*buttons == "YesNo") confirm = "Yes", decline = "No";
  else if (*buttons == "OkCancel") decline = "Cancel";
  else if (*buttons && **buttons != "Ok") {
    return call.responder->reject_text(invalid_args_text("buttons", "message", "unknown buttons `" + **buttons + "`"));
  }
  options.confirm_label = confirm;
  if (!decline.empty()) options.decline_label = decline;
  if (page_dialog_open_) return call.responder->reject_text("a dialog is already open");
  page_dialog_open_ = true;
  show_message_dialog(window_of(call), options,
                      [this, confirm, decline, responder = call.responder](bool confirmed) {
                        page_dialog_open_ = false;
                        responder->resolve(confirmed ? confirm : (decline.empty() ? confirm : decline));
                      });
}

}  // namespace qov::platform
