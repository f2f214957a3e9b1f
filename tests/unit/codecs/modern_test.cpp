// WebP, AVIF and JPEG XL written and read back through the front: lossless
// exactly (alpha too), lossy close, metadata carried, detection by content, the size cap
// checked before any pixel buffer exists, and damaged files failing cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if PRAVIK_HAVE_JXL
#include "codecs/jxl/jxl.h"
#endif
#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/base/params.h"
#include "imageio/base/process.h"
#include "imageio/codec_table.h"
#include "imageio/imageio.h"
#include "unit/codecs/codec_test_util.h"

namespace pravik {
namespace {

using codectest::Bytes;
using codectest::LoadBytes;
using codectest::Loaded;
using codectest::SaveBytes;

// A picture with every kind of pixel: gradients, a hard edge, and alpha from
// clear to opaque.
void Picture(TImageIO& io, bool alpha) {
  TIEBitmap& b = io.IEBitmap();
  b.Allocate(37, 23, ie24RGB);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x)
      b.SetPixels_ie24RGB(x, y, CreateRGB(std::uint8_t(x * 7), std::uint8_t(y * 11), x > 20 ? 250 : 5));
  if (!alpha) return;
  TIEBitmap* a = b.GetAlphaChannel();
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) a->GetScanLine(y)[x] = static_cast<std::uint8_t>(x < 5 ? 0 : 255 - y * 5);
  a->AllSet = false;
}

struct Writer {
  const char* Name;
  int Format;
  std::int32_t TIOParamsVals::*Quality;
};
const Writer kWriters[] = {
    {"WebP", ioWEBP, &TIOParamsVals::WEBP_QUALITY},
    {"AVIF", ioAVIF, &TIOParamsVals::AVIF_QUALITY},
    {"JPEG XL", ioJXL, &TIOParamsVals::JXL_QUALITY},
};

TEST(Modern, LosslessRoundTripsExactlyWithAlphaAndMetadata) {
  for (const Writer& w : kWriters) {
    if (IECodecFor(w.Format).Write == nullptr) continue;  // not in this build
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(std::string(w.Name) + (alpha ? " alpha" : ""));
      TImageIO io;
      Picture(io, alpha);
      TIOParamsVals& p = io.IOParams();
      p.*w.Quality = 100;
      p.EXIF_HASEXIF = true;
      p.EXIF_MAKE = "Pravik";
      p.EXIF_EXPOSUREBIASVALUE = -0.7;
      p.XMP_INFO = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
      const Bytes file = SaveBytes(io, w.Format);
      Loaded back;
      ASSERT_FALSE(LoadBytes(back.io, file).aborted) << back.io.AbortReason;  // found by content
      EXPECT_EQ(back.P().FILETYPE, w.Format);
      ASSERT_EQ(back.Bmp().GetWidth(), 37);
      ASSERT_EQ(back.Bmp().GetHeight(), 23);
      EXPECT_EQ(back.Bmp().GetHasAlphaChannel(), alpha);
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
          const bool clear = alpha && x < 5;
          if (!clear) ASSERT_EQ(back.Bmp().GetPixels(x, y), io.IEBitmap().GetPixels(x, y)) << x << "," << y;
          if (alpha) ASSERT_EQ(back.Bmp().GetAlpha(x, y), io.IEBitmap().GetAlpha(x, y)) << x << "," << y;
        }
      EXPECT_EQ(back.P().EXIF_MAKE, "Pravik");
      EXPECT_DOUBLE_EQ(back.P().EXIF_EXPOSUREBIASVALUE, -0.7);
      EXPECT_EQ(back.P().XMP_INFO, p.XMP_INFO);
    }
  }
}

TEST(Modern, LossyIsClose) {
  for (const Writer& w : kWriters) {
    if (IECodecFor(w.Format).Write == nullptr) continue;
    SCOPED_TRACE(w.Name);
    TImageIO io;
    Picture(io, false);
    io.IOParams().*w.Quality = 40;
    const Bytes lossy = SaveBytes(io, w.Format);
    Loaded back;
    ASSERT_FALSE(LoadBytes(back.io, lossy).aborted) << back.io.AbortReason;
    double sum = 0;
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        const TRGB a = back.Bmp().GetPixels(x, y), b = io.IEBitmap().GetPixels(x, y);
        sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      }
    EXPECT_LT(sum / (37 * 23 * 3), 12.0);
  }
}

TEST(Modern, WebPCodesRowsInOneBlockAsItCodesACopyOfThem) {
  // A picture in one block goes to the encoder as it is stored (rows
  // bottom-up); one kept in a file goes as an interleaved copy. Same file.
  TImageIO inMemory, inFile;
  Picture(inMemory, false);
  inFile.IEBitmap().FileStorageThreshold = 0;
  Picture(inFile, false);
  ASSERT_EQ(inFile.IEBitmap().GetLocation(), ieFile);
  std::uint8_t* row0 = nullptr;
  std::int64_t stride = 0;
  ASSERT_TRUE(inMemory.IEBitmap().GetRowSpan(row0, stride));
  EXPECT_EQ(row0 + stride * 22, inMemory.IEBitmap().GetScanLine(22));
  EXPECT_FALSE(inFile.IEBitmap().GetRowSpan(row0, stride));
  for (int quality : {75, 100}) {
    inMemory.IOParams().WEBP_QUALITY = inFile.IOParams().WEBP_QUALITY = quality;
    EXPECT_EQ(SaveBytes(inMemory, ioWEBP), SaveBytes(inFile, ioWEBP)) << "quality " << quality;
  }
}

TEST(Modern, SizeCapComesBeforeThePixelsAndDamageFailsCleanly) {
  for (const Writer& w : kWriters) {
    if (IECodecFor(w.Format).Write == nullptr) continue;
    SCOPED_TRACE(w.Name);
    TImageIO io;
    Picture(io, true);
    const Bytes file = SaveBytes(io, w.Format);
    {
      const std::int64_t cap = iegMaxDecodedBytes;
      iegMaxDecodedBytes = 1000;  // below 37 x 23 x 4
      Loaded big;
      const auto r = LoadBytes(big.io, file, w.Format);
      iegMaxDecodedBytes = cap;
      EXPECT_TRUE(r.aborted);
      EXPECT_NE(r.reason.find("too large"), std::string::npos) << r.reason;
    }
    // Cut short anywhere, or garbage after the signature: a reason or a
    // warning, never a crash or a silent success with nothing.
    for (std::size_t keep : {std::size_t(12), file.size() / 3, file.size() - 5}) {
      Loaded cut;
      const auto r = LoadBytes(cut.io, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep)), w.Format);
      EXPECT_TRUE(r.aborted || !r.warning.empty() || !cut.Bmp().IsEmpty()) << keep;
      if (r.aborted) EXPECT_FALSE(r.reason.empty());
    }
    Bytes garbage = file;
    for (std::size_t i = 16; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 131);
    Loaded bad;
    const auto r = LoadBytes(bad.io, garbage, w.Format);
    EXPECT_TRUE(r.aborted || !r.warning.empty() || !bad.Bmp().IsEmpty());
  }
}

// A file the fuzzer made: a 64x48 grid whose tile is an overlay with a
// canvas of its own, for which libheif asked for 2.4 GB. The read fails
// without that allocation.
TEST(Modern, HeifOverlayCannotAskForGigabytes) {
  if (IECodecFor(ioHEIF).Read == nullptr) GTEST_SKIP() << "no HEIF reader in this build";
  std::ifstream in(std::string(PRAVIK_SOURCE_DIR) + "/fuzz/corpus/heif/overlay-canvas-gigabytes.heic", std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty());
  const long before = codectest::PeakKB();
  Loaded l;
  const auto r = LoadBytes(l.io, file);
  EXPECT_TRUE(r.aborted);
  EXPECT_LT(codectest::PeakKB() - before, 256 * 1024) << "KB more at the peak";
}

#if PRAVIK_HAVE_JXL
TEST(Modern, JpegXLDistanceAsCjxlMapsQuality) {
  const std::pair<int, double> cases[] = {{100, 0.0}, {90, 1.0}, {75, 2.35}, {30, 6.4}, {0, 6.4 + 244.140625 / 6.25}};
  for (const auto& [q, d] : cases) EXPECT_NEAR(JXLDistanceForQuality(q), d, 1e-9) << q;
}
#endif

}  // namespace
}  // namespace pravik
