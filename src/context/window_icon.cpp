#include "context/window_icon.h"

#include <array>

namespace kiru::context {
namespace {

constexpr int kSide = 16;
constexpr int kRadius = 3;

// Pixels of the mark, a "K": its stem and two arms.
constexpr bool in_mark(int x, int y) {
  if (y < 4 || y > 11) return false;
  if (x == 5 || x == 6) return true;
  int arm = y <= 7 ? 10 - (y - 4) : 7 + (y - 8);  // upper arm leans in, lower one out
  return x == arm || x == arm + 1;
}

// Outside the rounded square: farther than the radius from the corner's centre.
constexpr bool outside(int x, int y) {
  int dx = x < kRadius ? kRadius - x : (x > kSide - 1 - kRadius ? x - (kSide - 1 - kRadius) : 0);
  int dy = y < kRadius ? kRadius - y : (y > kSide - 1 - kRadius ? y - (kSide - 1 - kRadius) : 0);
  return dx * dx + dy * dy > kRadius * kRadius;
}

constexpr std::array<uint8_t, kSide * kSide * 4> make_icon() {
  std::array<uint8_t, kSide * kSide * 4> px{};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      auto* p = &px[static_cast<size_t>((y * kSide + x) * 4)];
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

constexpr std::array<uint8_t, kSide * kSide * 4> kIcon = make_icon();
static_assert(kIcon.size() == 1024);
static_assert(kIcon[3] == 0 && kIcon[(kSide - 1) * 4 + 3] == 0);

}  // namespace

WindowIcon default_window_icon() { return {kIcon, kSide, kSide}; }

}  // namespace kiru::context
