#include "desktop/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <utility>

#include "core/gobject_ptr.h"
#include "desktop/tray_icon.h"
#include "desktop/tray_registration.h"

namespace qov::platform {

struct Tray::Impl {
  // One menu item's connection back to its tray.
  struct ItemSlot {
    Impl* owner;
    std::string id;
    GtkWidget* item;  // borrowed: the menu holds it
    gulong handler = 0;
  };

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  ~Impl() {
    registration = nullptr;
    for (const auto& slot : items) {
      if (slot->handler != 0) g_signal_handler_disconnect(slot->item, slot->handler);
    }
    if (indicator) app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    indicator = nullptr;
    if (menu) gtk_widget_destroy(menu.get());
    menu = nullptr;
    // icons goes last: the desktop may still read the file until the item is gone.
  }

  static void on_activate_trampoline(GtkMenuItem*, gpointer user_data) {
    auto* slot = static_cast<ItemSlot*>(user_data);
    try {
      if (slot->owner->on_menu_event) slot->owner->on_menu_event(slot->id);
    } catch (...) {
      // The handler's failure is its own; GTK must not see it.
    }
  }

  std::function<void(std::string_view)> on_menu_event;
  std::unique_ptr<TrayIconFolder> icons;
  std::string icon_file;
  GObjectPtr<GtkWidget> menu;  // our own reference, sunk
  std::vector<std::unique_ptr<ItemSlot>> items;
  GObjectPtr<GDBusConnection> session_bus;  // see create(); null without a session bus
  GObjectPtr<AppIndicator> indicator;
  std::unique_ptr<TrayRegistration> registration;  // borrows session_bus and indicator
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Tray::~Tray() = default;

const std::string& Tray::icon_file() const { return impl_->icon_file; }

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(TrayOptions options) {
  if (!valid_tray_icon(options.rgba, options.width, options.height)) {
    return std::unexpected("invalid icon: icon");
  }
  auto impl = std::make_unique<Impl>();
  impl->on_menu_event = std::move(options.on_menu_event);

  auto icons = TrayIconFolder::create(options.id);
  if (!icons) return std::unexpected(icons.error());
  impl->icons = std::move(*icons);
  auto icon = impl->icons->write(options.rgba, options.width, options.height);
  if (!icon) return std::unexpected(icon.error());
  impl->icon_file = icon->file;

  impl->menu = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  for (const TrayMenuItem& entry : options.menu) {
    // A plain label: no mnemonic, no accelerator.
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(item, TRUE);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu.get()), item);
    // Only visible items are exported to the desktop.
    gtk_widget_show(item);
    auto slot = std::make_unique<Impl::ItemSlot>(Impl::ItemSlot{impl.get(), entry.id, item});
    slot->handler =
        g_signal_connect(item, "activate", G_CALLBACK(&Impl::on_activate_trampoline), slot.get());
    impl->items.push_back(std::move(slot));
  }

  // The indicator's shared session-bus connection, opened here so that its own
  // asynchronous request finds it up; the registration below watches on it too.
  impl->session_bus =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));

  // The indicator has no click events and no tooltip: menu_on_left_click cannot be
  // honoured, and the tooltip becomes the title and the icon's description.
  impl->indicator = GObjectPtr<AppIndicator>::adopt(app_indicator_new_with_path(
      options.id.c_str(), icon->name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
      impl->icons->path().c_str()));
  if (!impl->indicator) return std::unexpected("failed to create the tray icon");
  app_indicator_set_icon_full(impl->indicator.get(), icon->name.c_str(), options.tooltip.c_str());
  app_indicator_set_title(impl->indicator.get(), options.tooltip.c_str());
  app_indicator_set_menu(impl->indicator.get(), GTK_MENU(impl->menu.get()));
  app_indicator_set_status(impl->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  // Without a session bus there is no watcher to reach; the indicator falls back to
  // an icon of the older kind on its own.
  if (impl->session_bus) {
    impl->registration = std::make_unique<TrayRegistration>(
        impl->session_bus.get(), G_OBJECT(impl->indicator.get()), indicator_item_path(options.id),
        options.id);
  }
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

}  // namespace qov::platform
