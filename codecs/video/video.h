// Frames of a video over FFmpeg: the frames of an AVI file, decoded
// with the AVI demuxer forced (no probing of other formats), a list of
// decoders, a pixel cap and a packet budget.
#pragma once

#include <functional>
#include <memory>

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
class TIERowSource;
struct TProgressRec;

// The load step the front runs for AVI (codec table). AVI_FRAMECOUNT and
// AVI_FRAMEDELAYTIME (milliseconds) describe the video.
void AVIFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);

// The first frame as rows in order (the frame the load gives): the frame
// is decoded when the rows are opened, then converted to 24-bit colour a
// band at a time, the same bands as the load converts. Null with
// progress.Fail when no frame can be decoded.
std::unique_ptr<TIERowSource> AVIOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress);

// Every frame of the file in turn, in 24-bit colour, handed to onFrame with
// its index and the count the file gives (at least the frames seen); false
// stops. A file without a decodable frame, or a frame that cannot be
// decoded, fails progress (the frames before it were handed over).
void AVIReadEveryFrame(TStream& stream, TIOParamsVals& params, TProgressRec& progress,
                       const std::function<bool(TIEBitmap& frame, int index, int count)>& onFrame);

}  // namespace pravik
