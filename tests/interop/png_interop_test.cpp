// PNG files we write, read by ImageMagick, and ImageMagick's PNG files read by
// us: every colour type and depth, compared pixel for pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/imageio.h"
#include "imageio/base/params.h"
#include "imageio/base/process.h"
#include "imageio/base/stream.h"
#include "interop/interop.h"

namespace pravik {
namespace {

using interop::ScratchDir;
using interop::TPam;

// ImageMagick's reading of a file, as RGBA of the given depth.
bool MagickRead(const std::string& file, const std::string& pamFile, int depth, TPam& pam) {
  // Reading with -type TrueColorAlpha makes ImageMagick write four channels for every PNG colour
  // type, and the call succeeds only if the PAM has Depth 4, so palette, grey and opaque files can
  // all be compared as RGBA.
  return interop::Run("convert '" + file + "' -type TrueColorAlpha -depth " + std::to_string(depth) + " '" + pamFile + "'") &&
         interop::ReadPam(pamFile, pam) && pam.Depth == 4;
}

// With colours > 0 the picture uses at most that many colours, for a palette: for example x=4, y=2
// with 60 colours gives k = (1*7 + 6) % 60 = 13 and RGB(481→225, 112, 65), since the byte casts
// wrap. With colours = 0 it is a smooth gradient that stays within 0..255 at 45 x 23.
void Picture(TIEBitmap& b, int w, int h, int colours) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int k = colours > 0 ? ((x / 3) * 7 + y * 3) % colours : 0;
      b.SetPixels_ie24RGB(x, y, colours > 0 ? CreateRGB(static_cast<std::uint8_t>(k * 37), static_cast<std::uint8_t>(255 - k * 11),
                                                        static_cast<std::uint8_t>(k * 5))
                                            : CreateRGB(static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5),
                                                        static_cast<std::uint8_t>((x * y) & 255)));
    }
}

// Each case is written by WritePNGStream and read back by ImageMagick, and every pixel is compared
// with the source bitmap and mask.
TEST(PngInterop, ImageMagickReadsEveryKindWeWrite) {
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  struct Case {
    const char* name;
    // spp and bits go to the writer as SAMPLESPERPIXEL and BITSPERSAMPLE. A colours value of 0
    // selects the gradient.
    int spp, bits, colours;
    bool grey, alpha, interlaced;
  };
  const Case cases[] = {
      {"rgb", 3, 8, 0, false, false, false},        {"rgba", 3, 8, 0, false, true, false},
      {"rgb-interlaced", 3, 8, 0, false, false, true}, {"rgba-interlaced", 3, 8, 0, false, true, true},
      {"palette", 1, 8, 60, false, false, false},   {"palette-trns", 1, 8, 60, false, true, false},
      {"grey1", 1, 1, 0, true, false, false},       {"grey8", 1, 8, 0, true, false, false},
      {"grey16", 1, 16, 0, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap src;
    Picture(src, 45, 23, c.colours);
    if (c.grey) {
      // 16-bit grey goes through ie8g first, so its words are the widened 8-bit greys.
      src.ConvertToPixelFormat(c.bits == 1 ? ie1g : ie8g);
      if (c.bits == 16) src.ConvertToPixelFormat(ie16g);
    }
    TIEMask mask;
    if (c.alpha) {
      mask.AllocateBits(45, 23, 8);
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 45; ++x) mask.SetPixel(x, y, c.spp == 1 ? (x < 10 ? 0 : 255) : (x * 5 + y * 3) & 255);
      mask.AllSet = false;
    }
    TIOParamsVals p;
    p.SAMPLESPERPIXEL = c.spp;
    p.BITSPERSAMPLE = c.bits;
    p.PNG_INTERLACED = c.interlaced;
    const std::string file = dir.File(std::string(c.name) + ".png");
    {
      TFileStream s(file, TFileMode::fmCreate);
      bool abort = false;
      TProgressRec progress;
      progress.AbortFlag = &abort;
      WritePNGStream(s, src, p, c.alpha ? &mask : nullptr, progress);
      ASSERT_FALSE(abort);
    }
    // pngcheck is optional here; without it only ImageMagick's reading is checked.
    if (interop::HaveTool("pngcheck")) {
      EXPECT_TRUE(interop::Run("pngcheck -q '" + file + "'"));
    }
    // Only the 16-bit grey case is read back at 16 bits; every other case is compared as bytes.
    const int depth = c.bits == 16 ? 16 : 8;
    TPam pam;
    ASSERT_TRUE(MagickRead(file, dir.File(std::string(c.name) + ".pam"), depth, pam));
    ASSERT_EQ(pam.Width, 45);
    ASSERT_EQ(pam.Height, 23);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 45; ++x) {
        const int a = c.alpha ? mask.GetPixel(x, y) : 255;
        if (c.bits == 16) {
          // A 16-bit grey pixel is checked on channel 0 only, against the grey word.
          ASSERT_EQ(pam.At(x, y, 0), src.GetPixels_ie16g(x, y)) << x << "," << y;
          continue;
        }
        const TRGB e = src.GetPixels(x, y);
        // When the case has no alpha, ImageMagick must report alpha 255 for every pixel.
        ASSERT_EQ(pam.At(x, y, 3), a) << x << "," << y;
        if (a == 0) continue;  // a transparent palette entry's colour is the background
        ASSERT_EQ(pam.At(x, y, 0), e.r) << x << "," << y;
        ASSERT_EQ(pam.At(x, y, 1), e.g) << x << "," << y;
        ASSERT_EQ(pam.At(x, y, 2), e.b) << x << "," << y;
      }
  }
}

// Image data made in pieces on two threads, at the levels and filters the
// record offers (each row its own, or one for all): pngcheck finds nothing
// wrong, ImageMagick reads the pixels.
TEST(PngInterop, ImageDataInPiecesReadsBack) {
  PRAVIK_REQUIRE_TOOL("convert");
  PRAVIK_REQUIRE_TOOL("pngcheck");
  // The codec thread count is a global, so the destructor puts it back when the test ends, even
  // after a failed ASSERT.
  struct RestoreThreads {
    int saved = iegCodecThreads;
    ~RestoreThreads() { iegCodecThreads = saved; }
  } restore;
  // Two threads make the writer build the image data in pieces.
  iegCodecThreads = 2;
  ScratchDir dir;
  // Grainy gradients above, a drawing below: pieces of both kinds of matching.
  constexpr int kW = 1100, kH = 1400;
  TIEBitmap src;
  ASSERT_TRUE(src.Allocate(kW, kH, ie24RGB));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The multiply wraps modulo 2^32, and >> 28 keeps the top four bits, giving grain 0..15. For
      // example x=1, y=0 gives 2654435761 >> 28 = 9. Adding it to x/5 (at most 219) or y/3 (at
      // most 233) stays below 256.
      const unsigned grain = (static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u) >> 28;
      src.SetPixels_ie24RGB(x, y, y < kH / 2 ? CreateRGB(static_cast<std::uint8_t>(x / 5 + grain),
                                                         static_cast<std::uint8_t>(y / 3 + grain),
                                                         static_cast<std::uint8_t>((x + y) / 9))
                                             : ((x / 7 + y / 11) % 3 != 0 ? CreateRGB(250, 250, 240)
                                                                         : CreateRGB(20, 30, 140)));
    }
  struct Case {
    const char* name;
    TIOPNGFilter filter;
    int level;
  };
  // The cases pair filters with levels 0, 1, 6 and 9, including a single filter for all rows.
  const Case cases[] = {{"adaptive-6", ioPNG_FILTER_ADAPTIVE, 6}, {"adaptive-1", ioPNG_FILTER_ADAPTIVE, 1},
                        {"adaptive-9", ioPNG_FILTER_ADAPTIVE, 9}, {"paeth-6", ioPNG_FILTER_PAETH, 6},
                        {"sub-1", ioPNG_FILTER_SUB, 1},           {"none-9", ioPNG_FILTER_NONE, 9},
                        {"paeth-0", ioPNG_FILTER_PAETH, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParamsVals p;
    p.PNG_FILTER = c.filter;
    p.PNG_COMPRESSION = c.level;
    const std::string file = dir.File(std::string(c.name) + ".png");
    {
      TFileStream s(file, TFileMode::fmCreate);
      bool abort = false;
      TProgressRec progress;
      progress.AbortFlag = &abort;
      WritePNGStream(s, src, p, nullptr, progress);
      ASSERT_FALSE(abort);
    }
    EXPECT_TRUE(interop::Run("pngcheck -q '" + file + "'"));
    TPam pam;
    ASSERT_TRUE(MagickRead(file, dir.File(std::string(c.name) + ".pam"), 8, pam));
    ASSERT_EQ(pam.Width, kW);
    ASSERT_EQ(pam.Height, kH);
    // The ASSERTs stop at the first wrong pixel of the 1100 x 1400 picture, so at most one failure
    // is reported per case.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const TRGB e = src.GetPixels_ie24RGB(x, y);
        ASSERT_EQ(pam.At(x, y, 0), e.r) << x << "," << y;
        ASSERT_EQ(pam.At(x, y, 1), e.g) << x << "," << y;
        ASSERT_EQ(pam.At(x, y, 2), e.b) << x << "," << y;
      }
  }
}

TEST(PngInterop, WeReadEveryKindImageMagickWrites) {
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  // The source: a PAM with colour, alpha and a grey ramp, made by ImageMagick.
  const std::string base = dir.File("base.png");
  // The base is 40 x 30 with colour varying one way and alpha varying the other, so every colour
  // type ImageMagick writes from it has non-flat samples.
  ASSERT_TRUE(interop::Run("convert -size 40x30 gradient:red-blue \\( -size 40x30 gradient:white-black -rotate 90 \\) "
                  "-compose CopyOpacity -composite '" + base + "'"));
  struct Case {
    const char* name;
    const char* options;  // ImageMagick's output options
    const char* prefix;   // its output format
    int depth;
  };
  // The prefix or the png:color-type and png:bit-depth defines fix the PNG colour type and depth.
  // depth is what MagickRead reads the file back at.
  const Case cases[] = {
      {"rgb8", "-alpha off", "PNG24:", 8},
      {"rgba8", "", "PNG32:", 8},
      {"rgb16", "-alpha off", "PNG48:", 16},
      {"rgba16", "", "PNG64:", 16},
      {"palette", "-alpha off -colors 50", "PNG8:", 8},
      {"palette-trns", "-channel A -threshold 50% +channel -colors 40", "PNG8:", 8},
      {"grey8", "-alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=8", "", 8},
      {"grey4", "-alpha off -colorspace gray -posterize 16 -define png:color-type=0 -define png:bit-depth=4", "", 8},
      {"grey16", "-alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=16", "", 16},
      {"grey-alpha", "-colorspace gray -depth 8 -define png:color-type=4", "", 8},
      {"mono", "-alpha off -monochrome", "", 8},
      {"interlaced", "-interlace PNG", "PNG32:", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(std::string(c.name) + ".png");
    // The prefix is glued to the path, for example PNG24:'…/rgb8.png'.
    ASSERT_TRUE(interop::Run("convert '" + base + "' " + c.options + " '" + c.prefix + file + "'"));
    TPam pam;
    // The reference is ImageMagick's decode of the same file, not the base, so palette reduction
    // and thresholded alpha are already in it.
    ASSERT_TRUE(MagickRead(file, dir.File(std::string(c.name) + ".pam"), c.depth, pam));

    // Each file is loaded with the native pixel format off and then on. When the loaded bitmap is
    // ie16g, its words are compared with PAM channel 0 directly.
    for (bool native : {false, true}) {
      TImageIO io;
      io.SetNativePixelFormat(native);
      io.LoadFromFileAuto(file);
      ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
      TIEBitmap& b = io.IEBitmap();
      ASSERT_EQ(b.GetWidth(), 40);
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
          if (b.GetPixelFormat() == ie16g) {
            ASSERT_EQ(b.GetPixels_ie16g(x, y), pam.At(x, y, 0)) << x << "," << y;
            continue;
          }
          // A shift of 8 keeps the high byte of 16-bit PAM samples, for example 0xABCD becomes
          // 0xAB, to match an 8-bit bitmap.
          const int shift = c.depth == 16 ? 8 : 0;
          const int alpha = pam.At(x, y, 3) >> shift;
          // A bitmap without an alpha channel must match where ImageMagick's alpha is 255.
          ASSERT_EQ(b.GetHasAlphaChannel() ? b.GetAlpha(x, y) : 255, alpha) << x << "," << y;
          const TRGB p = b.GetPixels(x, y);
          ASSERT_EQ(p.r, pam.At(x, y, 0) >> shift) << x << "," << y;
          ASSERT_EQ(p.g, pam.At(x, y, 1) >> shift) << x << "," << y;
          ASSERT_EQ(p.b, pam.At(x, y, 2) >> shift) << x << "," << y;
        }
    }
  }
}

}  // namespace
}  // namespace pravik
