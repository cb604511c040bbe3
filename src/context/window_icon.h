// The default window icon: 16 x 16 RGBA pixels compiled into the program.
#pragma once
#include <cstdint>
#include <span>

namespace kiru::context {

// An image the context refers to without owning: 4 bytes a pixel (red, green,
// blue, alpha), rows top to bottom.
struct WindowIcon {
  std::span<const uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The 16 x 16 icon: a rose-red rounded square with a lighter "K"; corners transparent.
WindowIcon default_window_icon();

}  // namespace kiru::context
