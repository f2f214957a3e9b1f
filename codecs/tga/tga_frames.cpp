// The TGA steps of the front's load and save frames (codec table slots).
#include <memory>

#include "codecs/tga/tga.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

// ReadTGAStream fills the mask only for pixels with alpha, and leaves it null when every alpha
// value is 0.
void TGAFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  // Dropped first, so a picture without alpha keeps none from the bitmap's previous image.
  bitmap.RemoveAlphaChannel();
  std::unique_ptr<TIEMask> mask;
  ReadTGAStream(stream, bitmap, params, progress, preview, mask, false);
  // A preview or a failed load leaves no pixels to take the alpha.
  if (mask && !preview && !bitmap.IsEmpty()) bitmap.GetAlphaChannel()->CopyFromTIEMask(mask.get());
}

void TGAFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  std::unique_ptr<TIEMask> mask;
  // Without an alpha channel the mask stays null, so the file gets no alpha.
  if (bitmap.GetHasAlphaChannel()) {
    mask = std::make_unique<TIEMask>();
    bitmap.GetAlphaChannel()->CopyToTIEMask(*mask);
  }
  WriteTGAStream(stream, bitmap, params, progress, mask.get());
}

}  // namespace pravik
