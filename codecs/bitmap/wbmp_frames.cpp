// The WBMP steps of the front's load and save frames (codec table slots).
#include "codecs/bitmap/wbmp.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

void WBMPFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  if (!preview) bitmap.RemoveAlphaChannel();
  WBMPReadStream(stream, bitmap, params, preview, progress);
}

void WBMPFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  WBMPWriteStream(stream, bitmap, params, progress);
}

}  // namespace pravik
