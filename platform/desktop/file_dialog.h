#pragma once
// The system's file chooser (the desktop portal's where there is one, GTK's own
// otherwise), shown without blocking the main loop.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qov::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any file
};

struct FileDialogOptions {
  std::string title;
  // A folder to start in, or a file path (its folder and suggested name), or a bare
  // suggested name.
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

enum class FileDialogMode { Save, Open };

// The chosen absolute path, or nullopt when the user cancelled.
using FileDialogDone = std::function<void(std::optional<std::string>)>;

// Main thread. Shows the chooser modal to `parent` (may be null) and calls `done`
// once, on the main thread, when it closes.
void show_file_dialog(FileDialogMode mode, GtkWindow* parent, const FileDialogOptions& options, FileDialogDone done);

}  // namespace qov::platform
