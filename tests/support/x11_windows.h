#pragma once
// Looks at the X display the way a window manager would: top-level windows of a
// process, their titles and whether they are shown; and asks a window to close.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qov::test {

struct X11Window {
  unsigned long id = 0;
  std::string title;   // _NET_WM_NAME, else WM_NAME
  bool viewable = false;
  int width = 0, height = 0;
};

class X11Display {
 public:
  X11Display();  // $DISPLAY
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Top-level windows whose _NET_WM_PID is pid and that have a title.
  std::vector<X11Window> windows_of(pid_t pid);
  std::optional<X11Window> window_titled(pid_t pid, const std::string& title);
  // Sends WM_DELETE_WINDOW, as a window manager's close button does.
  void request_close(unsigned long window);

 private:
  void* display_ = nullptr;
};

}  // namespace qov::test
