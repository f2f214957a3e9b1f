// Bit-order helpers shared by the TIFF coders (FillOrder 2 stores the bits of
// every byte least significant first).
#pragma once

#include <array>
#include <cstdint>

namespace pravik {

inline constexpr std::array<std::uint8_t, 256> kTIFFBitReverse = [] {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(r);
  }
  return t;
}();

inline void TIFFReverseBits(std::uint8_t* data, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) data[i] = kTIFFBitReverse[data[i]];
}

}  // namespace pravik
