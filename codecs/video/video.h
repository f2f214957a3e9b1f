// Frames of a video over FFmpeg: the frames of an AVI file, decoded
// with the AVI demuxer forced (no probing of other formats), a list of
// decoders, a pixel cap and a packet budget.
#pragma once

#include <functional>

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// The load step the front runs for AVI (codec table). AVI_FRAMECOUNT and
// AVI_FRAMEDELAYTIME (milliseconds) describe the video.
void AVIFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);

// Every frame of the file in turn, in 24-bit colour, handed to onFrame with
// its index and the count the file gives (at least the frames seen); false
// stops. A file without a decodable frame, or a frame that cannot be
// decoded, fails progress (the frames before it were handed over).
void AVIReadEveryFrame(TStream& stream, TIOParamsVals& params, TProgressRec& progress,
                       const std::function<bool(TIEBitmap& frame, int index, int count)>& onFrame);

}  // namespace pravik
