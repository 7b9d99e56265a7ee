#pragma once
// The tray icon: a StatusNotifierItem published through libayatana-appindicator3,
// with a menu of plain items. GTK main thread only.
//
// What the indicator cannot do: it reports no clicks on the icon (the desktop opens
// the menu on a click, whatever menu_on_left_click says), and it has no tooltip of its
// own, so the tooltip text becomes the item's title and the icon's description.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qov::platform {

struct TrayMenuItem {
  std::string id;    // reported to on_menu_event
  std::string text;  // shown as it is (no mnemonics)
};

struct TrayOptions {
  std::string id;                      // the item's id on the bus, e.g. "qov"
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, copied
  int width = 0;
  int height = 0;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;  // in this order, all enabled, no separators
  bool menu_on_left_click = true;  // the desktop decides; see above
  std::function<void(std::string_view item_id)> on_menu_event;  // main thread
};

class Tray {
 public:
  // Registered with the desktop and shown at once. Errors: "invalid icon: icon" for
  // empty pixels or a size that does not match them; otherwise the failed step.
  static std::expected<std::unique_ptr<Tray>, std::string> create(TrayOptions options);

  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  // Takes the item off the bus and removes the icon's files.
  ~Tray();

  // The PNG that the desktop is shown.
  const std::string& icon_file() const;

 private:
  struct Impl;
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qov::platform
