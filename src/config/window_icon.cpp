#include "config/window_icon.h"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace scrivlane::config {

namespace {

constexpr int kSize = kWindowIconSize;

// An ink-blue tile with rounded corners and a pale nib stroke across it from the lower left to the
// upper right, drawn once.
std::array<uint8_t, kSize * kSize * 4> draw_icon() {
  std::array<uint8_t, kSize * kSize * 4> px{};
  constexpr int kRadius = 6;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      uint8_t* p = &px[static_cast<size_t>((y * kSize + x) * 4)];
      // Distance into the rounded corner, when the pixel lies in a corner square.
      const int cx = x < kRadius ? kRadius - x : (x >= kSize - kRadius ? x - (kSize - kRadius - 1) : 0);
      const int cy = y < kRadius ? kRadius - y : (y >= kSize - kRadius ? y - (kSize - kRadius - 1) : 0);
      if (cx * cx + cy * cy > kRadius * kRadius) continue;  // outside the tile: transparent
      const bool stroke = std::abs((x + y) - (kSize - 1)) <= 2 && x > 6 && x < kSize - 6;
      p[0] = stroke ? 0xf3 : 0x2b;
      p[1] = stroke ? 0xee : 0x4c;
      p[2] = stroke ? 0xe2 : 0x7e;
      p[3] = 0xff;
    }
  }
  return px;
}

}  // namespace

platform::RgbaImage default_window_icon() {
  static const std::array<uint8_t, kSize* kSize* 4> pixels = draw_icon();
  return {std::string_view(reinterpret_cast<const char*>(pixels.data()), pixels.size()), kSize, kSize};
}

}  // namespace scrivlane::config
