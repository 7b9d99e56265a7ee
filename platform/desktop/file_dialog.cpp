#include "desktop/file_dialog.h"

#include "app/main_thread.h"
#include "core/gobject_ptr.h"

namespace qov::platform {
namespace {

// Lives from show to response; owns the chooser.
struct OpenChooser {
  GObjectPtr<GtkFileChooserNative> native;
  FileDialogDone done;

  static void on_response_trampoline(GtkNativeDialog*, gint response, gpointer self) {
    static_cast<OpenChooser*>(self)->on_response(response);
  }

  void on_response(gint response) {
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native.get())));
      if (path) chosen = path.get();
    }
    g_signal_handlers_disconnect_by_data(native.get(), this);
    auto finish = std::move(done);
    // The chooser is released once its signal emission is over.
    post_to_main([self = this] { delete self; });
    if (finish) finish(std::move(chosen));
  }
};

void apply_default_path(GtkFileChooser* chooser, FileDialogMode mode, const std::string& path) {
  if (path.empty()) return;
  if (g_path_is_absolute(path.c_str()) && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  GCharPtr folder(g_path_get_dirname(path.c_str()));
  GCharPtr name(g_path_get_basename(path.c_str()));
  if (g_path_is_absolute(path.c_str())) gtk_file_chooser_set_current_folder(chooser, folder.get());
  if (mode == FileDialogMode::Save) {
    gtk_file_chooser_set_current_name(chooser, name.get());
  } else if (g_path_is_absolute(path.c_str())) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

void apply_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();  // floating: the chooser takes it
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      const std::string pattern = extension == "*" ? "*" : "*." + extension;
      gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

}  // namespace

void show_file_dialog(FileDialogMode mode, GtkWindow* parent, const FileDialogOptions& options, FileDialogDone done) {
  const bool save = mode == FileDialogMode::Save;
  auto* pending = new OpenChooser{
      GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
          options.title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
          nullptr)),
      std::move(done)};
  auto* chooser = GTK_FILE_CHOOSER(pending->native.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->native.get()), TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (options.default_path) apply_default_path(chooser, mode, *options.default_path);
  apply_filters(chooser, options.filters);
  g_signal_connect(pending->native.get(), "response", G_CALLBACK(OpenChooser::on_response_trampoline), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->native.get()));
}

}  // namespace qov::platform
