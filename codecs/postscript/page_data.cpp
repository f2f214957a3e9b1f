#include "codecs/postscript/page_data.h"

#include "codecs/jpeg/jpeg.h"
#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

std::vector<std::uint8_t> IECCITTPageData(TIEBitmap& bitmap, TCCITTScheme scheme) {
  TMemoryStream mem;
  bool failed = false;  // a memory stream takes everything; kept for the coder's interface
  {
    TCCITTEncoder coder(mem, failed, bitmap.GetWidth(), scheme, 1);
    for (int y = 0; y < bitmap.GetHeight(); ++y) coder.EncodeRow(bitmap.GetScanLine(y));
    coder.Finish();
  }
  return std::move(mem.Bytes());
}

std::vector<std::uint8_t> IEJPEGPageData(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                                         int& components) {
  struct Restore {
    TIOParamsVals& p;
    TIOJPEGColorspace saved;
    ~Restore() { p.JPEG_COLORSPACE = saved; }
  } restore{params, params.JPEG_COLORSPACE};
  const bool grey = params.JPEG_COLORSPACE == ioJPEG_GRAYLEV;
  params.JPEG_COLORSPACE = grey ? ioJPEG_GRAYLEV : ioJPEG_YCbCr;
  components = grey ? 1 : 3;
  TMemoryStream mem;
  WriteJPegStream(mem, bitmap, params, progress);
  return std::move(mem.Bytes());
}

}  // namespace pravik
