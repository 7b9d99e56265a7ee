#pragma once
// The file-system plug-in as pages may use it: writing the files that the user chose
// in a save dialog of this run, whole ("write_file") or through a handle ("open",
// then "write"; handles are closed through the resources group or when the page
// goes away). No other path is readable or writable.

#include <memory>

#include "app/plugin.h"
#include "plugins/chosen_files.h"

namespace qov::platform {

class FsPlugin final : public Plugin {
 public:
  explicit FsPlugin(std::shared_ptr<const ChosenFiles> chosen) : chosen_(std::move(chosen)) {}
  std::string_view name() const override { return "fs"; }
  bool handle(Call& call) override;

 private:
  void open(Call& call);
  void write(Call& call);
  void write_file(Call& call);

  std::shared_ptr<const ChosenFiles> chosen_;
};

}  // namespace qov::platform
