// Putting text into HTML. Stateless; thread-safe.
#pragma once
#include <string>
#include <string_view>

namespace kiru::html {

// For HTML text and attribute values: "&", "<", ">", the double quote and the
// apostrophe become "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;".
std::string html_escape(std::string_view s);

}  // namespace kiru::html
