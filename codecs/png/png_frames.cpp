// The PNG steps of the front's load and save frames (codec table slots).
#include <memory>

#include "codecs/png/png_codec.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

void PNGFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  // Drops any alpha the bitmap already holds, since the reader asks for an alpha channel only when
  // the file carries transparency.
  bitmap.RemoveAlphaChannel();
  ReadPNGStream(stream, bitmap, params, preview, progress);
}

void PNGFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  std::unique_ptr<TIEMask> mask;
  // Without alpha the mask stays null and the writer writes no transparency; the writer also
  // ignores a mask that is all set, not 8-bit, or a different size.
  if (bitmap.GetHasAlphaChannel()) {
    mask = std::make_unique<TIEMask>();
    bitmap.GetAlphaChannel()->CopyToTIEMask(*mask);
  }
  WritePNGStream(stream, bitmap, params, mask.get(), progress);
}

}  // namespace pravik
