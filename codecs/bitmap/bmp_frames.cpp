// The BMP steps of the front's load and save frames (codec table slots).
#include <memory>

#include "codecs/bitmap/bmp.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

void BMPFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  std::unique_ptr<TIEMask> alpha;
  const bool noFileHeader = BMPStartsWithInfoHeader(stream);
  // A preview fills only the record, so the whole stream size bounds the read and alpha is
  // ignored.
  if (preview) {
    BMPReadStream(stream, bitmap, stream.GetSize(), params, progress, true, noFileHeader, alpha, true);
    return;
  }
  // Drops any alpha channel from an earlier image first, so only alpha this file supplies ends up
  // on the bitmap.
  bitmap.RemoveAlphaChannel(false);
  // Size 0 means unknown; 32-bit pixel alpha is collected only when BMP_HANDLETRANSPARENCY is set.
  BMPReadStream(stream, bitmap, 0, params, progress, false, noFileHeader, alpha, !params.BMP_HANDLETRANSPARENCY);
  if (alpha) bitmap.GetAlphaChannel()->CopyFromTIEMask(alpha.get());
}

// Saving uses the same BMP_HANDLETRANSPARENCY flag to decide whether 32-bit pixels carry the
// image's alpha.
void BMPFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  BMPWriteStream(stream, bitmap, params, progress, params.BMP_HANDLETRANSPARENCY);
}

}  // namespace pravik
