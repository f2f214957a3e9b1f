// GIF (87a and 89a) reader and writer: one image of a file, or the
// composition of an animation's frames up to the selected one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace pravik {

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TProgressRec;

// Walks the whole file from the stream's position, decodes the image at
// GIF_IMAGEINDEX into bitmap and fills the GIF fields of the record.
// imageCount receives the number of images in the file. The image's
// transparent pixels come back as alphaMask (0 transparent, 255 opaque; null
// when every pixel is opaque) unless ignoreAlpha. preview: the record only.
// Bad data: progress.Fail(reason); image data cut short: the pixels decoded
// are kept, with progress.Warn.
void ReadGIFStream(TStream& stream, TIEBitmap& bitmap, int& imageCount, TIOParamsVals& params,
                   TProgressRec& progress, bool preview, std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha);

// Writes bitmap as a one-image GIF file: a palette of at most 2^BITSPERSAMPLE
// colours, pixels with alpha below 128 transparent, then the graphic control
// extension, the image (interlaced when GIF_INTERLACED) and the comments.
// Sets GIF_TRANSPARENT when it writes transparent pixels.
void WriteGIFStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// ---- animations ---------------------------------------------------------------------
// An animation written frame by frame into a seekable stream: each frame goes
// out when added, with a local colour table, so only one frame is held.
struct TGIFAnimation {
  std::int64_t Start = 0;  // where the file starts in the stream
  int Frames = 0;
  int ScreenWidth = 0, ScreenHeight = 0;
  bool Broken = false;  // a write failed: the stream holds no sound file
};

std::unique_ptr<TGIFAnimation> GIFAnimationCreate(TStream& stream);
// Writes the frame at GIF_XPOS/GIF_YPOS with its GIF_ACTION, GIF_DELAYTIME,
// GIF_INTERLACED and transparency (alpha below 128), its palette built as
// WriteGIFStream builds it. The first frame also writes the header and, unless
// GIF_LOOPCOUNT is -1, the looping extension. Failure: progress's abort flag
// and Broken.
void GIFAnimationAdd(TGIFAnimation& anim, TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params,
                     TProgressRec& progress);
// Writes the trailer and sets the logical screen to hold every frame (and the
// first frame's GIF_WINWIDTH x GIF_WINHEIGHT). An animation without frames
// fails.
void GIFAnimationClose(TGIFAnimation& anim, TStream& stream, TProgressRec& progress);

// ---- every frame ----------------------------------------------------------------------
// Called with each frame of a file (the callee may change or keep it), its
// index and the number of images the file holds; the record describes it.
// Returning false stops the walk.
using TGIFEveryFrame = std::function<bool(TIEBitmap& frame, int index, int count)>;

// One walk through the file from the stream's position. Composed: each frame
// as the logical screen shows it once the frame is drawn (GIF_ACTION
// ioGIF_DrawBackground at 0,0, its own GIF_DELAYTIME). asStored: each frame's
// own rectangle and pixels with GIF_XPOS/GIF_YPOS, GIF_ACTION, GIF_DELAYTIME,
// GIF_INTERLACED and transparent pixels as alpha 0. Frame 0 cut short is
// delivered with a warning (as a load of the file would be); a later frame cut
// short or damaged ends the walk with a failure.
void GIFReadEveryFrame(TStream& stream, TIOParamsVals& params, TProgressRec& progress, bool asStored,
                       const TGIFEveryFrame& onFrame);

// The load and save steps the front runs for GIF (codec table). A file with
// several images loads as frames 0 to GIF_IMAGEINDEX composed on the logical
// screen, transparent where no frame has drawn.
void GIFFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void GIFFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

}  // namespace pravik
