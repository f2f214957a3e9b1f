// JPEG XL over libjxl: code streams and containers read (orientation as the
// file says, alpha, 16-bit samples, ICC profile, EXIF and XMP boxes), and
// written lossy or lossless.
#pragma once

#include <cstdint>
#include <vector>

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// Content test: a bare code stream (FF 0A) or the container's signature box.
// The position is kept.
bool JXLTryStream(TStream& stream);

// The load and save steps the front runs (codec table). JXL_QUALITY maps to
// a distance as cjxl maps its quality; 100 writes lossless, and a JPEG
// source handed over (SOURCE_CODING) keeps its coefficients, so that the JPEG
// can be rebuilt from the file.
void JXLFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void JXLFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// The JPEG file a JPEG XL file holding reconstruction data was made from,
// byte for byte; false when it holds none (or libjxl cannot be loaded).
bool JXLRebuildJPEG(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& jpeg);

// cjxl's mapping of a quality (0..100) to a distance; 0 is lossless.
double JXLDistanceForQuality(int quality);

}  // namespace pravik
