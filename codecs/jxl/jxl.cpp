#include "codecs/jxl/jxl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jxl/jxl_lib.h"
#include "codecs/tiff/tiff_exif.h"
#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/base/kit.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

void Read(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  std::vector<std::uint8_t> file;
  if (!IEReadRest(stream, file, progress)) return;
  jxl::TDecoded d;
  std::string why;
  const auto allowed = [](int w, int h, int bits) { return IEImageSizeAllowed(w, h, bits == 16 ? 64 : 32); };
  const bool ok = jxl::Decode(file.data(), file.size(), preview, allowed, d, why);
  if (!ok) {
    progress.Fail(why);
    return;
  }
  params.WIDTH = params.ORIGINALWIDTH = d.Width;
  params.HEIGHT = params.ORIGINALHEIGHT = d.Height;
  params.BITSPERSAMPLE = d.Bits;
  params.SAMPLESPERPIXEL = d.Alpha ? 4 : 3;
  params.FreeColorMap();
  params.SetImageCount(1);
  IETakeCarried(params, TIECarried{IEExifAfterOffset(d.Exif), d.Xmp, d.Icc});
  // The decoder turns the picture as the code stream says; an EXIF
  // orientation only repeats that.
  if (params.EXIF_HASEXIF) params.SetEXIF_Orientation(1);
  params.ORIENTATION_APPLIED = d.Orientation >= 2 && d.Orientation <= 8 ? d.Orientation : 1;
  if (preview) return;
  const int channels = d.Alpha ? 4 : 3;
  const std::int64_t stride = (std::int64_t(d.Width) * channels * (d.Bits / 8) + 3) & ~std::int64_t(3);
  if (!IEAdoptInterleaved(bitmap, std::move(d.Pixels), d.Width, d.Height, stride, channels, d.Bits)) {
    progress.Fail("not enough memory for the JPEG XL image");
    return;
  }
  if (!why.empty()) progress.Warn(why);  // cut short: what was decoded is kept
  progress.Report(100);
}

// A JPEG handed over at quality 100 goes in as its coefficients: smaller
// than its pixels coded losslessly, and the JPEG comes back out byte for
// byte. Its own orientation travels with it (the coefficients are as
// stored). Stripped, the JPEG would keep the metadata to give it back: the
// coefficients go in as the JPEG writer carries them over, turned upright
// with the record's markers. False when libjxl refuses the JPEG.
bool WriteSourceCoding(TStream& stream, const TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  const TIESourceCoding* source = params.SOURCE_CODING.get();
  if (source == nullptr || source->FileType != ioJPEG || params.JXL_QUALITY < 100) return false;
  std::vector<std::uint8_t> stripped;
  if (source->Stripped && !JpegCarriedCoding(bitmap.GetWidth(), bitmap.GetHeight(), params, stripped)) return false;
  std::vector<std::uint8_t> file;
  std::string why;
  if (!jxl::EncodeJPEG(source->Stripped ? stripped : source->Bytes, file, why)) return false;
  IEWriteAll(stream, file, progress, "JPEG XL");
  return true;
}

void Write(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  if (bitmap.IsEmpty()) {
    progress.Fail("there is no image to save");
    return;
  }
  if (WriteSourceCoding(stream, bitmap, params, progress)) return;
  const bool alpha = bitmap.GetHasAlphaChannel() && !bitmap.GetAlphaChannel()->AllSet;
  const std::vector<std::uint8_t> pixels = IEToInterleaved(bitmap, alpha);
  const TIECarried carried = IECarriedOf(params);
  jxl::TToEncode in;
  in.Width = bitmap.GetWidth();
  in.Height = bitmap.GetHeight();
  in.Alpha = alpha;
  in.Pixels = pixels.data();
  in.Distance = JXLDistanceForQuality(params.JXL_QUALITY);
  in.Icc = carried.Icc;
  in.Exif = carried.Exif;
  in.Xmp = carried.Xmp;
  progress.Report(10);
  std::vector<std::uint8_t> file;
  std::string why;
  if (!jxl::Encode(in, file, why)) {
    progress.Fail(why);
    return;
  }
  IEWriteAll(stream, file, progress, "JPEG XL");
}

}  // namespace

double JXLDistanceForQuality(int quality) {
  const int q = std::clamp(quality, 0, 100);
  if (q >= 100) return 0.0;
  if (q >= 30) return 0.1 + (100 - q) * 0.09;
  return 6.4 + std::pow(2.5, (30 - q) / 5.0) / 6.25;
}

bool JXLRebuildJPEG(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& jpeg) {
  std::string why;
  return jxl::ReconstructJPEG(file.data(), file.size(), jpeg, why);
}

bool JXLTryStream(TStream& stream) {
  static constexpr std::uint8_t kBox[12] = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  std::uint8_t head[12] = {};
  const std::int64_t got = IEPeek(stream, head, 12);
  return (got >= 2 && head[0] == 0xFF && head[1] == 0x0A) || (got == 12 && std::memcmp(head, kBox, 12) == 0);
}

void JXLFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  Read(stream, bitmap, params, progress, preview);
}

void JXLFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  Write(stream, bitmap, params, progress);
}

}  // namespace pravik
