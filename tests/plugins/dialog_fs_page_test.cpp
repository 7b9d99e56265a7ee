// The save dialog and the file-system commands from a page: only a file the user
// chose in a save dialog can be written, whole or through a handle; and the message
// question that the shell asks from a pool thread.

#include <dirent.h>
#include <unistd.h>

#include <future>

#include "desktop/message_dialog.h"
#include "plugin_page.h"

namespace qov::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The visible toplevel of type T, if one is shown.
template <typename Check>
GtkWindow* shown_window(Check is_kind) {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (is_kind(window) && gtk_widget_get_visible(GTK_WIDGET(window))) found = window;
  }
  g_list_free(toplevels);
  return found;
}

GtkWindow* wait_for_window(bool (*is_kind)(GtkWindow*)) {
  GtkWindow* found = nullptr;
  spin_until([&] { return (found = shown_window(is_kind)) != nullptr; }, 30s);
  return found;
}

bool is_file_chooser(GtkWindow* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); }
bool is_message(GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); }

// Paths of this process's open descriptors that point at `path`.
int open_descriptors_on(const std::filesystem::path& path) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == path) ++count;
  }
  return count;
}

class DialogFsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = plugin_page(kPlainPage);
    ASSERT_TRUE(page_->wait_loaded());
  }

  // Opens the save dialog from the page and answers it with `choice` (nullopt: cancel);
  // returns what the page's promise gave.
  json save_as(const std::optional<std::filesystem::path>& choice, const std::string& options_js = "{}") {
    page_->run("window.__saved = window.__QOV_SHELL__.dialog.save(" + options_js +
               ").then(v => ({ok: v}), e => ({rejected: String(e)})); return null;");
    GtkWindow* dialog = wait_for_window(is_file_chooser);
    if (!dialog) return {{"error", "no file chooser was shown"}};
    last_dialog_title_ = gtk_window_get_title(dialog) ? gtk_window_get_title(dialog) : "";
    last_dialog_parent_ = gtk_window_get_transient_for(dialog);
    last_dialog_modal_ = gtk_window_get_modal(dialog);
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
    last_filter_count_ = g_slist_length(filters);
    g_slist_free(filters);
    if (choice) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), choice->parent_path().c_str());
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), choice->filename().c_str());
      // The chooser changes folder in the background; answer once it shows the choice.
      const bool shows_choice = spin_until(
          [&] {
            platform::GCharPtr shown(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
            return shown && choice->string() == shown.get();
          },
          30s);
      if (!shows_choice) return {{"error", "the chooser did not take the choice"}};
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    } else {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    }
    return page_->run("return await window.__saved;", 60s);
  }

  json write_text_file(const std::string& path, const std::string& text_js) {
    return page_->run("try { return {ok: await window.__QOV_SHELL__.fs.writeTextFile(" + json(path).dump() + ", " +
                      text_js + ")}; } catch (e) { return {rejected: String(e)}; }");
  }

  IsolatedHome home_;
  TempDir dir_;
  std::unique_ptr<PageHarness> page_;
  std::string last_dialog_title_;
  GtkWindow* last_dialog_parent_ = nullptr;
  bool last_dialog_modal_ = false;
  unsigned last_filter_count_ = 0;
};

TEST_F(DialogFsPageTest, SaveDialogIsModalToTheWindowAndGivesTheChosenPath) {
  const auto target = dir_.path() / "báo cáo.csv";
  EXPECT_EQ(save_as(target, R"({title: "Lưu báo cáo", defaultPath: "bao-cao.csv",
                                filters: [{name: "CSV", extensions: ["csv"]}, {name: "Tất cả", extensions: ["*"]}]})"),
            json({{"ok", target.string()}}));
  EXPECT_EQ(last_dialog_title_, "Lưu báo cáo");
  EXPECT_EQ(last_dialog_parent_, page_->window().gtk_window());
  EXPECT_TRUE(last_dialog_modal_);
  EXPECT_EQ(last_filter_count_, 2U);

  EXPECT_EQ(save_as(std::nullopt), json({{"ok", nullptr}}));
}

TEST_F(DialogFsPageTest, SaveOptionsOfTheWrongShapeAreRefused) {
  EXPECT_EQ(page_->invoke("plugin:dialog|save", "{options: {title: 5}}"),
            json({{"rejected",
                   "invalid args `options` for command `save`: title: invalid type: integer `5`, expected a string"}}));
  EXPECT_EQ(page_->invoke("plugin:dialog|save", "{}"),
            json({{"rejected", "invalid args `options` for command `save`: command save missing required key options"}}));
}

TEST_F(DialogFsPageTest, AChosenFileIsWrittenWhole) {
  const auto target = dir_.path() / "export.txt";
  ASSERT_EQ(save_as(target), json({{"ok", target.string()}}));
  // Written after the choice: choosing an existing file would have the chooser ask
  // about replacing it in a nested loop of its own.
  write_text(target, "old content that is longer than nothing");

  // A megabyte of text in one write replaces the old content entirely.
  EXPECT_EQ(write_text_file(target.string(), "'0123456789abcdef'.repeat(65536)"), json({{"ok", nullptr}}));
  std::string expected;
  for (int i = 0; i < 65536; ++i) expected += "0123456789abcdef";
  EXPECT_EQ(read_text(target), expected);
  // Nothing was left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()), 1);

  // Bytes through writeFile, and appending.
  EXPECT_EQ(page_->run("await window.__QOV_SHELL__.fs.writeFile(" + json(target.string()).dump() +
                       ", new Uint8Array([104, 105])); await window.__QOV_SHELL__.fs.writeTextFile(" +
                       json(target.string()).dump() + ", '!', {append: true}); return null;"),
            nullptr);
  EXPECT_EQ(read_text(target), "hi!");
}

TEST_F(DialogFsPageTest, PathsNeverChosenAreRefusedAndNothingIsCreated) {
  const auto chosen = dir_.path() / "chosen.txt";
  ASSERT_EQ(save_as(chosen), json({{"ok", chosen.string()}}));
  std::filesystem::create_directories(dir_.path() / "sub");
  for (const std::string& path : {(dir_.path() / "other.txt").string(), (dir_.path() / "sub/../chosen.txt").string(),
                                 (dir_.path() / "./chosen.txt").string(), dir_.path().string() + "//chosen.txt",
                                 std::string("chosen.txt"), std::string("/etc/passwd")}) {
    const json answer = write_text_file(path, "'x'");
    ASSERT_TRUE(answer.contains("rejected")) << path;
    EXPECT_EQ(answer["rejected"], "path not allowed: " + path +
                                      " was not chosen in a save dialog, and only files the user chose can be written");
  }
  const json opened = page_->run("try { await window.__QOV_SHELL__.fs.open(" +
                                 json((dir_.path() / "other.txt").string()).dump() +
                                 ", {write: true, create: true}); return 'opened'; } catch (e) { return String(e); }");
  EXPECT_NE(opened.get<std::string>().find("path not allowed"), std::string::npos) << opened;
  // Only the folder "sub" exists: neither the chosen file nor any other was created.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(DialogFsPageTest, ALinkSwappedInAfterTheChoiceIsRefused) {
  const auto chosen = dir_.path() / "notes.txt";
  const auto elsewhere = dir_.path() / "elsewhere.txt";
  write_text(elsewhere, "keep me");
  ASSERT_EQ(save_as(chosen), json({{"ok", chosen.string()}}));

  // The chosen name becomes a link to another file.
  std::filesystem::create_symlink(elsewhere, chosen);
  const json written = write_text_file(chosen.string(), "'overwritten'");
  EXPECT_EQ(written, json({{"rejected", "path not allowed: " + chosen.string() +
                                            " is no longer a regular file (a link or another kind of file was put "
                                            "in its place)"}}));
  const json opened = page_->run("try { await window.__QOV_SHELL__.fs.open(" + json(chosen.string()).dump() +
                                 ", {write: true}); return 'opened'; } catch (e) { return String(e); }");
  EXPECT_NE(opened.get<std::string>().find("path not allowed"), std::string::npos) << opened;
  EXPECT_EQ(read_text(elsewhere), "keep me");
  std::filesystem::remove(chosen);

  // The chosen folder becomes a link to another folder.
  const auto folder = dir_.path() / "folder";
  const auto moved = dir_.path() / "folder-moved";
  const auto other = dir_.path() / "other-folder";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(other);
  ASSERT_EQ(save_as(folder / "a.txt"), json({{"ok", (folder / "a.txt").string()}}));
  std::filesystem::rename(folder, moved);
  std::filesystem::create_directory_symlink(other, folder);
  const json in_swapped = write_text_file((folder / "a.txt").string(), "'x'");
  EXPECT_EQ(in_swapped, json({{"rejected", "path not allowed: the folder of " + (folder / "a.txt").string() +
                                               " was replaced after it was chosen (a link or another folder is in "
                                               "its place)"}}));
  EXPECT_FALSE(std::filesystem::exists(other / "a.txt"));
  EXPECT_FALSE(std::filesystem::exists(moved / "a.txt"));
}

TEST_F(DialogFsPageTest, HandlesWriteAndCloseAndEndWithThePage) {
  const auto target = dir_.path() / "log.txt";
  ASSERT_EQ(save_as(target), json({{"ok", target.string()}}));
  const std::string path_js = json(target.string()).dump();
  EXPECT_EQ(page_->run("const f = await window.__QOV_SHELL__.fs.open(" + path_js +
                       ", {write: true, create: true, truncate: true});"
                       "const n = await f.write('dòng 1\\n'); await f.write(new Uint8Array([65])); await f.close();"
                       "try { await f.close(); return 'closed twice'; } catch (e) { return [n, String(e)]; }"),
            json::array({8, "resource id 1 is not open"}));
  EXPECT_EQ(read_text(target), "dòng 1\nA");
  EXPECT_EQ(open_descriptors_on(target), 0);

  // A handle left open is closed when a new document replaces the page.
  EXPECT_EQ(page_->run("window.__kept = await window.__QOV_SHELL__.fs.open(" + path_js +
                       ", {append: true}); return window.__kept.rid;"),
            2);
  EXPECT_EQ(open_descriptors_on(target), 1);
  webkit_web_view_reload(page_->view());
  ASSERT_TRUE(spin_until([&] { return open_descriptors_on(target) == 0; }, 30s));
  ASSERT_TRUE(page_->wait_loaded());
  EXPECT_EQ(page_->invoke("plugin:fs|write", "new Uint8Array([1])"),
            json({{"rejected", "invalid args `rid` for command `write`: missing header x-qov-rid"}}));
  EXPECT_EQ(page_->run("try { await window.__QOV_SHELL__.invoke('plugin:fs|write', new Uint8Array([66]), "
                       "{headers: {'x-qov-rid': '2'}}); return 'written'; } catch (e) { return String(e); }"),
            "resource id 2 is not an open file");
  EXPECT_EQ(read_text(target), "dòng 1\nA");
}

TEST(MessageDialogTest, AskMessageWaitsForTheAnswerFromAPoolThread) {
  IsolatedHome home;
  auto page = plugin_page(kPlainPage);  // GTK and the main loop
  ASSERT_TRUE(page->wait_loaded());
  platform::MessageDialogOptions options;
  options.title = "Cập nhật QOV Connect";
  options.text = "Có phiên bản mới.";
  options.confirm_label = "Cập nhật";
  options.decline_label = "Để sau";
  struct Case {
    gint response;
    bool expected;
  };
  for (const Case& c : {Case{GTK_RESPONSE_ACCEPT, true}, Case{GTK_RESPONSE_REJECT, false},
                        Case{GTK_RESPONSE_DELETE_EVENT, false}}) {
    auto answer = std::async(std::launch::async, [&] { return platform::ask_message(options); });
    GtkWindow* dialog = wait_for_window(is_message);
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(dialog), "Cập nhật QOV Connect");
    EXPECT_EQ(gtk_window_get_transient_for(dialog), nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    ASSERT_TRUE(spin_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 30s));
    const auto got = answer.get();
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.expected) << c.response;
  }
  EXPECT_FALSE(platform::ask_message(options).has_value());  // never on the main thread
}

TEST(MessageDialogTest, MessageAndOpenAreNotGrantedToPages) {
  IsolatedHome home;
  auto page = plugin_page(kPlainPage);
  ASSERT_TRUE(page->wait_loaded());
  EXPECT_EQ(page->invoke("plugin:dialog|message", "{message: 'x'}"),
            json({{"rejected", "Command plugin:dialog|message not allowed by ACL"}}));
  EXPECT_EQ(page->invoke("plugin:dialog|open", "{options: {}}"),
            json({{"rejected", "Command plugin:dialog|open not allowed by ACL"}}));
}

}  // namespace
}  // namespace qov::test
