/*
 * Asks the X server about its windows, its screen and its window manager, so that tests can check
 * a window from outside the process that owns it. Each function opens its own connection and
 * closes it before returning, so no state is shared and the calls can come in any order. Without a
 * display they return an empty or false result instead of failing.
 */
#include "window/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kiru::test {

// Lists the direct children of the root window, including unmapped ones; callers filter by
// `viewable`. A property that a window lacks leaves its field at the default.
std::vector<TopLevelWindow> top_level_windows() {
  std::vector<TopLevelWindow> out;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return out;
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    Atom role_atom = XInternAtom(display, "WM_WINDOW_ROLE", False);
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    for (unsigned i = 0; i < count; ++i) {
      TopLevelWindow w;
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) && name) {
        w.title = name;
        XFree(name);
      }
      XTextProperty role;
      if (XGetTextProperty(display, children[i], &role, role_atom) && role.value) {
        w.role = reinterpret_cast<char*>(role.value);
        XFree(role.value);
      }
      Atom type;
      int format;
      unsigned long items = 0, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                             &format, &items, &after, &data) == Success &&
          items == 1 && format == 32) {
        // Xlib returns format 32 items as an array of long, even where long has 64 bits, hence the
        // cast.
        w.pid = *reinterpret_cast<unsigned long*>(data);
      }
      if (data) XFree(data);
      XWindowAttributes attrs;
      if (XGetWindowAttributes(display, children[i], &attrs)) {
        w.width = attrs.width;
        w.height = attrs.height;
        w.viewable = attrs.map_state == IsViewable;
      }
      out.push_back(w);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return out;
}

ScreenSize screen_size() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {};
  ScreenSize size{DisplayWidth(display, DefaultScreen(display)),
                  DisplayHeight(display, DefaultScreen(display))};
  XCloseDisplay(display);
  return size;
}

// Window managers that follow EWMH set this property on the root window.
bool window_manager_running() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long items = 0, after;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                  XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
               items > 0;
  if (data) XFree(data);
  XCloseDisplay(display);
  return found;
}

}  // namespace kiru::test
