/*
 * Turns a bitmap into the encoded data of a page, either as CCITT-coded rows collected in memory
 * or as a JPEG file written to memory. The CCITT coder takes rows in order and hands back its
 * bytes once, at Finish. The JPEG path forces the colour space only for the write and reports the
 * file's component count.
 */
#include "codecs/postscript/page_data.h"

#include "codecs/jpeg/jpeg.h"
#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

TIECCITTPageCoder::TIECCITTPageCoder(int width, TCCITTScheme scheme)
    : mem_(std::make_unique<TMemoryStream>()),
      coder_(std::make_unique<TCCITTEncoder>(*mem_, failed_, width, scheme, 1)) {}

TIECCITTPageCoder::~TIECCITTPageCoder() = default;

void TIECCITTPageCoder::Row(const std::uint8_t* row) { coder_->EncodeRow(row); }

// The encoder is flushed and then destroyed, so Row must not be called after Finish; the stream's
// bytes are moved out.
std::vector<std::uint8_t> TIECCITTPageCoder::Finish() {
  coder_->Finish();
  coder_.reset();
  return std::move(mem_->Bytes());
}

std::vector<std::uint8_t> IECCITTPageData(TIEBitmap& bitmap, TCCITTScheme scheme) {
  TIECCITTPageCoder coder(bitmap.GetWidth(), scheme);
  // Rows go to the coder top to bottom, in order.
  for (int y = 0; y < bitmap.GetHeight(); ++y) coder.Row(bitmap.GetScanLine(y));
  return coder.Finish();
}

namespace {

// A JPEG page's file: CMYK, YCCK and RGB files become YCbCr, grey stays.
template <typename Write>
std::vector<std::uint8_t> JPEGPageFile(TIOParamsVals& params, int& components, Write write) {
  // Puts the caller's colour space back on any exit, a throw from write included.
  struct Restore {
    TIOParamsVals& p;
    TIOJPEGColorspace saved;
    ~Restore() { p.JPEG_COLORSPACE = saved; }
  } restore{params, params.JPEG_COLORSPACE};
  // Any other setting becomes YCbCr, so a CMYK request yields components 3.
  const bool grey = params.JPEG_COLORSPACE == ioJPEG_GRAYLEV;
  params.JPEG_COLORSPACE = grey ? ioJPEG_GRAYLEV : ioJPEG_YCbCr;
  components = grey ? 1 : 3;
  TMemoryStream mem;
  write(mem);
  return std::move(mem.Bytes());
}

}  // namespace

std::vector<std::uint8_t> IEJPEGPageData(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                                         int& components) {
  return JPEGPageFile(params, components, [&](TStream& mem) { WriteJPegStream(mem, bitmap, params, progress); });
}

std::vector<std::uint8_t> IEJPEGPageData(TIERowSource& rows, TIOParamsVals& params, TProgressRec& progress,
                                         int& components) {
  return JPEGPageFile(params, components, [&](TStream& mem) { WriteJPegRows(mem, rows, params, progress); });
}

}  // namespace pravik
