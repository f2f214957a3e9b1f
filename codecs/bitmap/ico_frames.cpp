// The ICO and CUR steps of the front's load and save frames (codec table slots).
#include <memory>

#include "codecs/bitmap/ico.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

using TIconRead = void (*)(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool preview,
                           TProgressRec& progress, std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha);

// Shared body of both load frames. The icon or cursor reader is passed in, and any transparency it
// reports is moved into the bitmap's alpha channel afterwards.
void FrameRead(TIconRead read, TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
               bool preview) {
  std::unique_ptr<TIEMask> alpha;
  // A preview only needs the record filled, so alpha is ignored and nothing is attached to the
  // bitmap.
  if (preview) {
    read(stream, bitmap, params, true, progress, alpha, true);
    return;
  }
  // Drops any alpha left from a previous image, so an entry without transparency does not inherit
  // it.
  bitmap.RemoveAlphaChannel(false);
  read(stream, bitmap, params, false, progress, alpha, false);
  // The reader leaves alpha empty when there is no transparency to keep, and bitmap stays empty
  // after a failure. Either way the bitmap is left without an alpha channel.
  if (alpha && !bitmap.IsEmpty()) bitmap.GetAlphaChannel()->CopyFromTIEMask(alpha.get());
}

}  // namespace

void ICOFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  FrameRead(ICOReadStream, stream, bitmap, params, progress, preview);
}

void CURFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  FrameRead(CURReadStream, stream, bitmap, params, progress, preview);
}

// The requested sizes are the leading entries of ICO_SIZES with a positive width. The first zero
// width ends the list, so entries after a gap are never written.
void ICOFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  int count = 0;
  while (count < IEMaxICOImages && params.ICO_SIZES[count].Width > 0) ++count;
  ICOWriteStream(stream, bitmap, params, progress, params.ICO_SIZES.data(), params.ICO_BITCOUNT.data(), count);
}

}  // namespace pravik
