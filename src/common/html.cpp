/*
 * Escapes text in one pass over its bytes, so an ampersand it writes is not escaped again.
 */
#include "common/html.h"

namespace kiru::html {

std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // Bytes of multi-byte UTF-8 characters land here and stay intact.
      default: out += c;
    }
  }
  return out;
}

}  // namespace kiru::html
