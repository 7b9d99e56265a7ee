#pragma once
// A message dialog with one or two buttons.

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace qov::platform {

enum class MessageKind { Info, Warning, Error };

struct MessageDialogOptions {
  std::string title;
  std::string text;
  MessageKind kind = MessageKind::Info;
  std::string confirm_label = "OK";
  std::optional<std::string> decline_label;  // none: one button
};

// Main thread. Shows the dialog (modal to `parent` when there is one) and calls
// `done` once with true only when the confirming button was chosen.
void show_message_dialog(GtkWindow* parent, const MessageDialogOptions& options, std::function<void(bool)> done);

// From any thread but the main one: shows the dialog, without a parent window, on
// the main thread and waits for it to close; true only for the confirming button
// (the declining one, or closing the dialog otherwise, gives false).
std::expected<bool, std::string> ask_message(const MessageDialogOptions& options);

}  // namespace qov::platform
