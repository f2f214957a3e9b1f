// The BMP steps of the front's load and save frames (codec table slots).
#include <memory>

#include "codecs/bitmap/bmp.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"
#include "imageio/base/kit.h"

namespace pravik {

namespace {

// A device-independent bitmap saved without its file header (".dib" files
// taken from the clipboard) starts with the size of a known info header.
bool StartsWithInfoHeader(TStream& stream) {
  const std::int64_t pos = stream.GetPosition();
  std::uint8_t b[4] = {0, 0, 0, 0};
  const std::int64_t got = stream.Read(b, 4);
  stream.Seek(pos, soBeginning);
  if (got < 4 || (b[0] == 'B' && b[1] == 'M')) return false;
  switch (IELE32(b)) {
    case 12: case 40: case 52: case 56: case 64: case 108: case 124: return true;
    default: return false;
  }
}

}  // namespace

void BMPFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  std::unique_ptr<TIEMask> alpha;
  const bool noFileHeader = StartsWithInfoHeader(stream);
  if (preview) {
    BMPReadStream(stream, bitmap, stream.GetSize(), params, progress, true, noFileHeader, alpha, true);
    return;
  }
  bitmap.RemoveAlphaChannel(false);
  BMPReadStream(stream, bitmap, 0, params, progress, false, noFileHeader, alpha, !params.BMP_HANDLETRANSPARENCY);
  if (alpha) bitmap.GetAlphaChannel()->CopyFromTIEMask(alpha.get());
}

void BMPFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  BMPWriteStream(stream, bitmap, params, progress, params.BMP_HANDLETRANSPARENCY);
}

}  // namespace pravik
