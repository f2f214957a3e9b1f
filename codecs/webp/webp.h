// WebP over libwebp: still and animated files read (an animation's first
// frame), lossy and lossless files written, with alpha, ICC profile, EXIF and
// XMP.
#pragma once

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// Content test: "RIFF", size, "WEBP". The position is kept.
bool WEBPTryStream(TStream& stream);

// The load and save steps the front runs (codec table). Quality is
// WEBP_QUALITY: 100 writes lossless, below it lossy at that quality.
void WEBPFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void WEBPFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

}  // namespace pravik
