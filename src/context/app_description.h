// The compiled-in description of the desktop application that the host reads:
// for now its one window. Built from constants; immutable once built, so a built
// description may be shared between threads.
#pragma once
#include <string>
#include <vector>

namespace kiru::context {

// One application window.
struct WindowSpec {
  std::string label;
  std::string url;    // a page of the embedded asset set
  std::string title;
  double width = 0;   // logical pixels
  double height = 0;
  bool maximized = false;
};

struct AppDescription {
  std::vector<WindowSpec> windows;  // created at start-up, in this order
};

// The description: one window, "main", showing "index.html". Never fails.
AppDescription build_app_description();

}  // namespace kiru::context
