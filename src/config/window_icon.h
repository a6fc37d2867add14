// The default window icon: the 32 × 32 image of "icons/32x32.png", carried as 4,096 bytes of RGBA
// pixels so that no image is decoded at start.
#pragma once

#include "platform/shell/shell.h"

namespace scrivlane::config {

inline constexpr int kWindowIconSize = 32;

// The icon's pixels, row by row from the top; the storage lives as long as the process.
platform::RgbaImage default_window_icon();

}  // namespace scrivlane::config
