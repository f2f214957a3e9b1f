// The PCX and DCX steps of the front's load and save frames (codec table slots).
#include <cstdint>

#include "codecs/pcx/pcx.h"
#include "codecs/pcx/pcx_private.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

void PCXFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  const std::int64_t size = PCXSkipTag(stream);
  const std::int64_t start = stream.GetPosition();
  ReadPcxStream(stream, bitmap, params, size, progress, preview);
  stream.Seek(start + size, soBeginning);  // past the image, whatever was read of it
}

void PCXFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  WritePcxStream(stream, bitmap, params, progress);
}

void DCXFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  ReadDcxStream(stream, bitmap, params, progress, preview);
}

void DCXFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  WriteDcxStream(stream, bitmap, params, progress);
}

}  // namespace pravik
