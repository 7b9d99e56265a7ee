#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <functional>

namespace qov::test {
namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

std::optional<unsigned long> cardinal_property(Display* d, Window w, const char* name) {
  Atom atom = XInternAtom(d, name, True);
  if (atom == None) return std::nullopt;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  if (count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return value;
}

std::string title_of(Display* d, Window w) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", True);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", True);
  if (net_name != None && utf8 != None) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      std::string title(reinterpret_cast<char*>(data), count);
      XFree(data);
      if (!title.empty()) return title;
    }
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return {};
}

}  // namespace

// Windows of other processes come and go while the tree is walked; a request about
// a window that just vanished is not a failure of the test.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

X11Display::X11Display() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignore_x_errors); }

X11Display::~X11Display() {
  if (display_) XCloseDisplay(dpy(display_));
}

std::vector<X11Window> X11Display::windows_of(pid_t pid) {
  std::vector<X11Window> out;
  if (!display_) return out;
  Display* d = dpy(display_);
  XSync(d, False);
  std::function<void(Window)> walk = [&](Window parent) {
    Window root_return, parent_return;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, parent, &root_return, &parent_return, &children, &n)) return;
    for (unsigned int i = 0; i < n; ++i) {
      const Window w = children[i];
      auto owner = cardinal_property(d, w, "_NET_WM_PID");
      const std::string title = title_of(d, w);
      if (owner && static_cast<pid_t>(*owner) == pid && !title.empty()) {
        XWindowAttributes attrs{};
        XGetWindowAttributes(d, w, &attrs);
        out.push_back({w, title, attrs.map_state == IsViewable, attrs.width, attrs.height});
      }
    }
    if (children) XFree(children);
  };
  walk(DefaultRootWindow(d));
  return out;
}

std::optional<X11Window> X11Display::window_titled(pid_t pid, const std::string& title) {
  // GTK gives its hidden group leader and a tray fallback icon the same title; the
  // application window is the largest of them.
  std::optional<X11Window> best;
  for (auto& w : windows_of(pid)) {
    if (w.title == title && (!best || w.width * w.height > best->width * best->height)) best = w;
  }
  return best;
}

void X11Display::request_close(unsigned long window) {
  if (!display_) return;
  Display* d = dpy(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
}

}  // namespace qov::test
