// A HEIF item's one coded picture decoded straight by libde265 (HEVC) or
// dav1d (AV1), the decoder's own picture buffers kept as the planes: libheif
// 1.15 copies every decoded picture once more before handing it over.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/heif/heif_item.h"

namespace pravik {

struct THeifLib;

struct THEIFPlanes {
  int Width = 0, Height = 0;          // the picture's, after the coder's own crop
  int ShiftX = 0, ShiftY = 0;         // chroma subsampling, as shifts
  int Bits = 8;                       // a sample's; above 8, two bytes in the machine's order
  bool Mono = false;                  // luma only (Plane[1] and [2] null)
  const std::uint8_t* Plane[3] = {};  // Y, Cb, Cr
  int Stride[3] = {};                 // in bytes
  std::shared_ptr<void> Owner;        // the decoder and its picture
  // The colour record the coded data carries (HEVC's VUI, or its
  // decoder's defaults; AV1's sequence header), as libheif's decoder
  // plugins report it: what libheif turns the picture by when its item has
  // no nclx record of its own.
  THEIFColour Coded;
};

// Decodes item (a Single one of file, which must outlive Owner, with its
// declared size) through lib (the codec's loaded table) when its picture is
// YCbCr of 8, 10 or 12 bits; false when it is not or the decoder failed (the caller then
// decodes through libheif, which says why). lumaOnly: an alpha picture,
// of which the luma is wanted, monochrome pictures taken too.
bool HEIFDecodeDirect(const THeifLib& lib, const std::uint8_t* file, const THEIFItem& item, THEIFPlanes& out,
                      bool lumaOnly = false);

// How libheif 1.15 turns a coded picture's YCbCr into RGB: every chroma
// sample stands for the pixels it covers, the matrix in single precision,
// each sum rounded as libheif rounds it. Matching its bytes is the point:
// a picture reads the same whichever way it went.
struct THEIFMatrix {
  bool Identity = false;  // coded as green, blue, red (matrix 0)
  bool FullRange = true;
  float RCr = 0, GCb = 0, GCr = 0, BCb = 0;
};

// The turn for a coded picture: by its item's nclx record, else by the one
// its coded data carries. False for the records whose turn is not matched
// here (YCgCo, a matrix derived from the primaries).
bool HEIFMatrixOf(const THEIFItem& item, const THEIFPlanes& planes, THEIFMatrix& out);

// count pixels of p turned by m, the first at (x, y) of the planes, each
// next one (dx, dy) on: blue, green, red of 8 bits, or (p.Bits above 8)
// red, green, blue widened to 16 bits as the bitmap takes libheif's deep
// RGB.
void HEIFPlanesRow(const THEIFPlanes& p, const THEIFMatrix& m, int x, int y, int dx, int dy, int count,
                   std::uint8_t* out);

// Where the pixels of a picture turned, mirrored and cropped as libheif
// 1.15 does it lie in the picture as decoded: pixel (x, y) of the result is
// (X0 + x * Right[0] + y * Down[0], Y0 + x * Right[1] + y * Down[1]).
struct THEIFPlacement {
  int Width = 0, Height = 0;  // the result's
  int X0 = 0, Y0 = 0;
  int Right[2] = {1, 0}, Down[2] = {0, 1};
};

// The placement of transforms applied in order to a decoded picture of
// width x height; false where libheif fails on them (a mirror of deep
// samples, a crop outside the picture) or its arithmetic is not matched
// (a crop whose fractions overflow its 32 bits).
bool HEIFPlace(int width, int height, const std::vector<THEIFTransform>& transforms, bool deep, THEIFPlacement& out);

// Row y of an alpha picture's luma as 8-bit alpha, its first width samples:
// as they are at 8 bits, deeper ones as the bitmap takes libheif's deep
// alpha (widened over 16 bits, then rounded to 8).
void HEIFAlphaRow(const THEIFPlanes& p, int y, int width, std::uint8_t* out);

}  // namespace pravik
