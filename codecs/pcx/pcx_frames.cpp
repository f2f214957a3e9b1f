// The PCX and DCX steps of the front's load and save frames (codec table slots).
#include <algorithm>
#include <cstring>

#include "codecs/pcx/pcx.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"
#include "imageio/base/kit.h"

namespace pravik {

void PCXFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  std::int64_t pos = stream.GetPosition();
  std::int64_t size = stream.GetSize() - pos;
  // Content detection names tagged streams PCX too: "PCX2", 0 and the image
  // size in bytes 8 to 11 before the image, or "PCX", 0 before the image.
  std::uint8_t tag[12] = {};
  const std::int64_t got = stream.Read(tag, 12);
  stream.Seek(pos, soBeginning);
  if (got == 12 && std::memcmp(tag, "PCX2\0", 5) == 0) {
    const std::int64_t length = IELE32(tag + 8);
    stream.Seek(pos + 12, soBeginning);
    ReadPcxStream(stream, bitmap, params, std::min(length, size - 12), progress, preview);
    stream.Seek(pos + 12 + std::min(length, size - 12), soBeginning);
    return;
  }
  if (got >= 4 && std::memcmp(tag, "PCX\0", 4) == 0) {
    pos += 4;
    size -= 4;
    stream.Seek(pos, soBeginning);
  }
  ReadPcxStream(stream, bitmap, params, size, progress, preview);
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
