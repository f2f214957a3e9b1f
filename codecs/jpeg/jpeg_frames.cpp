// The JPEG steps of the front's load and save frames (codec table slots).
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_private.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/kit.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// With the orientation switch on, the pixels are turned upright and the
// record says so (Orientation 1), so that no viewer turns them a second time;
// the thumbnail is turned with them.
void AdjustOrientation(TIEBitmap& bitmap, TIOParamsVals& params) {
  const int orientation = params.EXIF_ORIENTATION();
  if (!params.EXIF_HASEXIF || !params.JPEG_ENABLEADJUSTORIENTATION || orientation <= 1 || orientation > 8) return;
  IETurnUpright(bitmap, params, orientation);
}

}  // namespace

void JPEGFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  ReadJPegStream(stream, nullptr, bitmap, params, progress, preview, false, true, false, true, true, -1,
                 params.ISNATIVEPIXELFORMAT);
  if (!preview && !progress.Aborted()) AdjustOrientation(bitmap, params);
}

void JPEGFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  std::vector<std::uint8_t> carried;
  if (!bitmap.IsEmpty() && JpegCarriedCoding(bitmap.GetWidth(), bitmap.GetHeight(), params, carried)) {
    IEWriteAll(stream, carried, progress, "JPEG");
    return;
  }
  JpegStoreRecordMarkers(params, bitmap.GetWidth(), bitmap.GetHeight());
  WriteJPegStream(stream, bitmap, params, progress);
}

}  // namespace pravik
