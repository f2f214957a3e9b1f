// A frame of a video over FFmpeg: the first frame of an AVI file, decoded
// with the AVI demuxer forced (no probing of other formats), a list of
// decoders, a pixel cap and a packet budget.
#pragma once

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// The load step the front runs for AVI (codec table). AVI_FRAMECOUNT and
// AVI_FRAMEDELAYTIME (milliseconds) describe the video.
void AVIFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);

}  // namespace pravik
