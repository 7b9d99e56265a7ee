// The update question as a real GTK message dialog on the main loop, answered by
// its buttons or closed, while a pool-like thread waits for the answer.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <optional>
#include <thread>

#include "app/main_thread.h"
#include "lib/update_check.h"
#include "waiting.h"

namespace qov::shell {
namespace {

using namespace std::chrono_literals;

GtkWidget* find_message_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return found;
}

// Runs the main loop until a message dialog shows.
GtkWidget* wait_for_dialog() {
  GtkWidget* dialog = nullptr;
  test::wait_until([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    dialog = find_message_dialog();
    return dialog != nullptr;
  });
  return dialog;
}

std::string button_label(GtkWidget* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  return button ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

class UpdateQuestionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    platform::mark_main_thread();
  }

  // Asks on another thread, lets `act` close the dialog, and returns the answer.
  std::optional<bool> ask(const std::function<void(GtkWidget*)>& act) {
    auto answer = std::async(std::launch::async, [] {
      return platform::ask_message(update_question("0.4.0", "0.3.4")).value_or(false);
    });
    GtkWidget* dialog = wait_for_dialog();
    EXPECT_NE(dialog, nullptr) << "no dialog shown";
    if (!dialog) return std::nullopt;
    check_dialog(dialog);
    act(dialog);
    std::optional<bool> result;
    test::wait_until([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (answer.wait_for(0s) == std::future_status::ready) result = answer.get();
      return result.has_value();
    });
    EXPECT_EQ(find_message_dialog(), nullptr) << "the dialog stays open";
    return result;
  }

  static void check_dialog(GtkWidget* dialog) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Cập nhật QOV Connect");
    gchar* text = nullptr;
    GtkMessageType type{};
    g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
    EXPECT_STREQ(text, "Đã có QOV Connect 0.4.0 (máy đang dùng 0.3.4). Cập nhật ngay? App tự mở lại sau khi cài.");
    g_free(text);
    EXPECT_EQ(type, GTK_MESSAGE_INFO);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
    EXPECT_EQ(button_label(dialog, GTK_RESPONSE_ACCEPT), "Cập nhật");
    EXPECT_EQ(button_label(dialog, GTK_RESPONSE_REJECT), "Để sau");
  }
};

TEST_F(UpdateQuestionTest, TextNamesOfferedThenRunningVersion) {
  EXPECT_EQ(update_question_text("0.4.0", "0.3.4"),
            "Đã có QOV Connect 0.4.0 (máy đang dùng 0.3.4). Cập nhật ngay? App tự mở lại sau khi cài.");
}

TEST_F(UpdateQuestionTest, ConfirmingButtonAnswersYes) {
  EXPECT_EQ(ask([](GtkWidget* d) { gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT))); }),
            std::optional(true));
}

TEST_F(UpdateQuestionTest, DecliningButtonAnswersNo) {
  EXPECT_EQ(ask([](GtkWidget* d) { gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_REJECT))); }),
            std::optional(false));
}

TEST_F(UpdateQuestionTest, ClosingTheWindowAnswersNo) {
  EXPECT_EQ(ask([](GtkWidget* d) { gtk_window_close(GTK_WINDOW(d)); }), std::optional(false));
  // What Escape does.
  EXPECT_EQ(ask([](GtkWidget* d) { g_signal_emit_by_name(d, "close"); }), std::optional(false));
}

}  // namespace
}  // namespace qov::shell
