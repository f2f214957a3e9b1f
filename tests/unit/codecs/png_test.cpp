// PNG reader and writer: every colour type and depth (PngSuite), native
// formats, transparency, interlace, resolution, background, text, the
// writer's choice of colour type and depth, filters, and bad input.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codecs/png/png_codec.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/formats.h"
#include "imageio/imageio.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/process.h"
#include "imageio/registry.h"
#include "imageio/base/stream.h"
#include "unit/codecs/codec_test_util.h"

namespace pravik {
namespace {

using codectest::Bytes;
using codectest::Outcome;
// Directory of the PngSuite corpus under the shared data directory; each test forms a path as
// kSuite plus a file stem plus ".png", so the trailing slash is needed.
const std::string kSuite = std::string(PRAVIK_SHARED_DIR) + "/corpus/pngsuite/";

// Reads a whole file into memory, sized by the stream's length, so each decode below works from a
// memory view and not from the file.
Bytes FileBytes(const std::string& path) {
  TFileStream s(path, TFileMode::fmOpenRead);
  Bytes out(static_cast<std::size_t>(s.GetSize()));
  s.ReadBuffer(out.data(), static_cast<std::int64_t>(out.size()));
  return out;
}

// Decodes from a read-only view of data into b and params. The progress record comes from run, so
// an abort, its reason and any warning land in run for the caller to check. headerOnly asks the
// reader for the header alone.
void Decode(const Bytes& data, TIEBitmap& b, TIOParamsVals& params, Outcome& run, bool headerOnly = false) {
  TReadOnlyMemoryStream s(data.data(), static_cast<std::int64_t>(data.size()));
  TProgressRec progress = run.Progress();
  ReadPNGStream(s, b, params, headerOnly, progress);
}

// Writes b, and mask when given, into memory and returns the bytes. A write that aborts fails the
// current test here, but its bytes are still returned. params is taken by reference, so the
// writer's changes to it reach the caller, as the 4-bit palette case checks.
Bytes Encode(TIEBitmap& b, TIOParamsVals& params, TIEMask* mask = nullptr) {
  Outcome run;
  TProgressRec progress = run.Progress();
  TMemoryStream m;
  WritePNGStream(m, b, params, mask, progress);
  EXPECT_FALSE(run.abort) << run.reason;
  return m.Bytes();
}

// Big-endian 32-bit read, the byte order PNG uses for chunk lengths and IHDR fields.
std::uint32_t BE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The data of every chunk of a type, in file order.
std::vector<Bytes> Chunks(const Bytes& png, const char* type) {
  std::vector<Bytes> out;
  // Walks chunks from offset 8, past the signature. Each chunk is a 4-byte length, a 4-byte type,
  // the data and a 4-byte CRC, hence 12 plus len. The walk ends once fewer than 12 bytes remain,
  // so a cut file yields fewer chunks.
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t len = BE32(&png[pos]);
    // A chunk's data starts 8 bytes in, after its length and type.
    if (std::memcmp(&png[pos + 4], type, 4) == 0) out.emplace_back(png.begin() + pos + 8, png.begin() + pos + 8 + len);
    pos += 12 + len;
  }
  return out;
}

struct Header {
  // colourType starts at -1, a value no IHDR holds, so a file without IHDR never matches an
  // expected colour type.
  int depth = 0, colourType = -1, interlace = 0;
};
Header IHDR(const Bytes& png) {
  const auto c = Chunks(png, "IHDR");
  if (c.empty()) return {};
  // IHDR data holds width (bytes 0-3) and height (4-7), then bit depth at 8, colour type at 9 and
  // interlace method at 12.
  return {c[0][8], c[0][9], c[0][12]};
}

// The filter type of each row of a file without interlacing.
std::vector<int> RowFilters(const Bytes& png) {
  // Needs an IHDR chunk; at() throws if the file has none.
  const Bytes ihdr = Chunks(png, "IHDR").at(0);
  const std::size_t width = BE32(&ihdr[0]), height = BE32(&ihdr[4]);
  // Samples per pixel, indexed by PNG colour type: grey 1, RGB 3, palette 1, grey-alpha 2, RGBA 4.
  // Types 1 and 5 do not exist and hold 0.
  static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  // Each stored row is a filter byte plus its bits rounded up to whole bytes. For 60 RGB pixels at
  // 8 bits: 1 + (60 * 24 + 7) / 8 = 181.
  const std::size_t line = 1 + (width * static_cast<std::size_t>(kChannels[ihdr[9]] * ihdr[8]) + 7) / 8;
  Bytes z;
  // The data of all IDAT chunks forms one zlib stream, so it is joined before inflating.
  for (const Bytes& idat : Chunks(png, "IDAT")) z.insert(z.end(), idat.begin(), idat.end());
  Bytes raw(line * height);
  uLongf rawLen = static_cast<uLongf>(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &rawLen, z.data(), static_cast<uLong>(z.size())), Z_OK);
  std::vector<int> filters;
  // The first byte of each row is its filter type; this layout holds only without interlacing.
  for (std::size_t y = 0; y < height; ++y) filters.push_back(raw[y * line]);
  return filters;
}

// Pixels of two images equal as TRGB, and their alpha (255 without a channel).
::testing::AssertionResult SameImage(TIEBitmap& a, TIEBitmap& b) {
  // Compares through GetPixels, so the two bitmaps may be in different pixel formats. A missing
  // alpha channel counts as 255 everywhere.
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return ::testing::AssertionFailure() << "size";
  for (int y = 0; y < a.GetHeight(); ++y)
    for (int x = 0; x < a.GetWidth(); ++x) {
      if (!(a.GetPixels(x, y) == b.GetPixels(x, y)))
        return ::testing::AssertionFailure() << "pixel " << x << "," << y;
      const int aa = a.GetHasAlphaChannel() ? a.GetAlpha(x, y) : 255;
      const int ba = b.GetHasAlphaChannel() ? b.GetAlpha(x, y) : 255;
      if (aa != ba) return ::testing::AssertionFailure() << "alpha " << x << "," << y << ": " << aa << " vs " << ba;
    }
  return ::testing::AssertionSuccess();
}

// A colour image with few colours, and one with many.
void FewColours(TIEBitmap& b, int w = 40, int h = 30) {
  // Four colours in blocks 5 wide and 7 high, shifting by one colour per block, so a palette of
  // four covers the image.
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  const TRGB colours[] = {CreateRGB(255, 0, 0), CreateRGB(0, 128, 0), CreateRGB(10, 20, 250), CreateRGB(255, 255, 255)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixels_ie24RGB(x, y, colours[(x / 5 + y / 7) % 4]);
}
// Black and white in an RGB image.
void TwoColours(TIEBitmap& b, TRGB dark = CreateRGB(0, 0, 0), TRGB light = CreateRGB(255, 255, 255)) {
  // Fixed at 37 by 9. A pixel is light where x + y is a multiple of 3 and dark elsewhere, so
  // passing two equal colours gives a one-colour image.
  ASSERT_TRUE(b.Allocate(37, 9, ie24RGB));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 37; ++x) b.SetPixels_ie24RGB(x, y, (x + y) % 3 ? dark : light);
}
// A 1-bit palette file's two colours (as a 1-bit source leaves the record).
void YellowAndBlue(TIEBitmap& b) { TwoColours(b, CreateRGB(34, 102, 255), CreateRGB(238, 255, 34)); }
// Each (red, green) pair is unique while x * 6 and y * 8 stay below 256. At the default 40 by 30
// that gives 1200 distinct colours, more than a palette holds.
void ManyColours(TIEBitmap& b, int w = 40, int h = 30) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixels_ie24RGB(x, y, CreateRGB(static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 8),
                                          static_cast<std::uint8_t>((x * y) & 255)));
}

// ---- reading PngSuite ---------------------------------------------------------------------------

TEST(PngRead, EveryColourTypeAndDepth) {
  // native sets ISNATIVEPIXELFORMAT. bits and samples are what the reader reports for the file,
  // and are the same with or without native, as the paired rows show.
  struct Case {
    const char* file;
    bool native;
    TIEPixelFormat format;
    bool alpha;
    int bits, samples;
  };
  // Without native, most files load as ie24RGB; 1-bit grey loads as ie1g even then. Native gives
  // ie8g, ie16g and ie8p for 8-bit grey, 16-bit grey and 8-bit palette, while a 4-bit palette
  // still loads as ie24RGB.
  const Case cases[] = {
      {"basn0g01", false, ie1g, false, 1, 1},   {"basn0g02", false, ie24RGB, false, 2, 1},
      {"basn0g04", false, ie24RGB, false, 4, 1}, {"basn0g08", false, ie24RGB, false, 8, 1},
      {"basn0g08", true, ie8g, false, 8, 1},     {"basn0g16", false, ie24RGB, false, 16, 1},
      {"basn0g16", true, ie16g, false, 16, 1},   {"basn2c08", false, ie24RGB, false, 8, 3},
      {"basn2c16", false, ie24RGB, false, 16, 3}, {"basn3p01", false, ie24RGB, false, 1, 1},
      {"basn3p02", false, ie24RGB, false, 2, 1}, {"basn3p04", true, ie24RGB, false, 4, 1},
      {"basn3p08", false, ie24RGB, false, 8, 1}, {"basn3p08", true, ie8p, false, 8, 1},
      {"basn4a08", false, ie24RGB, true, 8, 2},  {"basn4a16", false, ie24RGB, true, 16, 2},
      {"basn6a08", false, ie24RGB, true, 8, 4},  {"basn6a16", false, ie24RGB, true, 16, 4},
      {"tbbn3p08", false, ie24RGB, true, 8, 1},  {"tbbn3p08", true, ie24RGB, true, 8, 1},
      {"tbrn2c08", false, ie24RGB, true, 8, 3},  {"tbbn0g04", false, ie24RGB, true, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.native ? " native" : ""));
    TIEBitmap b;
    TIOParamsVals p;
    p.ISNATIVEPIXELFORMAT = c.native;
    Outcome run;
    Decode(FileBytes(kSuite + c.file + ".png"), b, p, run);
    ASSERT_FALSE(run.abort) << run.reason;
    EXPECT_EQ(b.GetWidth(), 32);
    EXPECT_EQ(b.GetPixelFormat(), c.format);
    EXPECT_EQ(p.BITSPERSAMPLE, c.bits);
    EXPECT_EQ(p.SAMPLESPERPIXEL, c.samples);
    EXPECT_EQ(b.GetHasAlphaChannel(), c.alpha);
    // Files with tRNS or an alpha channel must leave the alpha channel marked as not all set.
    if (c.alpha) {
      EXPECT_FALSE(b.GetAlphaChannel()->AllSet);
    }
  }
}

// Interlaced and plain files of the same picture decode to the same pixels,
// and the native and RGB forms of one file agree.
TEST(PngRead, InterlacedAndNativeFormsAgree) {
  // Each stem pairs a basn file with its Adam7-interlaced basi twin, across every colour type and
  // depth in the list.
  for (const char* kind : {"0g01", "0g02", "0g04", "0g08", "0g16", "2c08", "2c16", "3p01", "3p02", "3p04", "3p08",
                           "4a08", "4a16", "6a08", "6a16"}) {
    SCOPED_TRACE(kind);
    TIEBitmap plain, interlaced;
    TIOParamsVals p1, p2;
    Outcome r1, r2;
    Decode(FileBytes(kSuite + "basn" + kind + ".png"), plain, p1, r1);
    Decode(FileBytes(kSuite + "basi" + kind + ".png"), interlaced, p2, r2);
    ASSERT_FALSE(r1.abort || r2.abort);
    EXPECT_FALSE(p1.PNG_INTERLACED);
    EXPECT_TRUE(p2.PNG_INTERLACED);
    EXPECT_TRUE(SameImage(plain, interlaced));
    TIEBitmap native;
    TIOParamsVals p3;
    p3.ISNATIVEPIXELFORMAT = true;
    Outcome r3;
    Decode(FileBytes(kSuite + "basi" + kind + ".png"), native, p3, r3);
    // A native 16-bit grey load is not compared here; the next test checks that format against the
    // RGB load sample by sample.
    if (native.GetPixelFormat() != ie16g) {
      EXPECT_TRUE(SameImage(plain, native));
    }
  }
}

TEST(PngRead, SixteenBitGreyKeepsItsLowByteNatively) {
  TIEBitmap b, rgb;
  TIOParamsVals p, q;
  p.ISNATIVEPIXELFORMAT = true;
  Outcome r;
  Decode(FileBytes(kSuite + "basn0g16.png"), b, p, r);
  Decode(FileBytes(kSuite + "basn0g16.png"), rgb, q, r);
  ASSERT_EQ(b.GetPixelFormat(), ie16g);
  bool lowBytes = false;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // The high byte of each 16-bit sample must equal the 8-bit value that the RGB load gives.
      EXPECT_EQ(b.GetPixels_ie16g(x, y) >> 8, rgb.GetPixels(x, y).r);
      // At least one nonzero low byte is required, so a native load that only widened 8-bit values
      // would fail.
      lowBytes |= (b.GetPixels_ie16g(x, y) & 0xFF) != 0;
    }
  EXPECT_TRUE(lowBytes);
}

TEST(PngRead, PaletteColoursTransparencyAndBackground) {
  TIEBitmap b;
  TIOParamsVals p;
  Outcome r;
  Decode(FileBytes(kSuite + "basn3p01.png"), b, p, r);
  // basn3p01 is a 1-bit palette file: exactly two entries, and every pixel must be one of them.
  ASSERT_EQ(p.COLORMAPCOUNT, 2);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const TRGB c = b.GetPixels(x, y);
      EXPECT_TRUE(c == p.COLORMAP[0] || c == p.COLORMAP[1]);
    }
  // tbyn3p08: palette with tRNS and a yellow bKGD.
  TIOParamsVals q;
  Decode(FileBytes(kSuite + "tbyn3p08.png"), b, q, r);
  EXPECT_TRUE(b.GetHasAlphaChannel());
  EXPECT_EQ(q.PNG_BACKGROUND, CreateRGB(255, 255, 0));
  // At least one pixel must come out with alpha 0.
  int transparent = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) transparent += b.GetAlpha(x, y) == 0;
  EXPECT_GT(transparent, 0);
  // A 16-bit background is taken by its high byte (bggn4a16: grey 0xAAAA... ).
  TIOParamsVals g;
  Decode(FileBytes(kSuite + "bggn4a16.png"), b, g, r);
  // Only equal channels and a level above 100 are checked, not the exact value.
  EXPECT_EQ(g.PNG_BACKGROUND.r, g.PNG_BACKGROUND.g);
  EXPECT_GT(g.PNG_BACKGROUND.r, 100);
}

TEST(PngRead, TextResolutionAndHeaderOnly) {
  TIEBitmap b;
  TIOParamsVals p;
  Outcome r;
  // With headerOnly set, the bitmap stays empty while the record still gets the width and the text
  // chunks.
  Decode(FileBytes(kSuite + "ct1n0g04.png"), b, p, r, true);
  ASSERT_FALSE(r.abort);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(p.WIDTH, 32);
  ASSERT_FALSE(p.PNG_TEXTKEYS.empty());
  // Keys and values are parallel lists, so their lengths must match.
  EXPECT_EQ(p.PNG_TEXTKEYS.size(), p.PNG_TEXTVALUES.size());
  EXPECT_EQ(p.PNG_TEXTKEYS[0], "Title");
  // cdfn2c08 has no useful resolution: the default stands in.
  TIOParamsVals q;
  // q is a fresh record, so the 300 dpi checked here comes from this decode and not from p.
  Decode(FileBytes(kSuite + "basn2c08.png"), b, q, r);
  EXPECT_EQ(q.DPIX(), 300);
}

// ---- writing --------------------------------------------------------------------------------

TEST(PngWrite, ColourTypeAndDepthFollowTheRecord) {
  // Each case gives a bitmap maker, the requested SAMPLESPERPIXEL and BITSPERSAMPLE, whether a
  // mask with a clear corner is passed, and the IHDR colour type and depth the file must carry.
  struct Case {
    const char* name;
    void (*make)(TIEBitmap&);
    int spp, bits;
    bool transparent;
    int colourType, depth;
    bool exact;  // pixels come back unchanged
  };
  // Requests are adjusted. A palette asked at 4 or 16 bits comes out at 8. Two colours give 1-bit
  // grey only for black and white, and a 1-bit palette otherwise. Transparency on two colours
  // raises the palette to 8 bits.
  const Case cases[] = {
      {"RGB", [](TIEBitmap& b) { ManyColours(b); }, 3, 8, false, 2, 8, true},
      {"RGBA", [](TIEBitmap& b) { ManyColours(b); }, 3, 8, true, 6, 8, true},
      {"palette", [](TIEBitmap& b) { FewColours(b); }, 1, 8, false, 3, 8, true},
      {"palette from 4 bits", [](TIEBitmap& b) { FewColours(b); }, 1, 4, false, 3, 8, true},
      {"palette asked at 16 bits", [](TIEBitmap& b) { FewColours(b); }, 1, 16, false, 3, 8, true},
      {"palette with transparency", [](TIEBitmap& b) { FewColours(b); }, 1, 8, true, 3, 8, true},
      {"two colours", [](TIEBitmap& b) { TwoColours(b); }, 1, 1, false, 0, 1, true},
      {"two colours not black and white", YellowAndBlue, 1, 1, false, 3, 1, true},
      {"two colours of a palette", [](TIEBitmap& b) { YellowAndBlue(b); b.ConvertToPixelFormat(ie8p); }, 1, 1, false,
       3, 1, true},
      {"two colours with transparency", YellowAndBlue, 1, 1, true, 3, 8, true},
      {"one colour", [](TIEBitmap& b) { TwoColours(b, CreateRGB(9, 200, 30), CreateRGB(9, 200, 30)); }, 1, 1, false,
       3, 1, true},
      {"one colour, white", [](TIEBitmap& b) { TwoColours(b, CreateRGB(255, 255, 255), CreateRGB(255, 255, 255)); },
       1, 1, false, 0, 1, true},
      {"grey 8", [](TIEBitmap& b) { ManyColours(b); b.ConvertToPixelFormat(ie8g); }, 1, 8, false, 0, 8, true},
      {"grey 16 from 8", [](TIEBitmap& b) { ManyColours(b); b.ConvertToPixelFormat(ie8g); }, 1, 16, false, 0, 16,
       true},
      {"grey from RGB", [](TIEBitmap& b) { ManyColours(b); b.ConvertToPixelFormat(ie8g);
                                            // Grey converted back to RGB keeps equal channels, and
                                            // the writer must still choose grey, type 0 at 8 bits,
                                            // from that RGB bitmap.
                                            b.ConvertToPixelFormat(ie24RGB); }, 1, 8, false, 0, 8, true},
      {"ie8p", [](TIEBitmap& b) { FewColours(b); b.ConvertToPixelFormat(ie8p); }, 1, 8, false, 3, 8, true},
      {"ie8p with transparency", [](TIEBitmap& b) { FewColours(b); b.ConvertToPixelFormat(ie8p); }, 1, 8, true, 3,
       8, true},
      {"ie1g as RGB", [](TIEBitmap& b) { ASSERT_TRUE(b.Allocate(33, 9, ie1g)); b.SetPixels_ie1g(3, 3, true); }, 3, 8,
       false, 2, 8, true},
      {"CMYK", [](TIEBitmap& b) { FewColours(b); b.ConvertToPixelFormat(ieCMYK); }, 3, 8, false, 2, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap src;
    c.make(src);
    TIEMask mask;
    if (c.transparent) {
      // An 8-bit mask, opaque except for a clear 5 by 5 corner; AllSet is cleared so the mask
      // counts as transparent.
      mask.AllocateBits(src.GetWidth(), src.GetHeight(), 8);
      mask.Fill(255);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) mask.SetPixel(x, y, 0);
      mask.AllSet = false;
    }
    TIOParamsVals wp;
    wp.SAMPLESPERPIXEL = c.spp;
    wp.BITSPERSAMPLE = c.bits;
    const Bytes file = Encode(src, wp, c.transparent ? &mask : nullptr);
    const Header h = IHDR(file);
    EXPECT_EQ(h.colourType, c.colourType);
    EXPECT_EQ(h.depth, c.depth);
    // A 4-bit request is raised to 8 in the caller's record as well, not only in the file.
    if (c.bits == 4) {
      EXPECT_EQ(wp.BITSPERSAMPLE, 8);
    }

    TIEBitmap back;
    TIOParamsVals rp;
    Outcome r;
    Decode(file, back, rp, r);
    ASSERT_FALSE(r.abort) << r.reason;
    ASSERT_EQ(back.GetWidth(), src.GetWidth());
    // Alpha must come back exactly when a mask was passed; a file without transparency must not
    // gain a channel.
    EXPECT_EQ(back.GetHasAlphaChannel(), c.transparent);
    for (int y = 0; y < src.GetHeight(); ++y)
      for (int x = 0; x < src.GetWidth(); ++x) {
        // The colour under a clear pixel need not survive, so only opaque pixels are compared.
        const bool clear = c.transparent && x < 5 && y < 5;
        if (c.transparent) {
          ASSERT_EQ(back.GetAlpha(x, y), clear ? 0 : 255) << x << "," << y;
        }
        if (c.exact && !clear) {
          ASSERT_EQ(back.GetPixels(x, y), src.GetPixels(x, y)) << x << "," << y;
        }
      }
  }
}

TEST(PngWrite, PartialTransparencySurvivesAPaletteRequest) {
  // Few colour-and-alpha pairs: an exact palette with tRNS; many: RGB + alpha.
  struct Case {
    const char* name;
    void (*make)(TIEBitmap&);
    int colourType;
  };
  // FewColours has four colours and the mask four alpha levels, so there are at most 16
  // colour-and-alpha pairs, which fit a palette with tRNS. ManyColours has far more pairs and must
  // go out as RGBA, type 6.
  const Case cases[] = {
      {"few pairs", [](TIEBitmap& b) { FewColours(b); }, 3},
      {"few pairs from ie8p", [](TIEBitmap& b) { FewColours(b); b.ConvertToPixelFormat(ie8p); }, 3},
      {"many pairs", [](TIEBitmap& b) { ManyColours(b); }, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap src;
    c.make(src);
    TIEMask mask;
    mask.AllocateBits(src.GetWidth(), src.GetHeight(), 8);
    // Alpha cycles along diagonals through four levels, including partial ones, so keeping only
    // on-or-off transparency would fail the checks below.
    const std::uint8_t levels[] = {0, 64, 200, 255};
    for (int y = 0; y < src.GetHeight(); ++y)
      for (int x = 0; x < src.GetWidth(); ++x) mask.SetPixel(x, y, levels[(x + y) % 4]);
    mask.AllSet = false;
    TIOParamsVals wp;
    wp.SAMPLESPERPIXEL = 1;
    wp.BITSPERSAMPLE = 8;
    const Bytes file = Encode(src, wp, &mask);
    EXPECT_EQ(IHDR(file).colourType, c.colourType);
    TIEBitmap back;
    TIOParamsVals rp;
    Outcome r;
    Decode(file, back, rp, r);
    ASSERT_FALSE(r.abort) << r.reason;
    ASSERT_TRUE(back.GetHasAlphaChannel());
    for (int y = 0; y < src.GetHeight(); ++y)
      for (int x = 0; x < src.GetWidth(); ++x) {
        ASSERT_EQ(back.GetAlpha(x, y), mask.GetPixel(x, y)) << x << "," << y;
        // Fully transparent pixels may lose their colour; all others must keep it exactly.
        if (mask.GetPixel(x, y) != 0) {
          ASSERT_EQ(back.GetPixels(x, y), src.GetPixels(x, y)) << x << "," << y;
        }
      }
  }
}

TEST(PngWrite, TwoHundredFiftyFiveColoursAndTransparencyStayExact) {
  // A GIF's worth: 255 opaque colours, and transparent pixels whose own
  // colours would make more than the 255 a quantized palette leaves room for.
  TIEBitmap src;
  // 16 by 20 is 320 pixels. Indices 0 to 254 are opaque, each with its own red; 255 to 319 are
  // transparent, with colours of their own.
  ASSERT_TRUE(src.Allocate(16, 20, ie24RGB));
  TIEMask mask;
  mask.AllocateBits(16, 20, 8);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 16; ++x) {
      const int i = y * 16 + x;
      src.SetPixels_ie24RGB(x, y, CreateRGB(std::uint8_t(i), std::uint8_t(i * 7), std::uint8_t(255 - i)));
      // The 255 opaque colours need 255 palette entries, which leaves one for all 65 transparent
      // pixels. The palette fits only if they share that single entry.
      mask.SetPixel(x, y, i < 255 ? 255 : 0);
    }
  mask.AllSet = false;
  TIOParamsVals wp;
  wp.SAMPLESPERPIXEL = 1;
  wp.BITSPERSAMPLE = 8;
  const Bytes file = Encode(src, wp, &mask);
  // Palette type 3, even though the source holds more than 256 distinct RGB values.
  EXPECT_EQ(IHDR(file).colourType, 3);
  TIEBitmap back;
  TIOParamsVals rp;
  Outcome r;
  Decode(file, back, rp, r);
  ASSERT_FALSE(r.abort) << r.reason;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(back.GetAlpha(x, y), mask.GetPixel(x, y)) << x << "," << y;
      if (mask.GetPixel(x, y) != 0) {
        ASSERT_EQ(back.GetPixels(x, y), src.GetPixels(x, y)) << x << "," << y;
      }
    }
}

TEST(PngWrite, SixteenBitImagesKeepEveryBit) {
  // ie16g with SAMPLESPERPIXEL 1 and 16 bits per sample.
  TIEBitmap g;
  ASSERT_TRUE(g.Allocate(20, 10, ie16g));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) g.SetPixels_ie16g(x, y, static_cast<std::uint16_t>(x * 3001 + y * 7));
  TIOParamsVals wp;
  wp.SAMPLESPERPIXEL = 1;
  wp.BITSPERSAMPLE = 16;
  TIEBitmap back;
  TIOParamsVals rp;
  // Native loading keeps ie16g, so all 16 bits can be compared.
  rp.ISNATIVEPIXELFORMAT = true;
  Outcome r;
  Decode(Encode(g, wp), back, rp, r);
  ASSERT_EQ(back.GetPixelFormat(), ie16g);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(back.GetPixels_ie16g(x, y), g.GetPixels_ie16g(x, y));

  // ie48RGB as 16-bit RGB, with and without alpha.
  TIEBitmap c;
  ASSERT_TRUE(c.Allocate(7, 5, ie48RGB));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      c.SetPixels_ie48RGB(x, y, TRGB48{static_cast<std::uint16_t>(x * 9000 + 1), static_cast<std::uint16_t>(y * 300),
                                       static_cast<std::uint16_t>(65535 - x)});
  TIEMask mask;
  mask.AllocateBits(7, 5, 8);
  mask.Fill(128);
  mask.AllSet = false;
  // Runs once without a mask (RGB, 6 bytes a pixel) and once with one (RGBA, 8 bytes). Both are
  // checked on the raw samples, not through a decode.
  for (TIEMask* m : {static_cast<TIEMask*>(nullptr), &mask}) {
    TIOParamsVals p48;
    p48.SAMPLESPERPIXEL = 3;
    p48.BITSPERSAMPLE = 16;
    p48.PNG_FILTER = ioPNG_FILTER_NONE;  // the samples as stored
    const Bytes file = Encode(c, p48, m);
    EXPECT_EQ(IHDR(file).depth, 16);
    EXPECT_EQ(IHDR(file).colourType, m != nullptr ? 6 : 2);
    // Check the stored samples: inflate the image data.
    Bytes z;
    for (const Bytes& idat : Chunks(file, "IDAT")) z.insert(z.end(), idat.begin(), idat.end());
    const int bpp = m != nullptr ? 8 : 6;
    // Five rows, each one filter byte plus 7 pixels: 43 bytes without alpha, 57 with.
    Bytes raw(5 * (1 + 7 * bpp));
    uLongf rawLen = static_cast<uLongf>(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &rawLen, z.data(), static_cast<uLong>(z.size())), Z_OK);
    const std::uint8_t* row1 = raw.data() + (1 + 7 * bpp) * 1;
    ASSERT_EQ(row1[0], 0);  // filter none, as asked
    // Pixel (2, 1) holds red 2 * 9000 + 1 = 18001, green 1 * 300 = 300 and blue 65535 - 2 = 65533,
    // each stored big-endian.
    const std::uint8_t* px = row1 + 1 + 2 * bpp;  // pixel (2, 1)
    EXPECT_EQ((px[0] << 8) | px[1], 18001);
    EXPECT_EQ((px[2] << 8) | px[3], 300);
    EXPECT_EQ((px[4] << 8) | px[5], 65533);
    if (m != nullptr) {
      // The 8-bit mask value is widened by multiplying by 257, which maps 255 to 65535; 128 gives
      // 32896.
      EXPECT_EQ((px[6] << 8) | px[7], 128 * 257);
    }
  }
}

TEST(PngWrite, FilterCompressionInterlaceAndResolution) {
  TIEBitmap src;
  ManyColours(src, 50, 20);
  TIOParamsVals wp;
  // Integer arithmetic makes this 9 - 630 / 100 = 9 - 6 = 3.
  wp.PNG_COMPRESSION = 9 - 70 * 9 / 100;
  wp.SetDpiX(300);
  wp.SetDpiY(72);
  const Bytes file = Encode(src, wp);
  // One filter byte for each of the 20 rows.
  EXPECT_EQ(RowFilters(file).size(), 20u);
  const auto phys = Chunks(file, "pHYs");
  ASSERT_EQ(phys.size(), 1u);
  // pHYs stores pixels per metre, marked by unit byte 1. 300 dpi / 0.0254 rounds to 11811, and 72
  // dpi rounds to 2835.
  EXPECT_EQ(BE32(&phys[0][0]), 11811u);
  EXPECT_EQ(BE32(&phys[0][4]), 2835u);
  EXPECT_EQ(phys[0][8], 1);

  TIEBitmap back;
  TIOParamsVals rp;
  Outcome r;
  Decode(file, back, rp, r);
  EXPECT_EQ(rp.DPIX(), 300);
  EXPECT_EQ(rp.DPIY(), 72);

  // The same record, now interlaced; compression and resolution stay as set above.
  wp.PNG_INTERLACED = true;
  const Bytes interlaced = Encode(src, wp);
  // IHDR interlace method 1 is Adam7.
  EXPECT_EQ(IHDR(interlaced).interlace, 1);
  TIOParamsVals rp2;
  Decode(interlaced, back, rp2, r);
  EXPECT_TRUE(rp2.PNG_INTERLACED);
  EXPECT_TRUE(SameImage(back, src));
  // Interlaced with alpha: the passes accumulate in a whole-image buffer.
  TIEMask mask;
  mask.AllocateBits(50, 20, 8);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 50; ++x) mask.SetPixel(x, y, (x * 5 + y) & 255);
  mask.AllSet = false;
  TIEBitmap withAlpha;
  TIOParamsVals rp3;
  Decode(Encode(src, wp, &mask), withAlpha, rp3, r);
  ASSERT_TRUE(withAlpha.GetHasAlphaChannel());
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_EQ(withAlpha.GetAlpha(x, y), (x * 5 + y) & 255);
}

// Rows far from the row above but smooth across, a random row repeated down
// the band, and blank rows: each band suits another filter.
void FilterBands(TIEBitmap& b) {
  // 60 by 24, in bands of four rows that cycle ramp, noise, black by (y / 4) % 3.
  ASSERT_TRUE(b.Allocate(60, 24, ie24RGB));
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 60; ++x) {
      // The ramp climbs by 3 across and jumps 128 per row, so Sub predicts it well and Up does
      // not.
      const auto ramp = static_cast<std::uint8_t>(x * 3 + y * 128);
      // The noise depends on y / 4, so the same row repeats through its band, and Up predicts it
      // exactly after the band's first row.
      const auto noise = static_cast<std::uint8_t>((x * 2654435761u + (y / 4) * 40503u) >> 13);
      const TRGB band[3] = {CreateRGB(ramp, ramp, ramp), CreateRGB(noise, 255 - noise, noise / 2), CreateRGB(0, 0, 0)};
      b.SetPixels_ie24RGB(x, y, band[(y / 4) % 3]);
    }
}

// The record's filter: each row its own by default (and for values outside
// the enumeration); a single filter asked for on every row; palette and
// 1-bit rows unfiltered unless a filter is asked for.
TEST(PngWrite, RowFiltersFollowTheRecord) {
  struct Case {
    const char* name;
    void (*picture)(TIEBitmap&);
    int spp, bits;
    std::optional<int> filter;  // none: the record's default
    std::vector<int> expected;  // each row's filter; empty: Sub, Up and none all met
  };
  // One entry per row of the 24-row FilterBands and FewColours(b, 40, 24) images.
  const std::vector<int> none(24, 0), sub(24, 1), paeth(24, 4);
  const Case cases[] = {
      {"RGB default", FilterBands, 3, 8, std::nullopt, {}},
      {"RGB outside the enumeration", FilterBands, 3, 8, 9, {}},
      {"RGB none", FilterBands, 3, 8, ioPNG_FILTER_NONE, none},
      {"RGB sub", FilterBands, 3, 8, ioPNG_FILTER_SUB, sub},
      {"RGB Paeth", FilterBands, 3, 8, ioPNG_FILTER_PAETH, paeth},
      {"palette default", [](TIEBitmap& b) { FewColours(b, 40, 24); }, 1, 8, std::nullopt, none},
      {"palette sub", [](TIEBitmap& b) { FewColours(b, 40, 24); }, 1, 8, ioPNG_FILTER_SUB, sub},
      {"1-bit default", [](TIEBitmap& b) { TwoColours(b); }, 1, 1, std::nullopt, std::vector<int>(9, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap src;
    c.picture(src);
    TIOParamsVals wp;
    wp.SAMPLESPERPIXEL = c.spp;
    wp.BITSPERSAMPLE = c.bits;
    // The raw int, 9 included, is cast into the enumeration unchanged, which is how a value
    // outside it reaches the writer.
    if (c.filter) wp.PNG_FILTER = static_cast<TIOPNGFilter>(*c.filter);
    const Bytes file = Encode(src, wp);
    const std::vector<int> filters = RowFilters(file);
    if (c.expected.empty()) {
      // With each row choosing, the bands must show none, Sub and Up at least once each; which row
      // gets which is not fixed here.
      for (int type : {0, 1, 2}) EXPECT_NE(std::find(filters.begin(), filters.end(), type), filters.end()) << type;
    } else {
      EXPECT_EQ(filters, c.expected);
    }
    TIEBitmap back;
    TIOParamsVals rp;
    Outcome r;
    Decode(file, back, rp, r);
    ASSERT_FALSE(r.abort) << r.reason;
    // Whatever the filters, the file must read back as the source.
    EXPECT_TRUE(SameImage(back, src));
  }
}

// The batch's spare jobs compress pieces of one image: the file is the same
// byte for byte, and reads back as the image.
TEST(PngWrite, WriterThreadsMakeTheSameFile) {
  // Saves the global thread count and restores it when the test ends, even when an ASSERT returns
  // early, so later tests start from the same value.
  struct RestoreThreads {
    int saved = iegCodecThreads;
    ~RestoreThreads() { iegCodecThreads = saved; }
  } restore;
  TIEBitmap src;
  // At 1200 by 1000, a row is 3600 bytes as RGB and 4800 as RGBA, before the filter byte.
  ManyColours(src, 1200, 1000);  // three pieces as RGBA, two as RGB
  TIEMask mask;
  mask.AllocateBits(1200, 1000, 8);
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1200; ++x) mask.SetPixel(x, y, (x + 3 * y) & 255);
  mask.AllSet = false;
  for (TIEMask* m : {static_cast<TIEMask*>(nullptr), &mask}) {
    SCOPED_TRACE(m != nullptr ? "RGBA" : "RGB");
    // A fresh record leaves the filter at each row's own choice.
    TIOParamsVals wp;  // each row its own filter
    wp.PNG_COMPRESSION = 6;
    iegCodecThreads = 1;
    const Bytes one = Encode(src, wp, m);
    iegCodecThreads = 2;
    const Bytes two = Encode(src, wp, m);
    // Pieces compressed on two threads must join into exactly the file that one thread makes.
    EXPECT_EQ(one, two);
    // The two-thread file must hold two or more IDAT chunks.
    EXPECT_GE(Chunks(two, "IDAT").size(), 2u);
    TIEBitmap back;
    TIOParamsVals rp;
    Outcome r;
    Decode(two, back, rp, r);
    ASSERT_FALSE(r.abort) << r.reason;
    ASSERT_EQ(back.GetHasAlphaChannel(), m != nullptr);
    for (int y = 0; y < 1000; ++y)
      for (int x = 0; x < 1200; ++x) {
        ASSERT_EQ(back.GetPixels(x, y), src.GetPixels(x, y)) << x << "," << y;
        if (m != nullptr) {
          ASSERT_EQ(back.GetAlpha(x, y), (x + 3 * y) & 255) << x << "," << y;
        }
      }
  }
}

TEST(PngWrite, TextAndBackgroundRoundTrip) {
  TIEBitmap src;
  FewColours(src);
  TIOParamsVals wp;
  // Four keys and three values. The empty key is dropped with its value "no key", and "unpaired",
  // with no value, is dropped too, leaving Title and Author.
  wp.PNG_TEXTKEYS = {"Title", "", "Author", "unpaired"};
  wp.PNG_TEXTVALUES = {"A picture", "no key", "Me"};
  wp.PNG_BACKGROUND = CreateRGB(10, 200, 30);
  const Bytes file = Encode(src, wp);
  TIEBitmap back;
  TIOParamsVals rp;
  Outcome r;
  Decode(file, back, rp, r);
  EXPECT_EQ(rp.PNG_TEXTKEYS, (std::vector<std::string>{"Title", "Author"}));
  EXPECT_EQ(rp.PNG_TEXTVALUES, (std::vector<std::string>{"A picture", "Me"}));
  EXPECT_EQ(rp.PNG_BACKGROUND, CreateRGB(10, 200, 30));
}

// Cameras and editors embed sRGB profiles that libpng knows as variants (an
// odd rendering intent, a known checksum): carried to a PNG, they go out as
// they came instead of failing the file.
TEST(PngWrite, CarriedCameraProfilesAreWritten) {
  for (const char* name : {"rgb.jpg", "flower2.jpg", "icc_profile.png"}) {
    const std::string path = std::string(PRAVIK_SHARED_DIR) + "/corpus/pillow/" + name;
    // GTEST_SKIP returns from the whole test, so one missing file skips the remaining names as
    // well.
    if (!IEFileExists(path)) GTEST_SKIP() << "no corpus";
    TImageIO io;
    io.LoadFromFile(path);
    ASSERT_FALSE(io.AbortFlag) << name << ": " << io.AbortReason;
    // Each source must carry a non-empty embedded profile, or the round trip would show nothing.
    ASSERT_TRUE(io.IOParams().INPUTICC && !io.IOParams().INPUTICC->Raw.empty()) << name;
    const std::vector<std::uint8_t> profile = io.IOParams().INPUTICC->Raw;
    TMemoryStream out;
    io.SaveToStream(out, ioPNG);
    ASSERT_FALSE(io.AbortFlag) << name << ": " << io.AbortReason;
    TImageIO back;
    out.Seek(0, soBeginning);
    back.LoadFromStreamPNG(out);
    ASSERT_FALSE(back.AbortFlag) << name;
    ASSERT_TRUE(back.IOParams().INPUTICC) << name;
    // The profile must come back byte for byte from the PNG.
    EXPECT_EQ(back.IOParams().INPUTICC->Raw, profile) << name;
  }
}

TEST(PngWrite, FrontPassesTheAlphaChannelAndKeepsTheImage) {
  TImageIO io;
  FewColours(io.IEBitmap());
  TMemoryStream plain;
  io.SaveToStream(plain, ioPNG);
  // An RGB bitmap with no alpha channel goes out as type 2.
  EXPECT_EQ(IHDR(plain.Bytes()).colourType, 2);
  // An alpha channel that is all opaque but not known to be: RGB + alpha.
  io.IEBitmap().GetAlphaChannel()->AllSet = false;
  TMemoryStream rgba;
  io.SaveToStream(rgba, ioPNG);
  EXPECT_EQ(IHDR(rgba.Bytes()).colourType, 6);
  io.IEBitmap().GetAlphaChannel()->AllSet = true;
  TMemoryStream opaque;
  io.SaveToStream(opaque, ioPNG);
  EXPECT_EQ(IHDR(opaque.Bytes()).colourType, 2);
  // Saving must not convert the bitmap that io holds.
  EXPECT_EQ(io.IEBitmap().GetPixelFormat(), ie24RGB);

  TImageIO back;
  rgba.Seek(0, soBeginning);
  // LoadFromStream finds the format itself and reports it as FILETYPE.
  back.LoadFromStream(rgba);
  EXPECT_FALSE(back.AbortFlag) << back.AbortReason;
  EXPECT_EQ(back.IOParams().FILETYPE, ioPNG);
  EXPECT_TRUE(back.IEBitmap().GetHasAlphaChannel());
}

TEST(PngWrite, FailuresAndStops) {
  TIEBitmap src;
  ManyColours(src, 200, 100);
  TIOParamsVals wp;
  // A short write: abort flag, no exception, no end chunk.
  {
    TMemoryStream m;
    // 200 bytes is far less than a 200 by 100 RGB image needs, so the write fails part way and
    // must end with abort set.
    m.WriteLimit = 200;
    Outcome r;
    TProgressRec progress = r.Progress();
    WritePNGStream(m, src, wp, nullptr, progress);
    EXPECT_TRUE(r.abort);
  }
  // The user stops half way: progress comes a piece of rows (about 2 MB)
  // at a time, so the image has two.
  {
    TIEBitmap big;
    ManyColours(big, 1200, 1000);
    TMemoryStream m;
    Outcome r;
    TProgressRec progress = r.Progress();
    int last = 0;
    // The callback receives the percentage. At 50 or more it sets abort, and the writer must stop
    // before reporting 100.
    progress.Callback = [&](void*, int per) {
      last = per;
      if (per >= 50) r.abort = true;
    };
    WritePNGStream(m, big, wp, nullptr, progress);
    EXPECT_GE(last, 50);
    EXPECT_LT(last, 100);
    // A stopped write must not finish the file with IEND.
    EXPECT_TRUE(Chunks(m.Bytes(), "IEND").empty());
  }
  // Nothing to write.
  {
    TIEBitmap empty;
    TMemoryStream m;
    Outcome r;
    TProgressRec progress = r.Progress();
    // With an unallocated bitmap, the writer must abort rather than write a file.
    WritePNGStream(m, empty, wp, nullptr, progress);
    EXPECT_TRUE(r.abort);
  }
  // A compression level outside 0 to 9 is taken as the nearest.
  {
    TIEBitmap wide;
    ASSERT_TRUE(wide.Allocate(1, 1, ie24RGB));
    TIOParamsVals p;
    p.PNG_COMPRESSION = 99;  // taken as 9
    // Only checks that a file with a valid header is written.
    EXPECT_EQ(IHDR(Encode(wide, p)).colourType, 2);
  }
}

// ---- bad input ------------------------------------------------------------------------------------

TEST(PngRead, CorruptSuiteFilesFailCleanly) {
  // Each of these suite files is malformed, and each must abort with a reason.
  for (const char* name : {"xc1n0g08", "xc9n2c08", "xcrn0g04", "xd0n2c08", "xd3n2c08", "xd9n2c08",
                           "xdtn0g01", "xhdn0g08", "xlfn0g04", "xs1n0g01", "xs2n0g01", "xs4n0g01", "xs7n0g01"}) {
    TIEBitmap b;
    TIOParamsVals p;
    Outcome r;
    Decode(FileBytes(kSuite + name + ".png"), b, p, r);
    EXPECT_TRUE(r.abort) << name;
    EXPECT_FALSE(r.reason.empty()) << name;
  }
  // A bad checksum on image data that decodes: the rows load, with a warning.
  TIEBitmap b;
  TIOParamsVals p;
  Outcome r;
  Decode(FileBytes(kSuite + "xcsn0g01.png"), b, p, r);
  EXPECT_FALSE(r.abort) << r.reason;
  // The read goes past the bad CRC: the warning text must match exactly, and the width must still
  // be read.
  EXPECT_EQ(r.warning, "IDAT: CRC error, row 32 missing");
  EXPECT_EQ(b.GetWidth(), 32);
}

// The chunk type bytes searched for to find where the first IDAT chunk begins.
const std::uint8_t kIDAT[4] = {'I', 'D', 'A', 'T'};

TEST(PngRead, TruncationKeepsRowsAndAMissingEndIsHarmless) {
  TIEBitmap src;
  ManyColours(src, 200, 100);
  TIOParamsVals wp;
  wp.PNG_COMPRESSION = 0;  // stored data: a cut lands in the middle of the rows
  // At 200 by 100 RGB, stored data takes 601 bytes per row, 60100 in all.
  const Bytes file = Encode(src, wp);
  // Without IEND (12 bytes): the whole image.
  {
    TIEBitmap b;
    TIOParamsVals p;
    Outcome r;
    // IEND has no data, so it is exactly 12 bytes: length, type and CRC.
    Decode(Bytes(file.begin(), file.end() - 12), b, p, r);
    EXPECT_FALSE(r.abort) << r.reason;
    EXPECT_TRUE(SameImage(b, src));
  }
  TIEBitmap b;
  TIOParamsVals p;
  Outcome r;
  Decode(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2)), b, p, r);
  // Cut in the middle: the rows there load, with a warning naming the rest.
  EXPECT_FALSE(r.abort) << r.reason;
  int first = 0, last = 0;
  // The warning must parse as a row range; the rows before the cut are kept.
  ASSERT_EQ(std::sscanf(r.warning.c_str(), "truncated PNG data, rows %d-%d missing", &first, &last), 2) << r.warning;
  // last equals the height, 100, so the range counts rows from 1; bitmap row first - 2 is then the
  // last one read whole.
  EXPECT_EQ(last, 100);
  // Stored data puts a cut at half the file near the middle of the image, hence first between 30
  // and 70.
  EXPECT_GT(first, 30);
  EXPECT_LT(first, 70);
  // The bitmap keeps its full height even though only part of it was read.
  ASSERT_EQ(b.GetHeight(), 100);
  EXPECT_EQ(b.GetPixels(10, 10), src.GetPixels(10, 10));
  EXPECT_EQ(b.GetPixels(10, first - 2), src.GetPixels(10, first - 2));  // the last row named whole
  EXPECT_EQ(b.GetPixels(10, 99), TRGB{});  // not reached: zero

  // Cut before the first row is complete: nothing to keep.
  Outcome none;
  TIEBitmap nb;
  TIOParamsVals np;
  // Offset of the first IDAT type bytes; the cut below keeps those 4 bytes and 100 bytes of data.
  const std::ptrdiff_t idat = static_cast<std::ptrdiff_t>(std::search(file.begin(), file.end(), kIDAT, kIDAT + 4) - file.begin());
  // 100 bytes of zlib stream cannot hold a 601-byte row, so no row completes and the read must
  // abort.
  Decode(Bytes(file.begin(), file.begin() + idat + 4 + 100), nb, np, none);
  EXPECT_TRUE(none.abort);
  EXPECT_EQ(none.reason, "truncated PNG data");
}

TEST(PngRead, HugeHeaderIsRefusedBeforeAllocating) {
  TIEBitmap src;
  FewColours(src, 4, 4);
  TIOParamsVals wp;
  Bytes file = Encode(src, wp);
  // IHDR: 100000 x 100000, with its CRC made right.
  const std::uint8_t size[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
  // IHDR data starts at offset 16: the 8 signature bytes, then the chunk's length and type.
  std::memcpy(&file[16], size, 8);
  // The CRC covers the type and the 13 data bytes, 17 bytes from offset 12. It sits right after
  // them, at 29 to 32, written big-endian.
  const uLong crc = crc32(0, &file[12], 17);
  file[29] = static_cast<std::uint8_t>(crc >> 24), file[30] = static_cast<std::uint8_t>(crc >> 16);
  file[31] = static_cast<std::uint8_t>(crc >> 8), file[32] = static_cast<std::uint8_t>(crc);
  TIEBitmap b;
  TIOParamsVals p;
  Outcome r;
  Decode(file, b, p, r);
  EXPECT_TRUE(r.abort);
  EXPECT_EQ(r.reason, "PNG image too large");
  // The refusal comes before allocating, so the bitmap stays empty.
  EXPECT_TRUE(b.IsEmpty());
}

TEST(PngRead, ContentTestAndDetection) {
  const Bytes file = FileBytes(kSuite + "basn2c08.png");
  TReadOnlyMemoryStream s(file.data(), static_cast<std::int64_t>(file.size()));
  EXPECT_TRUE(IsPNGStream(s));
  // The content test must leave the stream where it found it, so format detection can run next on
  // the same stream.
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(FindStreamFormat(s), ioPNG);
  // The signature alone, with no IHDR after it, must not be accepted.
  const Bytes shortSig(file.begin(), file.begin() + 8);
  TReadOnlyMemoryStream t(shortSig.data(), 8);
  EXPECT_FALSE(IsPNGStream(t));
}

}  // namespace
}  // namespace pravik
