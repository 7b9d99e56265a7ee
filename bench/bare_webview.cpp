// The baseline program of the start-up benchmark: one GTK window with one web
// view on a page of its own scheme, whose script makes one POST to that scheme as
// soon as it runs (the counterpart of the boot page's first page call). With
// "--hidden" the window is never shown, as the shell's is when it starts in the tray.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "bare_site.h"

namespace {

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>bare</title></head>
<body><p>bare</p><script>
fetch("bench://localhost/echo", {method: "POST", body: "{}"}).then((r) => r.text());
</script></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  const bool hidden = argc > 1 && std::strcmp(argv[1], "--hidden") == 0;
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  qov::bench::register_bare_site(context, kPage);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), qov::bench::kBarePageUrl);
  if (hidden) {
    gtk_widget_show(view);
  } else {
    gtk_widget_show_all(window);
  }
  gtk_main();
  return 0;
}
