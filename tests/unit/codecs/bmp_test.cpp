// BMP reader and writer: every header layout and depth, run-length coding,
// the writer's choice of depth, and bad files failing cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/bitmap/bmp.h"
#include "codecs/bitmap/bmp_rle.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/formats.h"
#include "imageio/imageio.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"
#include "unit/codecs/codec_test_util.h"

namespace pravik::codectest {
namespace {

// A bitmap file built field by field.
struct BmpSpec {
  // Header length written into the file; 12 selects the core layout with 16-bit fields, and any
  // other value takes the 40-byte field set, padded with masks and zeros or cut down to exactly
  // this many bytes.
  std::uint32_t headerSize = 40;
  // A negative height is written as its two's-complement bits, and the reader tests below take it
  // as rows stored top row first.
  std::int32_t width = 2, height = 2;
  int bits = 24;
  // Compression code as used by the tests: 0 none, 1 8-bit run-length, 2 4-bit run-length, 3
  // bit-field masks, 4 JPEG, 6 bit-field masks with alpha.
  std::uint32_t compression = 0;
  // 0 makes the reader expect a full palette of 2^bits entries; the reader tests show a count
  // above 256 is treated the same way.
  std::uint32_t coloursUsed = 0;
  std::vector<TRGB> palette;           // written as 4 (3 for the core header) bytes each
  std::vector<std::uint32_t> masks;    // after the 40-byte header, or inside a longer one
  Bytes pixels;                        // the pixel array as stored
  std::int32_t ppm = 3780;             // 96 dpi
  std::int64_t pixelOffset = -1;       // -1: right after the palette
};

// Assembles the info header, any masks and the palette first, so the default pixel offset can be
// taken from their length; then it prefixes the 14-byte file header and appends the pixels.
Bytes BuildBmp(const BmpSpec& s) {
  Bytes info;
  Put32(info, s.headerSize);
  // Core header: width and height as 16 bits each, planes, bit count, and nothing else, so
  // compression, resolution and colour count cannot be expressed.
  if (s.headerSize == 12) {
    Put16(info, std::uint32_t(s.width));
    Put16(info, std::uint32_t(s.height));
    Put16(info, 1);
    Put16(info, std::uint32_t(s.bits));
  } else {
    // 40-byte field order: width, height, planes (1), bit count, compression, image byte size,
    // horizontal and vertical pixels per metre, colours used, important colours (0).
    Put32(info, std::uint32_t(s.width));
    Put32(info, std::uint32_t(s.height));
    Put16(info, 1);
    Put16(info, std::uint32_t(s.bits));
    Put32(info, s.compression);
    // Image size is the byte count of the stored pixels, whether raw or run-length coded.
    Put32(info, std::uint32_t(s.pixels.size()));
    Put32(info, std::uint32_t(s.ppm));
    Put32(info, std::uint32_t(s.ppm));
    Put32(info, s.coloursUsed);
    Put32(info, 0);
    // For headers longer than 40 bytes the masks fill the header from byte 40 on, in order, and
    // zeros fill the rest; with 124 and four masks they take bytes 40 to 55.
    std::size_t m = 0;
    while (info.size() < s.headerSize) {
      if (info.size() >= 40 && m < s.masks.size()) Put32(info, s.masks[m++]);
      else info.push_back(0);
    }
    // Trims the 40 fields down when headerSize is below 40 (16 in the layout test keeps only size,
    // width, height, planes and bit count), and trims any overshoot of the last Put32.
    info.resize(s.headerSize);  // the short OS/2 2.x layouts end early
    // A 40-byte header cannot hold masks, so they follow it and come before the palette.
    if (s.headerSize == 40)
      for (std::uint32_t v : s.masks) Put32(info, v);
  }
  // Entries are stored blue, green, red; only the longer headers add a fourth zero byte.
  for (const TRGB& c : s.palette) {
    info.push_back(c.b);
    info.push_back(c.g);
    info.push_back(c.r);
    if (s.headerSize != 12) info.push_back(0);
  }
  // Default offset: 14-byte file header plus header, masks and palette; e.g. a 40-byte header with
  // 256 entries gives 14 + 40 + 1024 = 1078.
  const std::size_t offset = s.pixelOffset >= 0 ? std::size_t(s.pixelOffset) : 14 + info.size();
  Bytes file = {'B', 'M'};
  // File size field; it matches the true length whenever the offset is not before the end of the
  // header and palette.
  Put32(file, std::uint32_t(offset + s.pixels.size()));
  Put32(file, 0);
  Put32(file, std::uint32_t(offset));
  file.insert(file.end(), info.begin(), info.end());
  // An explicit offset beyond the header and palette leaves a zero-filled gap before the pixels.
  file.resize(std::max(file.size(), offset), 0);
  file.insert(file.end(), s.pixels.begin(), s.pixels.end());
  return file;
}

// Loads through the front, as the converter does.
LoadResult Load(TImageIO& io, const Bytes& file, int format = ioBMP) { return LoadBytes(io, file, format); }
// Writes io's current bitmap with its IOParams into memory and returns the file bytes.
Bytes Save(TImageIO& io, int format = ioBMP) { return SaveBytes(io, format); }

// A small colourful image: every pixel different.
void FillPattern(TIEBitmap& bmp, int w, int h) {
  // Channel values wrap through the uint8_t cast; e.g. x = 1, y = 2 gives CreateRGB(39, 113, 22).
  bmp.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bmp.SetPixels_ie24RGB(x, y, CreateRGB(std::uint8_t(x * 37 + y), std::uint8_t(y * 53 + 7), std::uint8_t(x * y * 11)));
}

// An image with few colours (fits a 16-entry palette).
void FillFewColours(TIEBitmap& bmp, int w, int h, int colours) {
  // Each colour index repeats for three neighbouring pixels in a row, giving the run-length coder
  // runs to find and keeping the count at or below colours.
  bmp.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // E.g. x = 7, y = 1, colours = 16: k = (2 + 1) % 16 = 3, so CreateRGB(48, 228, 15).
      const int k = (x / 3 + y) % colours;
      bmp.SetPixels_ie24RGB(x, y, CreateRGB(std::uint8_t(k * 16), std::uint8_t(255 - k * 9), std::uint8_t(k * 5)));
    }
}

::testing::AssertionResult SameRGB(TIEBitmap& a, TIEBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
    return ::testing::AssertionFailure() << "sizes differ";
  for (int y = 0; y < a.GetHeight(); ++y)
    for (int x = 0; x < a.GetWidth(); ++x)
      if (!(a.GetPixels(x, y) == b.GetPixels(x, y)))
        return ::testing::AssertionFailure() << "pixel " << x << "," << y;
  return ::testing::AssertionSuccess();
}

// ---- run-length encoder ----------------------------------------------------------------

TEST(BmpRle, EncoderGivesTheDocumentedCodes) {
  struct Case {
    int bits;
    Bytes row, code;
  };
  // 300 copies of 9: longer than one run count can hold.
  Bytes longRun(300, 9);
  const Case cases[] = {
      {8, {5, 5, 5, 7, 9}, {3, 5, 1, 7, 1, 9, 0, 0}},
      {8, {1, 2, 3, 4}, {0, 4, 1, 2, 3, 4, 0, 0}},
      {8, {1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}},
      {8, longRun, {255, 9, 45, 9, 0, 0}},
      {4, {1, 2, 3}, {0, 3, 0x12, 0x30, 0, 0}},
      {4, {1, 2, 3, 4, 5}, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
      {4, {7, 7, 7, 1, 2}, {3, 0x77, 2, 0x12, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes out;
    if (c.bits == 8) BMPEncodeRLE8Row(c.row.data(), int(c.row.size()), out);
    else BMPEncodeRLE4Row(c.row.data(), int(c.row.size()), out);
    EXPECT_EQ(out, c.code) << "row of " << c.row.size() << " at " << c.bits << " bits";
  }
}

// Encodes one row, decodes it with the shared decoder and requires the same indexes, proving the
// split literal chunks line up.
TEST(BmpRle, LongLiteralRowsRoundTrip) {
  // More than 255 distinct-neighbour pixels: literal chunks must split.
  Bytes row(600);
  // Values stay within 0 to 13, so they fit both 8-bit and 4-bit indexes.
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = std::uint8_t((i * 7) % 13 + (i % 2));
  for (int bits : {8, 4}) {
    Bytes code;
    if (bits == 8) BMPEncodeRLE8Row(row.data(), int(row.size()), code);
    else BMPEncodeRLE4Row(row.data(), int(row.size()), code);
    // Minimal callback object for BMPDecodeRLE: only Put records anything, storing each decoded
    // index at its x; Row and Line do nothing but return, with Line always true.
    struct Sink {
      Bytes& out;
      void Row(int) {}
      void Put(int x, std::uint8_t v) { out[std::size_t(x)] = v; }
      bool Line(int) { return true; }
    };
    // 0xEE marks any position the decoder never wrote, so a skipped pixel shows up as a mismatch.
    Bytes back(row.size(), 0xEE);
    Sink sink{back};
    // Width is the row length and height 1, so everything decodes into this single row.
    BMPDecodeRLE(code.data(), code.size(), bits, int(row.size()), 1, sink);
    Bytes expect = row;
    // 4-bit coding keeps only the low nibble of each value, so the expectation is cut to that
    // range.
    if (bits == 4)
      for (auto& v : expect) v &= 15;
    EXPECT_EQ(back, expect) << bits;
  }
}

// ---- writer and reader through memory ------------------------------------------------------

struct RoundTripCase {
  const char* name;
  int bitsPerSample, samplesPerPixel;
  TIOBMPVersion version;
  TIOBMPCompression compression;
  int colours;  // 0: every pixel different
  bool alpha;
  // Expected values read back from the written header, not from IOParams.
  int expectBitCount;
  std::uint32_t expectCompression;
  int expectHeaderSize;
};

TEST(BmpRoundTrip, EveryDepthAndLayoutGivesThePixelsBack) {
  // Several cases show the writer overriding the request: RLE is dropped for 24-bit data and for
  // the core header (compression 0), and a 5-bit-per-sample source is written at 24 bits.
  const RoundTripCase cases[] = {
      {"24-bit", 8, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, 0, false, 24, 0, 40},
      {"24-bit core header", 8, 3, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, 0, false, 24, 0, 12},
      {"24-bit 64-byte header", 8, 3, ioBMP_BMOS2V2, ioBMP_UNCOMPRESSED, 0, false, 24, 0, 64},
      {"24-bit asked for RLE", 8, 3, ioBMP_BM, ioBMP_RLE, 0, false, 24, 0, 40},
      {"32-bit with alpha", 8, 4, ioBMP_BM3, ioBMP_UNCOMPRESSED, 0, true, 32, 0, 40},
      {"8-bit", 8, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, 200, false, 8, 0, 40},
      {"8-bit RLE", 8, 1, ioBMP_BM3, ioBMP_RLE, 200, false, 8, 1, 40},
      {"8-bit core header", 8, 1, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, 200, false, 8, 0, 12},
      {"8-bit core header, RLE asked", 8, 1, ioBMP_BMOS2V1, ioBMP_RLE, 200, false, 8, 0, 12},
      {"4-bit", 4, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, 16, false, 4, 0, 40},
      {"4-bit RLE", 4, 1, ioBMP_BM3, ioBMP_RLE, 16, false, 4, 2, 40},
      {"1-bit two colours", 1, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, 2, false, 1, 0, 40},
      {"16-bit source written as 24", 5, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, 0, false, 24, 0, 40},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    TIEBitmap& bmp = io.IEBitmap();
    const int w = 37, h = 11;  // odd width: padding and half bytes
    if (c.colours == 0) FillPattern(bmp, w, h);
    else FillFewColours(bmp, w, h, c.colours);
    if (c.alpha)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetAlpha(x, y, std::uint8_t(x * 7));
    TIEBitmap original;
    // Kept apart from bmp so the check after saving can show the writer left the caller's bitmap
    // untouched.
    original.Assign(bmp);
    TIOParamsVals& p = io.IOParams();
    p.BITSPERSAMPLE = c.bitsPerSample;
    p.SAMPLESPERPIXEL = c.samplesPerPixel;
    p.BMP_VERSION = c.version;
    p.BMP_COMPRESSION = c.compression;
    p.BMP_HANDLETRANSPARENCY = c.alpha;
    // Different horizontal and vertical values catch swapped resolution fields; they are checked
    // back only for non-core headers, which have resolution fields.
    p.SetDpiX(150);
    p.SetDpiY(72);
    const Bytes file = Save(io);
    EXPECT_TRUE(SameRGB(bmp, original)) << "the writer changed the caller's image";

    // Header fields.
    ASSERT_GT(file.size(), 30u);
    // Offset 2 is the file size field, 10 the pixel offset, 14 the header size.
    EXPECT_EQ(Get32(file, 2), file.size());
    EXPECT_EQ(Get32(file, 14), std::uint32_t(c.expectHeaderSize));
    // Palette size for indexed depths is 2^bits entries of 3 or 4 bytes; e.g. 8-bit core header
    // gives 3 << 8 = 768, 4-bit gives 4 << 4 = 64, 1-bit gives 4 << 1 = 8.
    const std::uint32_t paletteBytes = c.expectBitCount <= 8 ? (c.expectHeaderSize == 12 ? 3u : 4u) << c.expectBitCount : 0;
    EXPECT_EQ(Get32(file, 10), 14 + c.expectHeaderSize + paletteBytes);
    if (c.expectHeaderSize == 12) {
      // In the core header the bit count sits at 14 + 4 + 2 + 2 + 2 = 24.
      EXPECT_EQ(Get16(file, 24), c.expectBitCount);
    } else {
      // In longer headers the bit count is at 28, compression at 30 and image size at 34, which
      // must equal everything after the pixel offset.
      EXPECT_EQ(Get16(file, 28), c.expectBitCount);
      EXPECT_EQ(Get32(file, 30), c.expectCompression);
      EXPECT_EQ(Get32(file, 34), file.size() - Get32(file, 10));
      if (c.expectCompression != 0) {
        // Run-length output must close with the end-of-bitmap code 0, 1.
        EXPECT_EQ(Bytes(file.end() - 2, file.end()), (Bytes{0, 1}));
      }
    }
    // 37 one-byte pixels pad to 40 bytes a row, times 11 rows, after 14 + 12 header bytes and a
    // 768-byte palette.
    if (c.expectHeaderSize == 12 && c.expectBitCount == 8) {
      // Uncompressed and without an end-of-bitmap code.
      EXPECT_EQ(file.size(), 14 + 12 + 768 + std::size_t(40) * h);
    }

    TImageIO back;
    // Lets the reader take the fourth byte of 32-bit pixels as alpha.
    back.IOParams().BMP_HANDLETRANSPARENCY = true;
    const LoadResult r = Load(back, file);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_TRUE(SameRGB(back.IEBitmap(), original));
    // The reader reports RLE exactly when the file's compression code is non-zero.
    EXPECT_EQ(back.IOParams().BMP_COMPRESSION, c.expectCompression != 0 ? ioBMP_RLE : ioBMP_UNCOMPRESSED);
    if (c.expectHeaderSize != 12) {
      EXPECT_EQ(back.IOParams().DPIX(), 150);
      EXPECT_EQ(back.IOParams().DPIY(), 72);
    }
    if (c.alpha) {
      ASSERT_TRUE(back.IEBitmap().GetHasAlphaChannel());
      // Alpha was set to x * 7, so x = 5 gives 35.
      EXPECT_EQ(back.IEBitmap().GetAlpha(5, 3), 35);
    } else {
      // Files written without alpha must not gain an alpha channel on loading.
      EXPECT_FALSE(back.IEBitmap().GetHasAlphaChannel());
    }
  }
}

// An ie8p bitmap saved at 8 bits should keep its own palette and indexes rather than being
// requantized.
TEST(BmpWriter, PaletteOfAnIe8pImageIsKeptAndIndexesWritten) {
  TImageIO io;
  TIEBitmap& bmp = io.IEBitmap();
  bmp.Allocate(5, 3, ie8p);
  // Entry i is CreateRGB(i, 0, 255 - i), so every one of the 256 entries differs.
  for (int i = 0; i < 256; ++i) bmp.SetPalette(i, CreateRGB(std::uint8_t(i), 0, std::uint8_t(255 - i)));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) bmp.SetPixels_ie8(x, y, std::uint8_t(x * 50 + y));
  io.IOParams().BITSPERSAMPLE = 8;
  io.IOParams().SAMPLESPERPIXEL = 1;
  const Bytes file = Save(io);
  // Bottom row first: image row 2, pixel 1 is index 52.
  EXPECT_EQ(file[Get32(file, 10) + 1], 52);
  // Saving leaves the palette it used in IOParams: 256 entries, with entry 52 equal to
  // CreateRGB(52, 0, 255 - 52).
  EXPECT_EQ(io.IOParams().COLORMAPCOUNT, 256);
  EXPECT_EQ(io.IOParams().COLORMAP[52], CreateRGB(52, 0, 203));
  TImageIO back;
  ASSERT_FALSE(Load(back, file).aborted);
  EXPECT_TRUE(SameRGB(back.IEBitmap(), bmp));
}

// Index 200 cannot be written in 4 bits, so the colours must be re-indexed; with only two colours
// used, loading must still give identical pixels.
TEST(BmpWriter, FourBitsFromAPaletteImageWithHighIndexesIsQuantized) {
  TImageIO io;
  TIEBitmap& bmp = io.IEBitmap();
  bmp.Allocate(8, 2, ie8p);
  bmp.SetPalette(200, CreateRGB(10, 200, 30));
  bmp.SetPalette(3, CreateRGB(250, 1, 2));
  for (int x = 0; x < 8; ++x) {
    bmp.SetPixels_ie8(x, 0, 200);
    bmp.SetPixels_ie8(x, 1, 3);
  }
  io.IOParams().BITSPERSAMPLE = 4;
  const Bytes file = Save(io);
  EXPECT_EQ(Get16(file, 28), 4);
  TImageIO back;
  ASSERT_FALSE(Load(back, file).aborted);
  EXPECT_TRUE(SameRGB(back.IEBitmap(), bmp));
}

// Greyscale, 16-bit grey, 48-bit, CMYK and 1-bit sources are each saved at 8 bits by 3 samples and
// must load as the same colours their own 24-bit conversion gives, without the source format being
// changed.
TEST(BmpWriter, OtherPixelFormatsAreWrittenAsColour) {
  for (TIEPixelFormat pf : {ie8g, ie16g, ie48RGB, ieCMYK, ie1g}) {
    SCOPED_TRACE(int(pf));
    TImageIO io;
    TIEBitmap& bmp = io.IEBitmap();
    FillFewColours(bmp, 9, 4, 2);
    bmp.ConvertToPixelFormat(pf);
    TIEBitmap expect;
    expect.Assign(bmp);
    expect.ConvertToPixelFormat(ie24RGB);
    io.IOParams().BITSPERSAMPLE = 8;
    io.IOParams().SAMPLESPERPIXEL = 3;
    const Bytes file = Save(io);
    EXPECT_EQ(bmp.GetPixelFormat(), pf);
    TImageIO back;
    ASSERT_FALSE(Load(back, file).aborted);
    EXPECT_TRUE(SameRGB(back.IEBitmap(), expect));
  }
}

// The alpha channel drives a 32-bit file even though only 3 samples were asked for; with
// transparency handling off, each fourth byte is 255.
TEST(BmpWriter, ThirtyTwoBitsWithoutHandleTransparencyWriteOpaqueAlpha) {
  TImageIO io;
  FillPattern(io.IEBitmap(), 3, 2);
  io.IEBitmap().SetAlpha(0, 0, 10);
  io.IOParams().SAMPLESPERPIXEL = 3;
  io.IOParams().BMP_HANDLETRANSPARENCY = false;
  const Bytes file = Save(io);
  ASSERT_EQ(Get16(file, 28), 32);
  const std::size_t at = Get32(file, 10);
  // Three 4-byte pixels make 12-byte rows with no padding, so the 6 pixels sit at consecutive
  // 4-byte steps.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(file[at + 4 * i + 3], 255);
}

// Two colours saved at 1 bit should produce a two-entry palette holding those colours.
TEST(BmpWriter, OneBitOfAColourImageUsesItsTwoColours) {
  TImageIO io;
  TIEBitmap& bmp = io.IEBitmap();
  bmp.Allocate(10, 2, ie24RGB);
  for (int x = 0; x < 10; ++x) {
    bmp.SetPixels_ie24RGB(x, 0, CreateRGB(200, 0, 0));
    bmp.SetPixels_ie24RGB(x, 1, CreateRGB(0, 0, 90));
  }
  io.IOParams().BITSPERSAMPLE = 1;
  const Bytes file = Save(io);
  ASSERT_EQ(io.IOParams().COLORMAPCOUNT, 2);
  TImageIO back;
  ASSERT_FALSE(Load(back, file).aborted);
  EXPECT_TRUE(SameRGB(back.IEBitmap(), bmp));  // colours kept, not black and white
}

// A stream refusing writes past 100 bytes, and later a progress handler that aborts on its third
// report below 100, must each leave AbortFlag set.
TEST(BmpWriter, ShortStreamAndUserAbortStop) {
  TImageIO io;
  FillPattern(io.IEBitmap(), 64, 64);
  TMemoryStream small;
  small.WriteLimit = 100;
  io.SaveToStream(small, ioBMP);
  EXPECT_TRUE(io.AbortFlag);

  int reports = 0;
  io.OnProgress = [&](void*, int per) {
    if (per < 100 && ++reports == 3) io.AbortFlag = true;
  };
  TMemoryStream out;
  io.SaveToStream(out, ioBMP);
  EXPECT_TRUE(io.AbortFlag);
  // A stopped save leaves the file size field zero and the output shorter than a full 64 x 64
  // 24-bit file.
  EXPECT_EQ(Get32(out.Bytes(), 2), 0u) << "an unfinished file keeps its zero sizes";
  EXPECT_LT(out.Bytes().size(), 54u + 64 * 64 * 3);
}

// ---- reader -------------------------------------------------------------------------------

TEST(BmpReader, TopDownRowsAndAlphaLandInOrder) {
  // 1 pixel wide at 32 bits: each row is 4 bytes, blue, green, red, fourth byte, with no padding.
  BmpSpec s;
  s.bits = 32;
  s.height = -2;
  s.width = 1;
  s.pixels = {1, 2, 3, 10, 4, 5, 6, 20};  // first stored row is the top
  TImageIO io;
  io.IOParams().BMP_HANDLETRANSPARENCY = true;
  // The two fourth bytes differ (10, 20), so with transparency on they become alpha.
  ASSERT_FALSE(Load(io, BuildBmp(s)).aborted);
  EXPECT_EQ(io.IEBitmap().GetPixels(0, 0), (TRGB{1, 2, 3}));
  EXPECT_EQ(io.IEBitmap().GetPixels(0, 1), (TRGB{4, 5, 6}));
  EXPECT_EQ(io.IEBitmap().GetAlpha(0, 0), 10);
  EXPECT_EQ(io.IEBitmap().GetAlpha(0, 1), 20);
  // HEIGHT is reported positive even though the file stores -2.
  EXPECT_EQ(io.IOParams().HEIGHT, 2);
}

// Cases: with handling on, all-0 or all-255 fourth bytes give no alpha but mixed ones do; with
// handling off, mixed fourth bytes count only when a V5 mask declares alpha, and a declared alpha
// that is all 0 or all 255 still gives none.
TEST(BmpReader, ThirtyTwoBitAlphaRules) {
  struct Case {
    std::uint8_t a0, a1;
    bool handle, expectAlpha;
    bool declared = false;  // a V5 header whose masks name an alpha channel
  };
  // Plain fourth bytes count only when asked for; a declared alpha mask always.
  const Case cases[] = {{0, 0, true, false},       {255, 255, true, false},    {0, 128, true, true},
                        {0, 128, false, false},    {0, 128, false, true, true}, {0, 0, false, false, true},
                        {255, 255, false, false, true}};
  for (const Case& c : cases) {
    BmpSpec s;
    if (c.declared) {
      // A 124-byte header with compression 3 keeps the four masks inside the header, the last
      // naming the top byte as alpha.
      s.headerSize = 124;
      s.compression = 3;
      s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    }
    s.bits = 32;
    s.width = 2;
    s.height = 1;
    s.pixels = {1, 2, 3, c.a0, 4, 5, 6, c.a1};
    TImageIO io;
    io.IOParams().BMP_HANDLETRANSPARENCY = c.handle;
    ASSERT_FALSE(Load(io, BuildBmp(s)).aborted);
    EXPECT_EQ(io.IEBitmap().GetHasAlphaChannel(), c.expectAlpha)
        << int(c.a0) << " " << int(c.a1) << " handle " << c.handle << " declared " << c.declared;
    // A 32-bit file reports 4 samples whether or not alpha was kept.
    EXPECT_EQ(io.IOParams().SAMPLESPERPIXEL, 4);
  }
}

TEST(BmpReader, LaterHeaderLayoutsAndTheirPalettes) {
  // Each header length from 16 to 124 must be skipped correctly to reach the palette that follows
  // it.
  for (std::uint32_t size : {40u, 52u, 56u, 64u, 108u, 124u, 16u}) {
    SCOPED_TRACE(size);
    BmpSpec s;
    s.headerSize = size;
    s.bits = 8;
    s.width = 3;
    s.height = 1;
    s.palette.assign(256, TRGB{});  // no colour count: a full palette
    s.palette[0] = CreateRGB(1, 2, 3);
    s.palette[2] = CreateRGB(7, 8, 9);
    // Three 1-byte indexes padded to a 4-byte row: pixel 0 uses entry 2, pixel 2 entry 0.
    s.pixels = {2, 1, 0, 0};
    TImageIO io;
    ASSERT_FALSE(Load(io, BuildBmp(s)).aborted);
    EXPECT_EQ(io.IEBitmap().GetPixels(0, 0), CreateRGB(7, 8, 9));
    EXPECT_EQ(io.IEBitmap().GetPixels(2, 0), CreateRGB(1, 2, 3));
    EXPECT_EQ(io.IOParams().COLORMAPCOUNT, 256);
    // Only 40 and 64 map to their own version values; every other length reads back as ioBMP_BM.
    const TIOBMPVersion expect = size == 40 ? ioBMP_BM3 : size == 64 ? ioBMP_BMOS2V2 : ioBMP_BM;
    EXPECT_EQ(io.IOParams().BMP_VERSION, expect);
  }
}

// Core header palette entries are 3 bytes, so the reader must step by 3, not 4.
TEST(BmpReader, CoreHeaderWithThreeBytePalette) {
  BmpSpec s;
  s.headerSize = 12;
  s.bits = 4;
  s.width = 3;
  s.height = 1;
  s.palette.assign(16, TRGB{});
  s.palette[5] = CreateRGB(90, 80, 70);
  // High nibble first: 0x05 gives pixels 0 and 5, 0x50 gives 5, so pixels 1 and 2 use entry 5.
  s.pixels = {0x05, 0x50, 0, 0};
  TImageIO io;
  ASSERT_FALSE(Load(io, BuildBmp(s)).aborted);
  EXPECT_EQ(io.IEBitmap().GetPixels(1, 0), CreateRGB(90, 80, 70));
  EXPECT_EQ(io.IEBitmap().GetPixels(2, 0), CreateRGB(90, 80, 70));
  EXPECT_EQ(io.IOParams().BMP_VERSION, ioBMP_BMOS2V1);
  EXPECT_EQ(io.IOParams().BITSPERSAMPLE, 4);
}

// With ISNATIVEPIXELFORMAT the 4-bit indexes load as ie8p values with the palette attached instead
// of being expanded to colours.
TEST(BmpReader, NativePixelFormatKeepsIndexes) {
  BmpSpec s;
  s.bits = 4;
  s.width = 3;
  s.height = 1;
  s.palette.assign(16, CreateRGB(1, 1, 1));
  s.palette[7] = CreateRGB(70, 70, 0);
  // 0x70 gives indexes 7 and 0, 0x20 gives 2 for the third pixel.
  s.pixels = {0x70, 0x20, 0, 0};
  TImageIO io;
  io.IOParams().ISNATIVEPIXELFORMAT = true;
  ASSERT_FALSE(Load(io, BuildBmp(s)).aborted);
  ASSERT_EQ(io.IEBitmap().GetPixelFormat(), ie8p);
  EXPECT_EQ(io.IEBitmap().GetPixels_ie8(0, 0), 7);
  EXPECT_EQ(io.IEBitmap().GetPixels_ie8(2, 0), 2);
  EXPECT_EQ(io.IEBitmap().GetPalette(7), CreateRGB(70, 70, 0));
  // No colour count in the file, so the palette holds 2^4 = 16 entries.
  EXPECT_EQ(io.IEBitmap().PaletteColorCount, 16);
}

// A black and white palette in either order loads as ie1g with the right colours; any other pair
// loads as colour, or as ie8p indexes when native format is asked for.
TEST(BmpReader, OneBitPalettes) {
  struct Case {
    const char* name;
    std::vector<TRGB> palette;
    TIEPixelFormat expectFormat;
    TRGB expectBit0, expectBit1;
    bool native = false;
  };
  const TRGB black{0, 0, 0}, white{255, 255, 255}, red = CreateRGB(255, 0, 0), blue = CreateRGB(0, 0, 255);
  const Case cases[] = {
      {"black, white", {black, white}, ie1g, black, white},
      {"white, black", {white, black}, ie1g, white, black},
      {"red, blue keeps its colours", {red, blue}, ie24RGB, red, blue},
      {"red, blue as indexes when native", {red, blue}, ie8p, red, blue, true},
      {"one entry: index 1 takes entry 0", {red}, ie24RGB, red, red},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec s;
    s.bits = 1;
    s.width = 2;
    s.height = 1;
    s.coloursUsed = std::uint32_t(c.palette.size());
    s.palette = c.palette;
    // 0x40 is 0100 0000: the first, highest bit is pixel 0 and the second is pixel 1.
    s.pixels = {0x40, 0, 0, 0};  // pixel 0 is bit 0, pixel 1 is bit 1
    TImageIO io;
    io.IOParams().ISNATIVEPIXELFORMAT = c.native;
    ASSERT_FALSE(Load(io, BuildBmp(s)).aborted);
    EXPECT_EQ(io.IEBitmap().GetPixelFormat(), c.expectFormat);
    EXPECT_EQ(io.IEBitmap().GetPixels(0, 0), c.expectBit0);
    EXPECT_EQ(io.IEBitmap().GetPixels(1, 0), c.expectBit1);
    EXPECT_EQ(io.IOParams().BITSPERSAMPLE, 1);
  }
}

// A colour count above 2^bits (300 for 8 bits) is ignored and 256 entries are read; with a count
// of 2, index 255 lies past the palette and takes entry 0.
TEST(BmpReader, PaletteCountsAndIndexesBeyondThePalette) {
  BmpSpec s;
  s.bits = 8;
  s.width = 2;
  s.height = 1;
  s.coloursUsed = 300;  // taken as 0: a full palette follows
  s.palette.assign(256, TRGB{});
  s.palette[0] = CreateRGB(9, 9, 9);
  s.palette[255] = CreateRGB(1, 2, 3);
  s.pixels = {255, 0, 0, 0};
  TImageIO io;
  ASSERT_FALSE(Load(io, BuildBmp(s)).aborted);
  EXPECT_EQ(io.IOParams().COLORMAPCOUNT, 256);
  EXPECT_EQ(io.IEBitmap().GetPixels(0, 0), CreateRGB(1, 2, 3));

  s.coloursUsed = 2;  // index 255 lies beyond the palette: entry 0
  // Leaves only entries 0 and 1, matching the new count.
  s.palette.erase(s.palette.begin() + 2, s.palette.end());
  TImageIO io2;
  ASSERT_FALSE(Load(io2, BuildBmp(s)).aborted);
  EXPECT_EQ(io2.IEBitmap().GetPixels(0, 0), CreateRGB(9, 9, 9));
}

// Loads s with 32-bit alpha honoured and checks its first pixel and its alpha
// (expectAlpha < 0: no alpha channel at all).
void ExpectFirstPixel(const BmpSpec& s, TRGB expect, int expectAlpha) {
  // An ASSERT failure here returns only from this helper; the calling test goes on to its next
  // case.
  TImageIO io;
  io.IOParams().BMP_HANDLETRANSPARENCY = true;
  ASSERT_FALSE(Load(io, BuildBmp(s)).aborted) << io.AbortReason;
  EXPECT_EQ(io.IEBitmap().GetPixels(0, 0), expect);
  ASSERT_EQ(io.IEBitmap().GetHasAlphaChannel(), expectAlpha >= 0);
  if (expectAlpha >= 0) {
    EXPECT_EQ(io.IEBitmap().GetAlpha(0, 0), expectAlpha);
  }
}

// Worked values: 555 bytes 0x1F, 0x7C form 0x7C1F, red and blue fields 31 give 255, green 0; 4444
// bytes 0x21, 0x83 form 0x8321, giving red 3, green 2, blue 1 scaled by 17 to 51, 34, 17 and alpha
// 8 to 136.
TEST(BmpReader, BitFields) {
  struct Case {
    const char* name;
    int bits;
    std::uint32_t compression;
    std::uint32_t headerSize;
    std::vector<std::uint32_t> masks;
    Bytes pixel;
    TRGB expect;
    int expectAlpha;  // -1: no alpha channel
  };
  // Reverse masks put red in the top byte, so bytes 0, 1, 2, 3 give red 3, green 2, blue 1; its
  // zero fourth mask means no alpha, whereas plain standard masks with compression 3 still take
  // the fourth byte as alpha.
  const Case cases[] = {
      {"16-bit 555 default", 16, 0, 40, {}, {0x1F, 0x7C}, CreateRGB(255, 0, 255), -1},
      {"16-bit 565", 16, 3, 40, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07}, CreateRGB(0, 255, 0), -1},
      {"16-bit 4444 with alpha in a V5 header", 16, 3, 124, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0x21, 0x83},
       CreateRGB(51, 34, 17), 136},
      {"32-bit masks in reverse order", 32, 3, 124, {0xFF000000, 0x00FF0000, 0x0000FF00, 0}, {0, 1, 2, 3},
       CreateRGB(3, 2, 1), -1},
      {"32-bit standard masks: fourth byte alpha", 32, 3, 40, {0xFF0000, 0xFF00, 0xFF}, {1, 2, 3, 7},
       CreateRGB(3, 2, 1), 7},
      {"32-bit alpha bit fields", 32, 6, 40, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {1, 2, 3, 9}, CreateRGB(1, 2, 3),
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec s;
    s.bits = c.bits;
    s.compression = c.compression;
    s.headerSize = c.headerSize;
    s.masks = c.masks;
    s.width = 2;
    s.height = 1;
    s.pixels = c.pixel;
    // A second, opaque pixel so that one alpha value alone is not "all equal".
    if (c.bits == 16) s.pixels.insert(s.pixels.end(), {0xFF, 0xFF});
    else s.pixels.insert(s.pixels.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    ExpectFirstPixel(s, c.expect, c.expectAlpha);
  }
}

// Each case decodes into a 4 x 2 image whose palette entry i has red i * 10 + 5, so the colour
// load can be checked against the same index table.
TEST(BmpReader, RunLengthDecodingEdgeCases) {
  struct Case {
    const char* name;
    int bits;
    bool topDown;
    Bytes data;
    std::vector<int> expect;  // indexes of a 4 x 2 image, top row first; -1 untouched (index 0)
    bool expectFailure;
  };
  // Traces: bottom-up, the first codes fill the bottom row (runs 1,1 and 2,2), 0,0 ends the line
  // and 4,3 fills the top; delta 0,2,1,1 moves right 1 and up 1 to top row x = 1; delta up 9
  // leaves the image and stops decoding, so the later 1,6 is never applied; data ending without
  // 0,1 or mid absolute run still keeps the pixels decoded but reports failure.
  const Case cases[] = {
      {"runs and end of line", 8, false, {2, 1, 2, 2, 0, 0, 4, 3, 0, 1}, {3, 3, 3, 3, 1, 1, 2, 2}, false},
      {"top-down", 8, true, {2, 1, 2, 2, 0, 0, 4, 3, 0, 1}, {1, 1, 2, 2, 3, 3, 3, 3}, false},
      {"run past the row end is cut", 8, false, {9, 5, 0, 0, 0, 1}, {0, 0, 0, 0, 5, 5, 5, 5}, false},
      {"delta moves right and up", 8, false, {0, 2, 1, 1, 1, 7, 0, 1}, {0, 7, 0, 0, 0, 0, 0, 0}, false},
      {"delta past the last row ends", 8, false, {1, 4, 0, 2, 0, 9, 1, 6}, {0, 0, 0, 0, 4, 0, 0, 0}, false},
      {"absolute run with padding", 8, false, {0, 3, 1, 2, 3, 0, 1, 9, 0, 1}, {0, 0, 0, 0, 1, 2, 3, 9}, false},
      {"RLE4 runs and absolute", 4, false, {3, 0x12, 1, 0x30, 0, 0, 0, 4, 0x45, 0x67, 0, 1},
       {4, 5, 6, 7, 1, 2, 1, 3}, false},
      {"data ends early", 8, false, {4, 1}, {0, 0, 0, 0, 1, 1, 1, 1}, true},
      {"absolute run cut short", 8, false, {0, 5, 1, 2}, {0, 0, 0, 0, 1, 2, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec s;
    s.bits = c.bits;
    s.compression = c.bits == 8 ? 1 : 2;
    s.width = 4;
    s.height = c.topDown ? -2 : 2;
    // A full 2^bits palette so every index in the data has an entry.
    s.palette.resize(std::size_t(1) << c.bits);
    for (std::size_t i = 0; i < s.palette.size(); ++i) s.palette[i] = CreateRGB(std::uint8_t(i * 10 + 5), 0, 0);
    s.pixels = c.data;
    TImageIO io;
    // Native format keeps indexes, so untouched pixels read as index 0.
    io.IOParams().ISNATIVEPIXELFORMAT = true;
    const LoadResult r = Load(io, BuildBmp(s));
    EXPECT_EQ(r.aborted, c.expectFailure) << r.reason;
    ASSERT_EQ(io.IEBitmap().GetWidth(), 4);
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(io.IEBitmap().GetPixels_ie8(i % 4, i / 4), c.expect[std::size_t(i)]) << "pixel " << i;
    // Without native format the same pixels come as colours, skipped ones as entry 0.
    TImageIO colour;
    // Result ignored: even the failing cases must leave an image whose colours match the index
    // table.
    Load(colour, BuildBmp(s));
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(colour.IEBitmap().GetPixels(i % 4, i / 4).r, c.expect[std::size_t(i)] * 10 + 5) << "pixel " << i;
  }
}

// Reading parameters only must fill the size and depth fields, with HEIGHT positive for a top-down
// file, and leave the bitmap empty.
TEST(BmpReader, PreviewFillsTheRecordOnly) {
  BmpSpec s;
  s.width = 5;
  s.height = -3;
  // 5 pixels of 3 bytes pad to 16-byte rows, times 3 rows.
  s.pixels.assign(16 * 3, 0);
  const Bytes file = BuildBmp(s);
  TImageIO io;
  TReadOnlyMemoryStream stream(file.data(), std::int64_t(file.size()));
  io.ParamsFromStream(stream);
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.IOParams().FILETYPE, ioBMP);
  EXPECT_EQ(io.IOParams().WIDTH, 5);
  EXPECT_EQ(io.IOParams().HEIGHT, 3);
  EXPECT_EQ(io.IOParams().BITSPERSAMPLE, 8);
  EXPECT_EQ(io.IOParams().SAMPLESPERPIXEL, 3);
  EXPECT_TRUE(io.IEBitmap().IsEmpty());
}

// Drops the 14-byte file header so the data starts with the header size field; the reader must
// still place the pixels.
TEST(BmpReader, HeaderlessDeviceIndependentBitmapLoads) {
  BmpSpec s;
  s.width = 1;
  s.height = 1;
  s.pixels = {1, 2, 3, 0};
  const Bytes file = BuildBmp(s);
  const Bytes dib(file.begin() + 14, file.end());
  TImageIO io;
  ASSERT_FALSE(Load(io, dib).aborted) << io.AbortReason;
  EXPECT_EQ(io.IEBitmap().GetPixels(0, 0), (TRGB{1, 2, 3}));
}

// LoadFromStream with no format given must detect BMP from the content and record it in FILETYPE.
TEST(BmpReader, ContentDetectionFindsBmp) {
  BmpSpec s;
  s.pixels.assign(16, 0);
  const Bytes file = BuildBmp(s);
  TImageIO io;
  TReadOnlyMemoryStream stream(file.data(), std::int64_t(file.size()));
  io.LoadFromStream(stream);
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.IOParams().FILETYPE, ioBMP);
}

// ---- bad files -----------------------------------------------------------------------------

TEST(BmpReader, BadFilesFailCleanly) {
  struct Case {
    const char* name;
    Bytes file;
  };
  // Builds a 4 x 4 24-bit file with 12-byte rows (48 bytes) after applying one change to the spec.
  auto with = [](auto change) {
    BmpSpec s;
    s.width = 4;
    s.height = 4;
    s.pixels.assign(48, 7);
    change(s);
    return BuildBmp(s);
  };
  Bytes badSignature = with([](BmpSpec&) {});
  badSignature[0] = 'X';
  Bytes smallHeader = with([](BmpSpec&) {});
  // Byte 14 is the low byte of the header size, so this makes it 8.
  smallHeader[14] = 8;
  const Case cases[] = {
      {"wrong signature", badSignature},
      {"header size under 12", smallHeader},
      {"only the file header", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"negative width", with([](BmpSpec& s) { s.width = -4; })},
      {"zero height", with([](BmpSpec& s) { s.height = 0; })},
      {"absurd size", with([](BmpSpec& s) { s.width = 1 << 30; s.height = 1 << 30; })},
      {"far more pixels claimed than present", with([](BmpSpec& s) { s.width = 4000; s.height = 4000; })},
      {"pixel offset beyond the file", [&] {
         Bytes f = with([](BmpSpec&) {});
         // Byte 12 is the third byte of the pixel offset at 10, pushing it past a megabyte, far
         // beyond the file's end.
         f[12] = 0x10;  // offset 0x100000
         return f;
       }()},
      {"unknown bit count", with([](BmpSpec& s) { s.bits = 2; })},
      {"1-bit run-length data", with([](BmpSpec& s) { s.bits = 1; s.compression = 1; })},
      {"24-bit JPEG data", with([](BmpSpec& s) { s.compression = 4; })},
      {"palette missing", with([](BmpSpec& s) { s.bits = 8; s.pixels.clear(); })},
      {"a huge run-length image from two bytes", with([](BmpSpec& s) {
         // A 30000 x 30000 run-length image given only an end-of-bitmap code must be refused,
         // unlike the 1000 x 1000 case below.
         s.bits = 8;
         s.compression = 1;
         s.width = s.height = 30000;
         s.palette.assign(256, TRGB{});
         s.pixels = {0, 1};  // end of bitmap
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    const LoadResult r = Load(io, c.file);
    // Every failure must come with a non-empty reason.
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(r.reason.empty());
  }
}

// Contrast to the 30000 x 30000 case: a large but acceptable image with almost no run-length data
// loads, everything after the two coded pixels left as index 0.
TEST(BmpReader, ShortRunLengthDataForASmallImageLoads) {
  // An early end of bitmap leaves the rest index 0: fine while the image is small.
  BmpSpec s;
  s.bits = 8;
  s.compression = 1;
  s.width = s.height = 1000;
  s.palette.assign(256, CreateRGB(9, 9, 9));
  s.pixels = {2, 5, 0, 1};  // two pixels of index 5, then the end
  TImageIO io;
  ASSERT_FALSE(Load(io, BuildBmp(s)).aborted) << io.AbortReason;
  EXPECT_EQ(io.IEBitmap().GetWidth(), 1000);
  // Bottom-up, so the first codes land on row 999 at x 0 and 1; x 999 is never coded and takes
  // entry 0, which like every entry is (9, 9, 9).
  EXPECT_EQ(io.IEBitmap().GetPixels(999, 999), CreateRGB(9, 9, 9));
}

// Fields narrower than 8 bits reach 255 at their largest value, and levels
// between round to the nearest of v * 255 / (2^bits - 1).
TEST(BmpReader, NarrowBitFieldsSpanTheFullRange) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> masks;  // empty: the 555 default
    std::uint16_t pixel;
    TRGB expect;
    int expectAlpha;
  };
  // Worked values: 565 0x8410 has red 16, green 32, blue 16, giving 16 * 255 / 31 = 131.6 to 132
  // and 32 * 255 / 63 = 129.5 to 130; 0x0821 has all fields 1, giving 8.2 to 8 and 4.05 to 4; 4444
  // 0x7F00 has red 15 to 255 and alpha 7 to 119.
  const Case cases[] = {
      {"555 white", {}, 0x7FFF, CreateRGB(255, 255, 255), -1},
      {"565 white", {0xF800, 0x07E0, 0x001F}, 0xFFFF, CreateRGB(255, 255, 255), -1},
      {"565 middle levels", {0xF800, 0x07E0, 0x001F}, 0x8410, CreateRGB(132, 130, 132), -1},
      {"565 lowest levels", {0xF800, 0x07E0, 0x001F}, 0x0821, CreateRGB(8, 4, 8), -1},
      {"1555 opaque white", {0x7C00, 0x03E0, 0x001F, 0x8000}, 0xFFFF, CreateRGB(255, 255, 255), 255},
      {"4444 opaque", {0x0F00, 0x00F0, 0x000F, 0xF000}, 0xFF80, CreateRGB(255, 136, 0), 255},
      {"4444 alpha 7", {0x0F00, 0x00F0, 0x000F, 0xF000}, 0x7F00, CreateRGB(255, 0, 0), 119},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec s;
    s.bits = 16;
    s.compression = c.masks.empty() ? 0 : 3;
    // Four masks (one for alpha) are placed in a 124-byte header; three go after a 40-byte one.
    s.headerSize = c.masks.size() == 4 ? 124 : 40;
    s.masks = c.masks;
    s.width = 2;
    s.height = 1;
    // Pixel 1 is 0 (transparent where there is alpha), so alpha is not all one value.
    s.pixels = {std::uint8_t(c.pixel), std::uint8_t(c.pixel >> 8), 0, 0};
    ExpectFirstPixel(s, c.expect, c.expectAlpha);
  }
}

// Pixel data cut short loads what is there (the rest 0) with a warning naming
// the image rows lost; a cut inside the last row's padding loses nothing.
TEST(BmpReader, TruncatedPixelsLoadWhatIsThereWithAWarning) {
  struct Case {
    const char* name;
    std::int32_t height;  // negative: top-down
    Bytes pixels;         // 1 pixel wide, 24 bits: 4 bytes a row with padding; row k is 3k+1, 3k+2, 3k+3
    const char* warning;
  };
  const Case cases[] = {
      {"three of four rows, bottom-up", 4, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}, "truncated BMP image data, row 1 missing"},
      {"two of four rows, top-down", -4, {1, 2, 3, 0, 4, 5, 6, 0}, "truncated BMP image data, rows 3-4 missing"},
      {"last row without its padding", 2, {1, 2, 3, 0, 4, 5, 6}, ""},
      {"last row without a pixel byte", 2, {1, 2, 3, 0, 4, 5}, "truncated BMP image data, row 1 missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec s;
    s.width = 1;
    s.height = c.height;
    s.pixels = c.pixels;
    TImageIO io;
    const LoadResult r = Load(io, BuildBmp(s));
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(r.warning, c.warning);
    const int rows = c.height < 0 ? -c.height : c.height;
    ASSERT_EQ(io.IEBitmap().GetHeight(), rows);
    // File row k holds (3k + 1, 3k + 2, 3k + 3) when present, else the row is 0.
    for (int k = 0; k < rows; ++k) {
      // Maps file row k to the image row: the same index for top-down, mirrored for bottom-up.
      const int y = c.height < 0 ? k : rows - 1 - k;
      // A row is whole when its three pixel bytes fit in the data and absent when none do; a
      // partly present row is checked by neither branch.
      const bool whole = std::size_t(4 * k + 3) <= c.pixels.size();
      const bool absent = std::size_t(4 * k) >= c.pixels.size();
      if (whole) {
        EXPECT_EQ(io.IEBitmap().GetPixels(0, y), CreateRGB(3 * k + 3, 3 * k + 2, 3 * k + 1)) << k;
      }
      if (absent) {
        EXPECT_EQ(io.IEBitmap().GetPixels(0, y), CreateRGB(0, 0, 0)) << k;
      }
    }
  }
}

// io's bitmap already holds a 4 x 4 pattern whose pixel (2, 0) is (74, 7, 0); loading a file
// missing its top row must zero that row, not keep the old pixels.
TEST(BmpReader, ReusedBufferHoldsNoStaleRows) {
  TImageIO io;
  FillPattern(io.IEBitmap(), 4, 4);
  BmpSpec s;
  s.width = 4;
  s.height = 4;
  // 36 bytes are three 12-byte rows; bottom-up, the missing fourth stored row is image row 0.
  s.pixels.assign(48 - 12, 0x11);  // the top row is missing
  Load(io, BuildBmp(s));
  EXPECT_EQ(io.IEBitmap().GetPixels(2, 0), (TRGB{0, 0, 0}));
}

TEST(BmpReader, DirectCallWithoutFileHeaderAndDataSize) {
  BmpSpec s;
  s.width = 1;
  s.height = 1;
  s.bits = 32;
  s.pixels = {1, 2, 3, 4};
  const Bytes file = BuildBmp(s);
  // The stream starts at the info header, skipping the 14-byte file header.
  TReadOnlyMemoryStream stream(file.data() + 14, std::int64_t(file.size() - 14));
  TIEBitmap bmp;
  TIOParamsVals params;
  bool abort = false;
  TProgressRec progress;
  // The progress record needs somewhere to report an abort; it must stay false here.
  progress.AbortFlag = &abort;
  std::unique_ptr<TIEMask> mask;
  // Called directly rather than through TImageIO, the 32-bit fourth byte is expected to come back
  // in the mask, not as bitmap alpha.
  BMPReadStream(stream, bmp, 0, params, progress, false, true, mask, false);
  EXPECT_FALSE(abort);
  EXPECT_EQ(bmp.GetPixels(0, 0), (TRGB{1, 2, 3}));
  ASSERT_NE(mask, nullptr);
  // The stored fourth byte was 4, so the mask holds 4 at the single pixel.
  EXPECT_EQ(mask->GetPixel(0, 0), 4);
}

}  // namespace
}  // namespace pravik::codectest
