#include "context/app_description.h"

namespace kiru::context {

AppDescription build_app_description() {
  WindowSpec main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Kiru";
  main.width = 1440.0;
  main.height = 960.0;
  main.maximized = true;
  AppDescription d;
  d.windows.push_back(std::move(main));
  return d;
}

}  // namespace kiru::context
