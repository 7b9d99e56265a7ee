#include "desktop/message_dialog.h"

#include <future>

#include "app/main_thread.h"

namespace qov::platform {
namespace {

constexpr gint kConfirm = GTK_RESPONSE_ACCEPT;
constexpr gint kDecline = GTK_RESPONSE_REJECT;

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
    case MessageKind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

struct OpenMessage {
  std::function<void(bool)> done;

  static void on_response_trampoline(GtkDialog* dialog, gint response, gpointer self) {
    static_cast<OpenMessage*>(self)->on_response(dialog, response);
  }
  static void free_trampoline(gpointer self, GClosure*) { delete static_cast<OpenMessage*>(self); }

  void on_response(GtkDialog* dialog, gint response) {
    auto finish = std::move(done);
    // Destroying the dialog disconnects this handler and frees this object.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (finish) finish(response == kConfirm);
  }
};

}  // namespace

void show_message_dialog(GtkWindow* parent, const MessageDialogOptions& options, std::function<void(bool)> done) {
  const auto flags = GtkDialogFlags(parent ? GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT : GTK_DIALOG_MODAL);
  GtkWidget* dialog = gtk_message_dialog_new(parent, flags,
                                             message_type(options.kind), GTK_BUTTONS_NONE, "%s", options.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  if (options.decline_label) gtk_dialog_add_button(GTK_DIALOG(dialog), options.decline_label->c_str(), kDecline);
  gtk_dialog_add_button(GTK_DIALOG(dialog), options.confirm_label.c_str(), kConfirm);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kConfirm);
  g_signal_connect_data(dialog, "response", G_CALLBACK(OpenMessage::on_response_trampoline),
                        new OpenMessage{std::move(done)}, OpenMessage::free_trampoline, GConnectFlags(0));
  gtk_widget_show(dialog);
}

std::expected<bool, std::string> ask_message(const MessageDialogOptions& options) {
  if (on_main_thread()) return std::unexpected("ask_message waits for the answer and cannot run on the main thread");
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  post_to_main([options, answer] {
    show_message_dialog(nullptr, options, [answer](bool confirmed) { answer->set_value(confirmed); });
  });
  return result.get();
}

}  // namespace qov::platform
