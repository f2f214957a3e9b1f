// The JPEG steps of the front's load and save frames (codec table slots).
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_private.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/exif_block.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// With the orientation switch on, the pixels are turned upright and the EXIF
// block says so (Orientation 1), so that no viewer turns them a second time.
// The thumbnail is unlinked rather than turned: a thumbnail lying on its side
// under an upright picture would be wrong in every file browser.
void AdjustOrientation(TIEBitmap& bitmap, TIOParamsVals& params) {
  TIEMarkerList& list = params.JPEG_MARKERLIST;
  for (int i = 0; i < list.GetCount(); ++i) {
    if (list.GetMarkerType(i) != 0xE1 || !IEIsEXIFBlock(list.GetMarkerData(i), list.GetMarkerLength(i))) continue;
    const int orientation = IEExifBlockOrientation(list.GetMarkerData(i), list.GetMarkerLength(i));
    if (orientation == 0) return;
    params.SetEXIF_Orientation(orientation);
    if (!params.JPEG_ENABLEADJUSTORIENTATION || orientation == 1) return;
    IEAdjustEXIFOrientation(bitmap, orientation);
    params.WIDTH = bitmap.GetWidth();
    params.HEIGHT = bitmap.GetHeight();
    std::vector<std::uint8_t> block(list.GetMarkerData(i), list.GetMarkerData(i) + list.GetMarkerLength(i));
    IEExifBlockSetOrientation(block.data(), static_cast<std::int64_t>(block.size()), 1);
    IEExifBlockDropThumbnail(block.data(), static_cast<std::int64_t>(block.size()));
    list.SetMarker(i, 0xE1, block.data(), static_cast<int>(block.size()));
    params.SetEXIF_Orientation(1);
    return;
  }
}

}  // namespace

void JPEGFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  ReadJPegStream(stream, nullptr, bitmap, params, progress, preview, false, true, false, true, true, -1,
                 params.ISNATIVEPIXELFORMAT);
  if (!preview && !progress.Aborted()) AdjustOrientation(bitmap, params);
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
