#pragma once
// A message dialog with two buttons, shown on the main thread for a caller on
// another thread, which waits for the answer.

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace qov::platform {

struct MessageDialogOptions {
  std::string title;
  std::string text;
  std::string ok_label;      // the confirming button
  std::string cancel_label;  // the declining button
};

// Builds the dialog (information kind, no parent window) and shows it; `on_answer`
// runs once on the main thread with true for the confirming button and false for
// the declining one or any other way of closing. Main thread only.
GtkWidget* show_message_dialog(const MessageDialogOptions& options, std::function<void(bool)> on_answer);

// Hands the dialog to the main thread and blocks the calling thread until it
// closes, with no time limit. Never call it on the main thread.
bool ask_on_main_thread(MessageDialogOptions options);

}  // namespace qov::platform
