// The JPEG 2000 steps of the front's load and save frames (codec table slots).
#include "codecs/jpeg2000/jpeg2000.h"
#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

void J2KFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  J2KReadStream(stream, bitmap, params, preview, progress);
}

void JP2FrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  J2KWriteStream(stream, bitmap, params, j2kFormatJP2, progress);
}

void J2KFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  J2KWriteStream(stream, bitmap, params, j2kFormatCodeStream, progress);
}

}  // namespace pravik
