// AVIF image sequences over libavif (AV1 through dav1d, its first choice):
// the frames of a file's sequence track, with their
// durations. libheif reads an AVIF's still pictures but no tracks; the front
// hands this reader what only a track holds.
#pragma once

#include <cstdint>
#include <functional>

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// What an AVIF file's boxes say of a sequence: none, a track besides a
// still primary picture (avifenc writes its first frame as one), or a track
// only. The "avis" brand and a "moov" box make a sequence. The position is
// kept.
enum class TAVIFSequence : std::uint8_t { None, WithStill, Only };
TAVIFSequence AVIFSequenceOf(TStream& stream);

// The load step for a sequence: frame IMAGEINDEX of the track (decoded from
// the key frame before it), IMAGECOUNT the frames of the track, GIF_DELAYTIME
// its duration in hundredths of a second.
void AVIFSFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);

// The frames of the track without decoding any; 0 when it cannot be parsed.
// The position is kept.
int AVIFSFrameCount(TStream& stream);

// Every frame of the track in turn, decoded one after the other, handed to
// onFrame with its index and the frame count; false stops. The record gives
// each frame's GIF_DELAYTIME and GIF_LOOPCOUNT (0: the sequence loops). A
// frame that cannot be decoded fails progress (those before it were handed
// over).
using TAVIFSEveryFrame = std::function<bool(TIEBitmap& frame, int index, int count)>;
void AVIFSReadEveryFrame(TStream& stream, TIOParamsVals& params, TProgressRec& progress, const TAVIFSEveryFrame& onFrame);

}  // namespace pravik
