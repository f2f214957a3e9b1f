// JPEG files we write, read by ImageMagick, and ImageMagick's JPEG files
// read by us. Both sides decode through a libjpeg, but with their own
// settings (upsampling, DCT), so colours are compared within a tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "image/bitmap.h"
#include "imageio/imageio.h"
#include "imageio/base/params.h"
#include "imageio/base/stream.h"
#include "interop/interop.h"

namespace pravik {
namespace {

using interop::FileBytes;
using interop::ScratchDir;

// Fills a w by h ie24RGB picture: red ramps from 0 to 255 left to right, green from 0 to 255 top
// to bottom, and blue falls off radially from a centre at (w/2, h/3). w and h must be above 1,
// because the ramps divide by w - 1 and h - 1.
void Picture(TIEBitmap& b, int w, int h) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // d is the distance from the centre divided by the width, so blue = 255 * (1 - 2d) is 255 at
      // the centre and clamps to 0 from w/2 pixels away. For w = 96 that is 48 pixels.
      const double d = std::hypot(x - w / 2.0, y - h / 3.0) / w;
      // Integer division: x = 0 gives 0 and x = w - 1 gives exactly 255. For w = 96, x = 48 gives
      // 255 * 48 / 95 = 128.
      b.SetPixels_ie24RGB(x, y, CreateRGB(static_cast<std::uint8_t>(255 * x / (w - 1)),
                                          static_cast<std::uint8_t>(255 * y / (h - 1)),
                                          static_cast<std::uint8_t>(255 * std::max(0.0, 1 - 2 * d))));
    }
}

// Mean absolute difference of our pixels (as red, green, blue) and raw RGB samples.
double MeanError(TIEBitmap& b, const std::vector<std::uint8_t>& rgb) {
  const int w = b.GetWidth(), h = b.GetHeight();
  // rgb must hold w * h * 3 bytes, row by row. On a size mismatch the function returns 1e9 rather
  // than reading past the end, so the caller's EXPECT_LT fails as well.
  EXPECT_EQ(rgb.size(), static_cast<std::size_t>(w) * h * 3);
  if (rgb.size() != static_cast<std::size_t>(w) * h * 3) return 1e9;
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB p = b.GetPixels(x, y);
      const unsigned char* q = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      // The uint8 samples are promoted to int before subtracting, so std::abs sees the signed
      // difference.
      sum += std::abs(p.r - q[0]) + std::abs(p.g - q[1]) + std::abs(p.b - q[2]);
    }
  // The result is the average over every channel sample. A 96 x 64 image has 18432 of them, so a
  // mean of 1.0 allows a total difference of 18432.
  return sum / (3.0 * w * h);
}

// The same source is saved once for each colour space, subsampling and progressive setting at
// quality 95. Our reader and ImageMagick's convert then decode each file, and the two results are
// compared.
TEST(JpegInterop, ImageMagickReadsWhatWeWrite) {
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  TIEBitmap src;
  Picture(src, 96, 64);
  struct Case {
    const char* name;
    TIOJPEGColorspace space;
    bool progressive;
    TIOJPEGCromaSubsampling sampling;
  };
  const Case cases[] = {
      {"ycbcr", ioJPEG_YCbCr, false, ioJPEG_HIGH},   {"ycbcr-422", ioJPEG_YCbCr, false, ioJPEG_MEDIUM},
      {"ycbcr-444", ioJPEG_YCbCr, false, ioJPEG_NONE}, {"progressive", ioJPEG_YCbCr, true, ioJPEG_HIGH},
      {"rgb", ioJPEG_RGB, false, ioJPEG_HIGH},       {"grey", ioJPEG_GRAYLEV, false, ioJPEG_HIGH},
      {"cmyk", ioJPEG_CMYK, false, ioJPEG_HIGH},     {"ycck", ioJPEG_YCbCrK, false, ioJPEG_HIGH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(std::string(c.name) + ".jpg");
    TImageIO io;
    // The bitmap is copied from src, so every case starts from the same picture.
    io.IEBitmap().Assign(src);
    io.IOParams().JPEG_COLORSPACE = c.space;
    io.IOParams().JPEG_PROGRESSIVE = c.progressive;
    io.IOParams().JPEG_CROMASUBSAMPLING = c.sampling;
    io.IOParams().JPEG_QUALITY = 95;
    io.SaveToFile(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;

    // What we decode from our file, and what ImageMagick decodes from it.
    TImageIO back;
    // Native pixel format keeps CMYK and YCCK files as ieCMYK instead of converting them to RGB;
    // the CMYK branch below asserts this.
    back.SetNativePixelFormat(true);
    back.LoadFromFileAuto(file);
    ASSERT_FALSE(back.AbortFlag) << back.AbortReason;
    TIEBitmap& ours = back.IEBitmap();
    // Four-channel files are compared as raw CMYK, so that neither side's CMYK to RGB conversion
    // enters the comparison.
    if (c.space == ioJPEG_CMYK || c.space == ioJPEG_YCbCrK) {
      // ImageMagick reports ink amounts; our CMYK bytes are their complement.
      const std::string raw = dir.File(std::string(c.name) + ".cmyk");
      ASSERT_TRUE(interop::Run("convert '" + file + "' -depth 8 'cmyk:" + raw + "'"));
      const auto cmyk = FileBytes(raw);
      ASSERT_EQ(ours.GetPixelFormat(), ieCMYK);
      ASSERT_EQ(cmyk.size(), 96u * 64 * 4);
      double sum = 0;
      for (int y = 0; y < 64; ++y) {
        const std::uint8_t* row = ours.GetScanLine(y);
        // 255 - row[i] turns our stored byte into an ink amount, which is how convert reports it.
        // The mean difference must stay under one level per sample.
        for (int i = 0; i < 96 * 4; ++i) sum += std::abs((255 - row[i]) - cmyk[(static_cast<std::size_t>(y) * 96 * 4) + i]);
      }
      EXPECT_LT(sum / (96.0 * 64 * 4), 1.0);
      continue;
    }
    const std::string raw = dir.File(std::string(c.name) + ".rgb");
    ASSERT_TRUE(interop::Run("convert '" + file + "' -depth 8 'rgb:" + raw + "'"));
    // Our decoding must match ImageMagick's within one level on average. The tolerance covers the
    // two libjpeg settings, such as upsampling and DCT.
    EXPECT_LT(MeanError(ours, FileBytes(raw)), 1.0);
    // Grey files lose the source colours, so only the colour cases are also held to 2.5 levels
    // from the source. That margin covers quality 95 loss and chroma subsampling.
    if (c.space != ioJPEG_GRAYLEV) {
      EXPECT_LT(MeanError(src, FileBytes(raw)), 2.5);
    }
  }
}

// ImageMagick writes a swirled 120 x 80 gradient as a JPEG for each option set. Our decoding must
// keep the size and stay within one level on average of convert's own decoding.
TEST(JpegInterop, WeReadWhatImageMagickWrites) {
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  const std::string base = dir.File("base.png");
  ASSERT_TRUE(interop::Run("convert -size 120x80 gradient:orange-navy -swirl 90 '" + base + "'"));
  struct Case {
    const char* name;
    const char* options;
  };
  const Case cases[] = {
      {"baseline", "-quality 92"},
      {"progressive", "-quality 92 -interlace JPEG"},
      {"444", "-quality 92 -sampling-factor 1x1"},
      {"422", "-quality 92 -sampling-factor 2x1"},
      {"grey", "-quality 92 -colorspace gray"},
      {"optimised", "-quality 50 -define jpeg:optimize-coding=true"},
      {"cmyk", "-quality 95 -colorspace cmyk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(std::string(c.name) + ".jpg");
    ASSERT_TRUE(interop::Run("convert '" + base + "' " + c.options + " '" + file + "'"));
    TImageIO io;
    io.SetNativePixelFormat(true);
    io.LoadFromFileAuto(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    TIEBitmap& ours = io.IEBitmap();
    ASSERT_EQ(ours.GetWidth(), 120);
    ASSERT_EQ(ours.GetHeight(), 80);
    // The case is picked by name: only "cmyk" takes the ink comparison path.
    if (std::string(c.name) == "cmyk") {
      ASSERT_EQ(ours.GetPixelFormat(), ieCMYK);
      const std::string raw = dir.File("cmyk.raw");
      ASSERT_TRUE(interop::Run("convert '" + file + "' -depth 8 'cmyk:" + raw + "'"));
      const auto cmyk = FileBytes(raw);
      ASSERT_EQ(cmyk.size(), 120u * 80 * 4);
      double sum = 0;
      for (int y = 0; y < 80; ++y) {
        const std::uint8_t* row = ours.GetScanLine(y);
        for (int i = 0; i < 120 * 4; ++i) sum += std::abs((255 - row[i]) - cmyk[(static_cast<std::size_t>(y) * 120 * 4) + i]);
      }
      EXPECT_LT(sum / (120.0 * 80 * 4), 1.0);
      continue;
    }
    const std::string raw = dir.File(std::string(c.name) + ".rgb");
    ASSERT_TRUE(interop::Run("convert '" + file + "' -depth 8 'rgb:" + raw + "'"));
    EXPECT_LT(MeanError(ours, FileBytes(raw)), 1.0);
  }
}

// CMYK JPEG and TIFF files as ImageMagick turns them into sRGB: through the
// profile the file carries (ghostscript's, not the press one), and once that
// is stripped, through the press profile.
TEST(CMYKInterop, OwnProfileOrPressAsImageMagick) {
  // The sRGB and ghostscript CMYK profiles are read from fixed system paths, and the press profile
  // from the shared data directory. If any of them is missing, the test is skipped instead of
  // failing.
  PRAVIK_REQUIRE_TOOL("convert");
  const std::string cmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  const std::string srgb = "/usr/share/color/icc/colord/sRGB.icc";
  const std::string press = std::string(PRAVIK_SHARED_DIR) + "/icc/Fogra27L-CMYK-Coated-Press.icm";
  if (!std::ifstream(cmyk) || !std::ifstream(srgb)) GTEST_SKIP() << "ghostscript's and colord's profiles not installed";
  if (!std::ifstream(press)) GTEST_SKIP() << "no press profile";
  ScratchDir dir;
  for (const char* ext : {"jpg", "tif"}) {
    SCOPED_TRACE(ext);
    const std::string own = dir.File(std::string("own.") + ext), bare = dir.File(std::string("bare.") + ext);
    // The gradient is darkened downward by u*(1-j/40), so row 15 keeps 62.5% of its value. It is
    // then taken from sRGB into CMYK through ghostscript's profile, which stays embedded in "own".
    ASSERT_TRUE(interop::Run("convert -size 64x16 gradient:red-blue -fx 'u*(1-j/40)' -profile '" + srgb + "' -profile '" +
                             cmyk + "' -quality 95 '" + own + "' 2>/dev/null"));
    // "bare" holds the same CMYK samples with every profile stripped, so a reader must fall back
    // to the press profile.
    ASSERT_TRUE(interop::Run("convert '" + own + "' +profile '*' '" + bare + "' 2>/dev/null"));
    struct Case {
      // file refers to own or bare, which outlive the cases array within each loop pass.
      const std::string& file;
      std::string magick;  // how ImageMagick reaches sRGB
    } cases[] = {{own, "-profile '" + srgb + "'"}, {bare, "-profile '" + press + "' -profile '" + srgb + "'"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.file);
      TImageIO io;
      ASSERT_TRUE(interop::Load(io, c.file)) << io.AbortReason;
      interop::TPixels theirs;
      const std::string pam = dir.File("m.pam");
      // ImageMagick applies the case's profile chain and writes 8-bit PAM. Our Load gets no hint
      // about which profile to use and must make the same choice by itself.
      ASSERT_TRUE(interop::Run("convert '" + c.file + "' " + c.magick + " -depth 8 pam:'" + pam + "' 2>/dev/null"));
      ASSERT_TRUE(interop::ParsePam(pam, theirs));
      ASSERT_EQ(theirs.Width, 64);
      // lcms2 at 16 bits here, ImageMagick's own rounding there.
      EXPECT_LE(interop::MaxDifference(io.IEBitmap(), theirs), 4);
    }
  }
}

}  // namespace
}  // namespace pravik
