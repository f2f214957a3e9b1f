// The JPEG steps of the front's load and save frames (codec table slots).
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_private.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

void JPEGFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  ReadJPegStream(stream, nullptr, bitmap, params, progress, preview, false, true, false, true, true, -1,
                 params.ISNATIVEPIXELFORMAT);
}

void JPEGFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  JpegUpdateResolutionBlock(params);
  JpegStoreIPTC(params);
  // The EXIF block is rebuilt here once EXIF support lands; until then an EXIF
  // APP1 marker travels on as it was read.
  JpegStoreXMP(params);
  WriteJPegStream(stream, bitmap, params, progress);
}

}  // namespace pravik
