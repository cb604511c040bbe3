// What the X display shows, read with Xlib (kept apart: its macros clash with C++ code).
#pragma once
#include <string>
#include <vector>

namespace kiru::test {

struct TopLevelWindow {
  std::string title;  // WM_NAME
  std::string role;   // WM_WINDOW_ROLE
  int width = 0;
  int height = 0;
  bool viewable = false;
  long pid = 0;  // _NET_WM_PID, 0 when not set
};

// The children of the root window of $DISPLAY; empty when it cannot be opened.
std::vector<TopLevelWindow> top_level_windows();

// The size of the default screen of $DISPLAY; {0, 0} when it cannot be opened.
struct ScreenSize {
  int width = 0;
  int height = 0;
};
ScreenSize screen_size();

// True when a window manager announces itself on the root window.
bool window_manager_running();

}  // namespace kiru::test
