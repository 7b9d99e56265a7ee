#pragma once
// The dialog plug-in: the save dialog for pages (the chosen file becomes writable
// through the file-system plug-in), and the message and open dialogs for the shell.

#include <memory>

#include "app/plugin.h"
#include "plugins/chosen_files.h"

namespace qov::platform {

class DialogPlugin final : public Plugin {
 public:
  explicit DialogPlugin(std::shared_ptr<ChosenFiles> chosen) : chosen_(std::move(chosen)) {}
  std::string_view name() const override { return "dialog"; }
  bool handle(Call& call) override;

 private:
  void file_dialog(Call& call, bool save);
  void message(Call& call);

  std::shared_ptr<ChosenFiles> chosen_;
  bool page_dialog_open_ = false;  // main thread only: one page dialog at a time
};

}  // namespace qov::platform
