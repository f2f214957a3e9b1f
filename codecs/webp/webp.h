// WebP over libwebp: still and animated files read (a load takes the frame
// of an animation IMAGEINDEX names, the frame walk every frame), lossy and
// lossless files written, with alpha, ICC profile, EXIF and XMP.
#pragma once

#include <functional>

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// Content test: "RIFF", size, "WEBP". The position is kept.
bool WEBPTryStream(TStream& stream);

// Every frame of the file in turn, composed on the animation's canvas (RGBA),
// handed to onFrame with its index and the frame count; false stops. The
// record gives each frame's GIF_DELAYTIME (hundredths of a second) and the
// animation's GIF_LOOPCOUNT as GIF counts it. A still file is one frame. A
// frame that cannot be decoded fails progress (those before it were handed
// over).
using TWEBPEveryFrame = std::function<bool(TIEBitmap& frame, int index, int count)>;
void WEBPReadEveryFrame(TStream& stream, TIOParamsVals& params, TProgressRec& progress, const TWEBPEveryFrame& onFrame);

// The load and save steps the front runs (codec table). Quality is
// WEBP_QUALITY: 100 writes lossless, below it lossy at that quality.
void WEBPFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void WEBPFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

}  // namespace pravik
