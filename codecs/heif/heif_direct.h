// A HEIF item's one coded picture decoded straight by libde265 (HEVC) or
// dav1d (AV1), the decoder's own picture buffers kept as the planes: libheif
// 1.15 copies every decoded picture once more before handing it over.
#pragma once

#include <cstdint>
#include <memory>

namespace pravik {

struct THEIFItem;
struct THeifLib;

struct THEIFPlanes {
  int Width = 0, Height = 0;          // the picture's, after the coder's own crop
  int ShiftX = 0, ShiftY = 0;         // chroma subsampling, as shifts
  int Bits = 8;                       // a sample's; above 8, two bytes in the machine's order
  const std::uint8_t* Plane[3] = {};  // Y, Cb, Cr
  int Stride[3] = {};                 // in bytes
  std::shared_ptr<void> Owner;        // the decoder and its picture
};

// Decodes item (a Single one of file, which must outlive Owner, with its
// declared size) through lib (the codec's loaded table) when its picture is
// YCbCr of 8, 10 or 12 bits; false when it is not or the decoder failed (the caller then
// decodes through libheif, which says why).
bool HEIFDecodeDirect(const THeifLib& lib, const std::uint8_t* file, const THEIFItem& item, THEIFPlanes& out);

}  // namespace pravik
