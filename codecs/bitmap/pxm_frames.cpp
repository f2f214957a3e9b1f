// The PXM steps of the front's load and save frames (codec table slots).
#include "codecs/bitmap/pxm.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

void PXMFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  if (!preview) bitmap.RemoveAlphaChannel();
  PXMReadStream(stream, bitmap, params, preview, progress);
}

void PXMFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  PXMWriteStream(stream, bitmap, params, progress);
}

}  // namespace pravik
