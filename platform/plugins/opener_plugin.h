#pragma once
// The opener plug-in: pages hand URLs to the user's browser, mail program or
// dialer, and show files in the file manager. Its page script also sends clicks on
// links that would open a new window to the browser.

#include "app/plugin.h"

namespace qov::platform {

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  bool handle(Call& call) override;

 private:
  void open_url(Call& call);
  void reveal_item_in_dir(Call& call);
};

}  // namespace qov::platform
