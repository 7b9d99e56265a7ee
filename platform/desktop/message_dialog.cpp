#include "desktop/message_dialog.h"

#include <future>
#include <memory>
#include <utility>

#include "app/main_thread.h"

namespace qov::platform {
namespace {

// Owned by the "response" handler; answers false if the dialog goes away without
// a response (for example when the program quits while it is open).
struct Answer {
  std::function<void(bool)> on_answer;
  void give(bool yes) {
    if (auto fn = std::exchange(on_answer, nullptr)) fn(yes);
  }
  ~Answer() { give(false); }
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<Answer*>(data)->give(response == GTK_RESPONSE_YES);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_answer(gpointer data, GClosure*) { delete static_cast<Answer*>(data); }

}  // namespace

GtkWidget* show_message_dialog(const MessageDialogOptions& options, std::function<void(bool)> on_answer) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", options.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.c_str(), GTK_RESPONSE_NO);
  gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.c_str(), GTK_RESPONSE_YES);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Answer{std::move(on_answer)}, free_answer,
                        GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
  return dialog;
}

bool ask_on_main_thread(MessageDialogOptions options) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  post_to_main([options = std::move(options), answer] {
    show_message_dialog(options, [answer](bool yes) { answer->set_value(yes); });
  });
  return result.get();
}

}  // namespace qov::platform
