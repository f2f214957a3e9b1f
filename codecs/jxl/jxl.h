// JPEG XL over libjxl: code streams and containers read (orientation as the
// file says, alpha, 16-bit samples, ICC profile, EXIF and XMP boxes), and
// written lossy or lossless.
#pragma once

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// Content test: a bare code stream (FF 0A) or the container's signature box.
// The position is kept.
bool JXLTryStream(TStream& stream);

// The load and save steps the front runs (codec table). JXL_QUALITY maps to
// a distance as cjxl maps its quality; 100 writes lossless.
void JXLFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void JXLFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// cjxl's mapping of a quality (0..100) to a distance; 0 is lossless.
double JXLDistanceForQuality(int quality);

}  // namespace pravik
