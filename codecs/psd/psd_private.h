// What the PSD reader and writer share: the header fields and the colour
// modes, with the pixel format each mode and depth maps to.
#pragma once

#include <cstdint>

#include "image/pixel.h"

namespace pravik {

inline constexpr int kPSDHeaderSize = 26;
// Version 1 files hold at most this many pixels a side (PackBits row byte
// counts are 16-bit words).
inline constexpr int kPSDMaxSide = 30000;

enum TPSDMode : int {
  pmBitmap = 0,
  pmGrey = 1,
  pmIndexed = 2,
  pmRGB = 3,
  pmCMYK = 4,
  pmMultichannel = 7,
  pmDuotone = 8,
  pmLab = 9,
};

// The resources this codec reads and writes.
enum : int {
  prResolution = 1005,
  prIPTC = 1028,
  prThumbnail = 1036,
  prICC = 1039,
  prTransparentIndex = 1047,
  prXMP = 1060,
};

struct TPSDFormat {
  int Mode, Depth;
  TIEPixelFormat Format;
  int ColourChannels;
};

// Modes and depths this codec reads; duotone reads as grey (its ink curves
// are not applied). 32-bit samples are floats, 0 to 1 taken as the range and
// the rest clamped, kept as 16-bit words.
inline constexpr TPSDFormat kPSDFormats[] = {
    {pmBitmap, 1, ie1g, 1},     {pmGrey, 8, ie8g, 1},       {pmGrey, 16, ie16g, 1},    {pmDuotone, 8, ie8g, 1},
    {pmDuotone, 16, ie16g, 1},  {pmIndexed, 8, ie8p, 1},    {pmRGB, 8, ie24RGB, 3},    {pmRGB, 16, ie48RGB, 3},
    {pmCMYK, 8, ieCMYK, 4},     {pmCMYK, 16, ieCMYK, 4},    {pmLab, 8, ieCIELab, 3},   {pmLab, 16, ieCIELab, 3},
    {pmGrey, 32, ie16g, 1},     {pmRGB, 32, ie48RGB, 3},
};

inline const TPSDFormat* PSDFindFormat(int mode, int depth) {
  for (const TPSDFormat& f : kPSDFormats)
    if (f.Mode == mode && f.Depth == depth) return &f;
  return nullptr;
}

inline std::uint16_t PSDBE16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t PSDBE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

}  // namespace pravik
