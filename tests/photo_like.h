// A photo-like picture made in code for the tests that measure coded sizes:
// smooth shading over the whole frame with fine detail on it, as JPEG and
// JPEG XL see a photo.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "image/bitmap.h"

namespace pravik {

inline bool MakePhotoLike(TIEBitmap& b, int w, int h) {
  if (!b.Allocate(w, h, ie24RGB)) return false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double n = std::sin(x * 0.05) * std::cos(y * 0.07) * 20 + ((x * 31 + y * 17) % 13);
      const double u = 170.0 * x / w, v = 200.0 * y / h;
      b.SetPixels_ie24RGB(x, y, CreateRGB(static_cast<std::uint8_t>(std::clamp(60 + u + n, 0.0, 255.0)),
                                          static_cast<std::uint8_t>(std::clamp(40 + v + n, 0.0, 255.0)),
                                          static_cast<std::uint8_t>(std::clamp(200 - u * 0.75 + n, 0.0, 255.0))));
    }
  return true;
}

}  // namespace pravik
