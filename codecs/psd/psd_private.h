// What the PSD reader and writer share: the header fields and the colour
// modes, with the pixel format each mode and depth maps to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/bitmap.h"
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

// Photoshop stores the merged colours of an RGB or grey document with
// transparency composited over white, so that a reader without transparency
// shows it flat. With max the top of the range and a the alpha scaled to it:
// m = (c a + max (max - a)) / max on writing, c = (m - max + a) max / a on
// reading, rounded and clamped. Clear pixels are stored white and read as
// stored (their colour says nothing); opaque pixels are as they are. Samples are T, the first `samples`
// of every `stride` per pixel; the alpha bitmap holds A per pixel.
struct TPSDLayer;
// True when a lone layer read whole (IEReadPSD) holds the picture the merged
// image shows, in the same pixel format: its colours are then exact.
bool PSDLayerIsThePicture(TIEBitmap& merged, TPSDLayer& layer);

inline bool PSDMattedMode(int mode) { return mode == pmRGB || mode == pmGrey; }

inline std::int64_t PSDMatteSample(std::int64_t v, std::int64_t a, std::int64_t max, bool matte) {
  const std::int64_t n = matte ? v * a + max * (max - a) : (v - max + a) * max;
  const std::int64_t d = matte ? max : a;
  return n <= 0 ? 0 : std::min(max, (2 * n + d) / (2 * d));
}

template <class T, class A>
void PSDMatte(TIEBitmap& bitmap, TIEBitmap& alpha, int samples, int stride, bool matte) {
  constexpr std::int64_t kMax = T(~T(0)), kScale = kMax / A(~A(0));
  for (int y = 0; y < bitmap.GetHeight(); ++y) {
    std::uint8_t* row = bitmap.GetScanLine(y);
    const std::uint8_t* o = alpha.GetScanLine(y);
    for (int x = 0; x < bitmap.GetWidth(); ++x) {
      A stored;
      std::memcpy(&stored, o + sizeof(A) * x, sizeof(A));
      const std::int64_t a = stored * kScale;
      if (a == kMax || (a == 0 && !matte)) continue;
      for (int i = x * stride; i < x * stride + samples; ++i) {
        T v;
        std::memcpy(&v, row + sizeof(T) * i, sizeof(T));
        v = T(PSDMatteSample(v, a, kMax, matte));
        std::memcpy(row + sizeof(T) * i, &v, sizeof(T));
      }
    }
  }
}

}  // namespace pravik
