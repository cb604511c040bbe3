#include "context/window_icon.h"

#include <array>

namespace kiru::context {
namespace {

constexpr int SIDE = 16;
constexpr int RADIUS = 3;

// Pixels of the mark, a "K": its stem and two arms.
constexpr bool in_mark(int x, int y) {
  if (y < 4 || y > 11) return false;
  if (x == 5 || x == 6) return true;
  int arm = y <= 7 ? 10 - (y - 4) : 7 + (y - 8);  // upper arm leans in, lower one out
  return x == arm || x == arm + 1;
}

// Outside the rounded square: farther than the radius from the corner's centre.
constexpr bool outside(int x, int y) {
  int dx = x < RADIUS ? RADIUS - x : (x > SIDE - 1 - RADIUS ? x - (SIDE - 1 - RADIUS) : 0);
  int dy = y < RADIUS ? RADIUS - y : (y > SIDE - 1 - RADIUS ? y - (SIDE - 1 - RADIUS) : 0);
  return dx * dx + dy * dy > RADIUS * RADIUS;
}

constexpr std::array<uint8_t, SIDE * SIDE * 4> make_icon() {
  std::array<uint8_t, SIDE * SIDE * 4> px{};
  for (int y = 0; y < SIDE; ++y) {
    for (int x = 0; x < SIDE; ++x) {
      auto* p = &px[static_cast<size_t>((y * SIDE + x) * 4)];
      if (outside(x, y)) continue;  // transparent black
      bool mark = in_mark(x, y);
      p[0] = mark ? 252 : 235;
      p[1] = mark ? 214 : 52;
      p[2] = mark ? 226 : 108;
      p[3] = 255;
    }
  }
  return px;
}

constexpr std::array<uint8_t, SIDE * SIDE * 4> ICON = make_icon();
static_assert(ICON.size() == 1024);
static_assert(ICON[3] == 0 && ICON[(SIDE - 1) * 4 + 3] == 0);

}  // namespace

WindowIcon default_window_icon() { return {ICON, SIDE, SIDE}; }

}  // namespace kiru::context
