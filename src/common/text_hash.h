// A hash for maps keyed by any text (std::string, CompactString), so that with
// std::equal_to<> they are searched by a string_view without a copy of the key.
#pragma once
#include <cstddef>
#include <functional>
#include <string_view>

namespace kiru {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace kiru
