// Icon and cursor reader, icon writer: the directory, every entry depth, AND
// masks and alpha, the writer's entry depths, and bad files failing cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "codecs/bitmap/ico.h"
#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/imageio.h"
#include "imageio/base/params.h"
#include "imageio/base/stream.h"
#include "unit/codecs/codec_test_util.h"

namespace pravik::codectest {
namespace {

// The image data of one entry: header, palette, XOR bitmap and AND mask.
struct ImageSpec {
  // The default entry is 4 x 4 pixels at 32 bits; tests change only the fields they need.
  int width = 4, height = 4;
  int bits = 32;
  // An icon header's height covers both the XOR bitmap and the AND mask stacked together, so the
  // default writes 2 * height; any other value makes the header disagree with the data actually
  // written.
  int headerHeight = -1;  // -1: twice the height
  // A non-negative value is written into the header in place of width, while the pixel rows are
  // still laid out from width; the bad-size tests use this mismatch.
  int headerWidth = -1;
  // Written as 4-byte blue, green, red, zero entries straight after the header; left empty for 24-
  // and 32-bit entries.
  std::vector<TRGB> palette;
  // Pixel value at (x, y), y = 0 the top: an index, or 0xAARRGGBB.
  std::function<std::uint32_t(int, int)> pixel = [](int, int) { return 0u; };
  // True sets that pixel's AND mask bit, marking it transparent or, with a set XOR bit,
  // screen-inverting.
  std::function<bool(int, int)> transparent = [](int, int) { return false; };
  // False leaves the AND mask out, so the data ends with the last XOR row.
  bool withMask = true;
  // Copied into the header's compression field; the failure tests set 1 to get a compressed entry.
  std::uint32_t compression = 0;
};

// Builds one entry's bytes: a 40-byte header, the palette, the XOR rows and the AND rows. Both
// kinds of row are written bottom-up and padded to 4 bytes.
Bytes IconImage(const ImageSpec& s) {
  Bytes b;
  // The header size field comes first, so the reader treats the entry as a bitmap rather than PNG
  // data.
  Put32(b, 40);
  Put32(b, std::uint32_t(s.headerWidth >= 0 ? s.headerWidth : s.width));
  Put32(b, std::uint32_t(s.headerHeight >= 0 ? s.headerHeight : 2 * s.height));
  Put16(b, 1);
  Put16(b, std::uint32_t(s.bits));
  Put32(b, s.compression);
  // The rest of the 40-byte header: image size, two resolutions, colours used and colours
  // important, all zero.
  for (int i = 0; i < 5; ++i) Put32(b, 0);
  for (const TRGB& c : s.palette) {
    b.push_back(c.b);
    b.push_back(c.g);
    b.push_back(c.r);
    b.push_back(0);
  }
  // Rows are padded to whole 32-bit words. For example, 5 pixels at 4 bits gives (20 + 31) / 32 *
  // 4 = 4 bytes, 3 pixels at 24 bits gives 12 bytes, and a 16-pixel mask row gives 4 bytes.
  const int xorRow = ((s.width * s.bits + 31) / 32) * 4, andRow = ((s.width + 31) / 32) * 4;
  // The bitmap is stored bottom-up, so the loop starts at the last row and pixel(x, y) keeps y = 0
  // as the top.
  for (int y = s.height - 1; y >= 0; --y) {
    Bytes row(std::size_t(xorRow), 0);
    for (int x = 0; x < s.width; ++x) {
      const std::uint32_t v = s.pixel(x, y);
      switch (s.bits) {
        // The leftmost pixel takes the most significant bit: x = 0 goes to 0x80.
        case 1: row[x / 8] |= std::uint8_t((v & 1) << (7 - x % 8)); break;
        // An even x takes the high nibble and an odd x the low one.
        case 4: row[x / 2] |= std::uint8_t((v & 15) << (x % 2 ? 0 : 4)); break;
        case 8: row[x] = std::uint8_t(v); break;
        default:
          // 24- and 32-bit values are stored little-endian, so 0xAARRGGBB lands as blue, green,
          // red, alpha. At 24 bits the top byte is dropped.
          for (int k = 0; k < s.bits / 8; ++k) row[std::size_t(x * (s.bits / 8) + k)] = std::uint8_t(v >> (8 * k));
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  // The mask rows are also bottom-up, one bit per pixel with the most significant bit first, and
  // set bits mark transparency.
  if (s.withMask)
    for (int y = s.height - 1; y >= 0; --y) {
      Bytes row(std::size_t(andRow), 0);
      for (int x = 0; x < s.width; ++x)
        if (s.transparent(x, y)) row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
      b.insert(b.end(), row.begin(), row.end());
    }
  return b;
}

// One 16-byte directory entry plus the bytes it points to.
struct EntrySpec {
  // Only the low 8 bits reach the file, so a side of 256 is stored as 0.
  int width, height;  // directory bytes
  // In a cursor, planes holds the hot spot x and bitCount the hot spot y, as the cursor test
  // shows.
  int colours = 0;
  int planes = 1, bitCount = 0;
  Bytes data;
  std::int64_t offset = -1;  // -1: where the data lands
};

// Lays out a file: a 6-byte header (reserved 0, type 1 for icons or 2 for cursors, entry count),
// the 16-byte entries, then each entry's data in the same order.
Bytes BuildIco(int type, const std::vector<EntrySpec>& entries) {
  Bytes f;
  Put16(f, 0);
  Put16(f, std::uint32_t(type));
  Put16(f, std::uint32_t(entries.size()));
  // The first data starts after the header and the directory. With three entries that is 6 + 48 =
  // 54.
  std::size_t at = 6 + 16 * entries.size();
  for (const EntrySpec& e : entries) {
    f.push_back(std::uint8_t(e.width));
    f.push_back(std::uint8_t(e.height));
    f.push_back(std::uint8_t(e.colours));
    // The entry's reserved byte; the content test sets it to 1 to make detection fail.
    f.push_back(0);
    Put16(f, std::uint32_t(e.planes));
    Put16(f, std::uint32_t(e.bitCount));
    Put32(f, std::uint32_t(e.data.size()));
    // An explicit offset is written as given. The running position still advances below, so later
    // entries keep their natural offsets.
    Put32(f, std::uint32_t(e.offset >= 0 ? std::size_t(e.offset) : at));
    at += e.data.size();
  }
  for (const EntrySpec& e : entries) f.insert(f.end(), e.data.begin(), e.data.end());
  return f;
}

// Masks the sides with 255 so a 256-pixel image gets the 0 size byte a real directory uses.
// Colours is 0, planes 1, and the bit count is copied from the image.
EntrySpec Entry(const ImageSpec& s) { return EntrySpec{s.width & 255, s.height & 255, 0, 1, s.bits, IconImage(s)}; }

// Loads from memory with an explicit format, defaulting to icons.
LoadResult Load(TImageIO& io, const Bytes& file, int format = ioICO) { return LoadBytes(io, file, format); }

// Packs into 0xAARRGGBB. Alpha is shifted as an unsigned value so values of 128 and above do not
// overflow.
std::uint32_t Argb(int a, int r, int g, int b) { return std::uint32_t(a) << 24 | r << 16 | g << 8 | b; }

// ---- reader ------------------------------------------------------------------------------

TEST(IcoReader, DirectoryIsListedAndTheIndexedEntryLoads) {
  // Three 32-bit entries of 48, 32 and 16 pixels. Each one's red channel equals its side, so the
  // loaded pixel shows which entry was read.
  std::vector<EntrySpec> entries;
  for (int side : {48, 32, 16}) {
    ImageSpec s;
    s.width = s.height = side;
    s.pixel = [side](int, int) { return Argb(255, side, 0, 0); };
    entries.push_back(Entry(s));
  }
  const Bytes file = BuildIco(1, entries);
  TImageIO io;
  // Index 1 selects the 32-pixel entry, the second in the directory.
  io.IOParams().SetImageIndex(1);
  ASSERT_FALSE(Load(io, file).aborted) << io.AbortReason;
  EXPECT_EQ(io.IEBitmap().GetWidth(), 32);
  EXPECT_EQ(io.IEBitmap().GetPixels(3, 3), CreateRGB(32, 0, 0));
  // The sizes list every entry in directory order; the slot after the last one stays {0, 0}.
  const auto& sizes = io.IOParams().ICO_SIZES;
  EXPECT_EQ(sizes[0], (TIOICOSize{48, 48}));
  EXPECT_EQ(sizes[1], (TIOICOSize{32, 32}));
  EXPECT_EQ(sizes[2], (TIOICOSize{16, 16}));
  EXPECT_EQ(sizes[3], (TIOICOSize{0, 0}));
  EXPECT_EQ(io.IOParams().ICO_BITCOUNT[1], 32);
  EXPECT_EQ(io.IOParams().FILETYPE, ioICO);
  // A 32-bit entry is reported as four 8-bit samples.
  EXPECT_EQ(io.IOParams().BITSPERSAMPLE, 8);
  EXPECT_EQ(io.IOParams().SAMPLESPERPIXEL, 4);
}

TEST(IcoReader, SizeFromHeaderAndZeroSizeBytes) {
  ImageSpec small;
  small.width = small.height = 8;
  ImageSpec big;
  big.width = big.height = 20;
  EntrySpec zeroWidth = Entry(big);
  zeroWidth.width = zeroWidth.height = 0;  // 256 in an icon directory
  // Index 0 has zero size bytes: it still loads, listed as 256 x 256, and its
  // header, which disagrees, lays out the data.
  TImageIO io;
  // The 256-size entry is index 0, the default, so it is the one that loads.
  ASSERT_FALSE(Load(io, BuildIco(1, {zeroWidth, Entry(small)})).aborted);
  // The header's 20 wins over the 256 the zero size bytes imply.
  EXPECT_EQ(io.IEBitmap().GetWidth(), 20);
  EXPECT_EQ(io.IOParams().ICO_SIZES[0], (TIOICOSize{256, 256}));
  EXPECT_EQ(io.IOParams().ICO_SIZES[1], (TIOICOSize{8, 8}));
  // Alone, the same.
  TImageIO io2;
  ASSERT_FALSE(Load(io2, BuildIco(1, {zeroWidth})).aborted);
  EXPECT_EQ(io2.IEBitmap().GetWidth(), 20);
  EXPECT_EQ(io2.IEBitmap().GetHeight(), 20);
  // The directory says 32 x 32, the header 48 x 96: the header lays out the data.
  ImageSpec liar;
  // With the default header height this header says 48 x 96, while the directory bytes below say
  // 32.
  liar.width = liar.height = 48;
  EntrySpec e = Entry(liar);
  e.width = e.height = 32;
  TImageIO io3;
  ASSERT_FALSE(Load(io3, BuildIco(1, {e})).aborted);
  EXPECT_EQ(io3.IEBitmap().GetWidth(), 48);
  EXPECT_EQ(io3.IEBitmap().GetHeight(), 48);
  // An implausible header does not win over the directory.
  ImageSpec bomb;
  bomb.width = bomb.height = 16;
  // The header claims 65535 x 65535, but only 16 x 16 of data follows; the directory's 16 is used
  // instead.
  bomb.headerWidth = 65535;
  bomb.headerHeight = 65535;
  TImageIO io4;
  ASSERT_FALSE(Load(io4, BuildIco(1, {Entry(bomb)})).aborted);
  EXPECT_EQ(io4.IEBitmap().GetWidth(), 16);
}

TEST(IcoReader, ThirtyTwoBitTransparency) {
  struct Case {
    const char* name;
    std::function<std::uint32_t(int, int)> pixel;
    bool expectAlpha;
    int expectAt00, expectAt10;
  };
  // Mixed alpha bytes are kept even where the mask marks a pixel, so (0, 0) keeps 7. When every
  // alpha byte is 0, the mask supplies alpha. When every alpha byte is 255, the image has no alpha
  // channel and (0, 0) reads 255 despite its mask bit.
  const Case cases[] = {
      {"alpha bytes", [](int x, int) { return Argb(x == 0 ? 7 : 255, 1, 2, 3); }, true, 7, 255},
      {"all alpha 0: the AND mask decides", [](int, int) { return Argb(0, 1, 2, 3); }, true, 0, 255},
      {"all alpha 255: no alpha channel", [](int, int) { return Argb(255, 1, 2, 3); }, false, 255, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSpec s;
    s.pixel = c.pixel;
    // Only the top-left pixel is masked.
    s.transparent = [](int x, int y) { return x == 0 && y == 0; };
    TImageIO io;
    ASSERT_FALSE(Load(io, BuildIco(1, {Entry(s)})).aborted);
    // The colour bytes come through in every case, whatever the alpha bytes hold.
    EXPECT_EQ(io.IEBitmap().GetPixels(2, 2), CreateRGB(1, 2, 3));
    ASSERT_EQ(io.IEBitmap().GetHasAlphaChannel(), c.expectAlpha);
    EXPECT_EQ(io.IEBitmap().GetAlpha(0, 0), c.expectAt00);
    EXPECT_EQ(io.IEBitmap().GetAlpha(1, 0), c.expectAt10);
  }
}

TEST(IcoReader, PaletteEntriesShowTheBackgroundUnderTheMask) {
  for (int bits : {4, 8}) {
    SCOPED_TRACE(bits);
    ImageSpec s;
    s.bits = bits;
    s.width = 5;  // odd: half bytes and padding
    // A full 16- or 256-entry palette in which only index 3 has a colour.
    s.palette.assign(std::size_t(1) << bits, TRGB{});
    s.palette[3] = CreateRGB(10, 20, 30);
    s.pixel = [](int, int) { return 3u; };
    // The masked pixel is the last one in row 1; at 4 bits it sits in the high nibble of the row's
    // third byte, ahead of the padding.
    s.transparent = [](int x, int y) { return x == 4 && y == 1; };
    // Two backgrounds show that a masked palette pixel takes ICO_BACKGROUND's colour while its
    // alpha becomes 0.
    for (TRGB background : {TRGB{255, 255, 255}, CreateRGB(255, 0, 0)}) {
      TImageIO io;
      io.IOParams().ICO_BACKGROUND = background;
      ASSERT_FALSE(Load(io, BuildIco(1, {Entry(s)})).aborted);
      EXPECT_EQ(io.IEBitmap().GetPixels(0, 0), CreateRGB(10, 20, 30));
      EXPECT_EQ(io.IEBitmap().GetPixels(4, 1), background);
      EXPECT_EQ(io.IEBitmap().GetAlpha(4, 1), 0);
      EXPECT_EQ(io.IEBitmap().GetAlpha(3, 1), 255);
      // A paletted entry reports its depth as bits per sample and its full palette size as the
      // colour map count.
      EXPECT_EQ(io.IOParams().BITSPERSAMPLE, bits);
      EXPECT_EQ(io.IOParams().COLORMAPCOUNT, 1 << bits);
    }
  }
}

TEST(IcoReader, OneBitEntries) {
  const TRGB black{0, 0, 0}, white{255, 255, 255};
  ImageSpec s;
  s.bits = 1;
  s.palette = {black, white};
  // Row 0: opaque black, opaque white, transparent (XOR 0), screen-inverting (XOR 1).
  s.pixel = [](int x, int) { return std::uint32_t(x == 1 || x == 3); };
  s.transparent = [](int x, int) { return x >= 2; };
  struct Case {
    TRGB background;
    TRGB expect[4];
  };
  // A transparent pixel with XOR 0 shows the background. An inverting one (XOR 1) shows the
  // opposite of the background: black over white, white over black.
  const Case cases[] = {{white, {black, white, white, black}}, {black, {black, white, black, white}}};
  for (const Case& c : cases) {
    TImageIO io;
    io.IOParams().ICO_BACKGROUND = c.background;
    ASSERT_FALSE(Load(io, BuildIco(1, {Entry(s)})).aborted);
    // A black-and-white palette loads as a 1-bit grey image.
    EXPECT_EQ(io.IEBitmap().GetPixelFormat(), ie1g);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(io.IEBitmap().GetPixels(x, 0), c.expect[x]) << x;
    EXPECT_EQ(io.IEBitmap().GetAlpha(2, 0), 0);
    EXPECT_EQ(io.IEBitmap().GetAlpha(1, 0), 255);
  }
  // A palette that is not black and white keeps its colours.
  s.palette = {CreateRGB(0, 0, 200), CreateRGB(200, 0, 0)};
  TImageIO io;
  ASSERT_FALSE(Load(io, BuildIco(1, {Entry(s)})).aborted);
  EXPECT_EQ(io.IEBitmap().GetPixels(0, 0), CreateRGB(0, 0, 200));
  EXPECT_EQ(io.IEBitmap().GetPixels(1, 0), CreateRGB(200, 0, 0));
}

TEST(IcoReader, TwentyFourBitEntriesKeepTheirMask) {
  ImageSpec s;
  s.bits = 24;
  s.width = 3;
  // x = 1 gives 0x010203, which is red 1, green 2, blue 3. The row is 9 bytes padded to 12.
  s.pixel = [](int x, int) { return std::uint32_t(0x010203 * x); };
  // The masked pixel is in the bottom row, which is the first row stored.
  s.transparent = [](int x, int y) { return x == 2 && y == 3; };
  TImageIO io;
  ASSERT_FALSE(Load(io, BuildIco(1, {Entry(s)})).aborted);
  EXPECT_EQ(io.IEBitmap().GetPixels(1, 0), CreateRGB(1, 2, 3));
  // Even without alpha bytes, a 24-bit entry gets an alpha channel built from its mask.
  ASSERT_TRUE(io.IEBitmap().GetHasAlphaChannel());
  EXPECT_EQ(io.IEBitmap().GetAlpha(2, 3), 0);
  EXPECT_EQ(io.IEBitmap().GetAlpha(2, 2), 255);
}

TEST(IcoReader, BitmapStreamLoadsAsBmp) {
  // The smallest BMP: 1 x 1, 24 bits.
  Bytes bmp = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
  Put32(bmp, 40);
  Put32(bmp, 1);
  Put32(bmp, 1);
  Put16(bmp, 1);
  Put16(bmp, 24);
  // Compression, image size, two resolutions, colours used and colours important, all zero.
  for (int i = 0; i < 6; ++i) Put32(bmp, 0);
  // One pixel, stored as blue 9, green 8, red 7, then one padding byte.
  bmp.insert(bmp.end(), {9, 8, 7, 0});
  TImageIO io;
  ASSERT_FALSE(Load(io, bmp).aborted);
  // Brace-initialised TRGB takes blue, green, red in that order; CreateRGB takes red first.
  EXPECT_EQ(io.IEBitmap().GetPixels(0, 0), (TRGB{9, 8, 7}));
  // The file type stays ioICO even though a BMP was read.
  EXPECT_EQ(io.IOParams().FILETYPE, ioICO);
}

// A 300 x 2 RGBA PNG made by our own writer: left half opaque red, right
// half transparent.
Bytes PngWithAlpha() {
  TImageIO io;
  io.IEBitmap().Allocate(300, 2, ie24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 300; ++x) {
      io.IEBitmap().SetPixels_ie24RGB(x, y, TRGB{0, 0, 255});
      // Columns 0 to 149 are opaque and 150 to 299 fully transparent.
      io.IEBitmap().SetAlpha(x, y, x < 150 ? 255 : 0);
    }
  return SaveBytes(io, ioPNG);
}

TEST(IcoReader, PngEntriesDecodeWithTheirAlpha) {
  const Bytes png = PngWithAlpha();
  ImageSpec small;
  small.width = small.height = 16;
  // Size bytes 0: the entry asked for loads wherever it stands, at the
  // PNG's own size.
  for (const bool last : {false, true}) {
    SCOPED_TRACE(last);
    // Size bytes 0 and a bit count of 32, with the PNG as the data.
    const EntrySpec pngEntry{0, 0, 0, 1, 32, png};
    TImageIO io;
    const Bytes file = last ? BuildIco(1, {Entry(small), pngEntry}) : BuildIco(1, {pngEntry, Entry(small)});
    // Picks the PNG entry, whether it is first or second in the directory.
    io.IOParams().ICO_IMAGEINDEX = last ? 1 : 0;
    ASSERT_FALSE(Load(io, file).aborted) << io.AbortReason;
    // The PNG's own 300 is used, not the 256 its zero size bytes would mean.
    ASSERT_EQ(io.IEBitmap().GetWidth(), 300);
    EXPECT_EQ(io.IOParams().WIDTH, 300);
    EXPECT_EQ(io.IEBitmap().GetPixels(10, 1), (TRGB{0, 0, 255}));
    ASSERT_TRUE(io.IEBitmap().GetHasAlphaChannel());
    EXPECT_EQ(io.IEBitmap().GetAlpha(10, 1), 255);
    EXPECT_EQ(io.IEBitmap().GetAlpha(200, 1), 0);
  }
  // A PNG entry cut short before any row fails cleanly.
  Bytes cut(png.begin(), png.begin() + 60);
  TImageIO io;
  // The directory claims 32 x 32, but the data ends before any PNG row.
  const LoadResult r = Load(io, BuildIco(1, {EntrySpec{32, 32, 0, 1, 32, cut}}));
  EXPECT_TRUE(r.aborted);
}

// The usual modern icon: a 256 x 256 PNG entry first (size bytes 0), then
// small bitmaps. The first entry is the one asked for by default.
TEST(IcoReader, LargePngFirstEntryLoadsAt256) {
  TImageIO pngIO;
  pngIO.IEBitmap().Allocate(256, 256, ie24RGB);
  // All black except one pixel in the bottom-right corner, which proves the whole 256 x 256 image
  // was decoded.
  pngIO.IEBitmap().Fill(0);
  pngIO.IEBitmap().SetPixels_ie24RGB(255, 255, TRGB{1, 2, 3});
  const Bytes png = SaveBytes(pngIO, ioPNG);
  ImageSpec small;
  small.width = small.height = 16;
  small.pixel = [](int, int) { return Argb(255, 9, 9, 9); };
  // The PNG entry is first, with size bytes 0, followed by a 16-pixel bitmap.
  const Bytes file = BuildIco(1, {EntrySpec{0, 0, 0, 1, 32, png}, Entry(small)});
  TImageIO io;
  ASSERT_FALSE(Load(io, file).aborted) << io.AbortReason;
  EXPECT_EQ(io.IEBitmap().GetWidth(), 256);
  EXPECT_EQ(io.IEBitmap().GetHeight(), 256);
  EXPECT_EQ(io.IEBitmap().GetPixels(255, 255), (TRGB{1, 2, 3}));
  // The PNG entry's zero size bytes are listed as 256.
  EXPECT_EQ(io.IOParams().ICO_SIZES[0], (TIOICOSize{256, 256}));
  EXPECT_EQ(io.IOParams().ICO_SIZES[1], (TIOICOSize{16, 16}));
  TImageIO second;
  second.IOParams().ICO_IMAGEINDEX = 1;
  ASSERT_FALSE(Load(second, file).aborted) << second.AbortReason;
  EXPECT_EQ(second.IEBitmap().GetWidth(), 16);
}

// Pixel data cut short: the rows there load (bottom first), with a warning.
TEST(IcoReader, TruncatedPixelsLoadWithAWarning) {
  ImageSpec s;  // 4 x 4, 32 bits: 16 bytes a row
  // Blue is 10 * (y + 1), so each row's value shows which row it came from: y = 3 gives 40.
  s.pixel = [](int, int y) { return Argb(255, 0, 0, 10 * (y + 1)); };
  Bytes file = BuildIco(1, {Entry(s)});
  // Of the 64 pixel bytes, 40 remain. Stored bottom first, these are all of rows y = 3 and y = 2
  // and half of y = 1.
  file.erase(file.end() - 40, file.end());  // the mask and half the pixels go
  for (const auto& [format, warning] : {std::pair{ioICO, "truncated icon image, rows 1-2 missing"},
                                        std::pair{ioCUR, "truncated cursor image, rows 1-2 missing"}}) {
    // Byte 2 is the type's low byte; 2 marks a cursor. The file is changed in place, so the icon
    // case has to run first.
    if (format == ioCUR) file[2] = 2;
    TImageIO io;
    const LoadResult r = Load(io, file, format);
    ASSERT_FALSE(r.aborted) << r.reason;
    // The warning's wording names the format that was loaded.
    EXPECT_EQ(r.warning, warning);
    EXPECT_EQ(io.IEBitmap().GetPixels(0, 3), (TRGB{40, 0, 0}));
    EXPECT_EQ(io.IEBitmap().GetPixels(0, 2), (TRGB{30, 0, 0}));
    EXPECT_EQ(io.IEBitmap().GetPixels(0, 0), (TRGB{0, 0, 0}));
  }
}

TEST(CurReader, CursorsKeepTheirHotSpotAndBackground) {
  ImageSpec s;
  s.bits = 1;
  s.palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  s.transparent = [](int x, int) { return x == 0; };
  EntrySpec e = Entry(s);
  e.planes = 3;    // hot spot x
  e.bitCount = 2;  // hot spot y
  e.colours = 2;
  TImageIO io;
  // A size entry set beforehand; loading a cursor must leave it as it was.
  io.IOParams().ICO_SIZES[5] = TIOICOSize{7, 7};
  // The masked column has XOR 0, so it shows this black background.
  io.IOParams().CUR_BACKGROUND = TRGB{0, 0, 0};
  ASSERT_FALSE(Load(io, BuildIco(2, {e}), ioCUR).aborted) << io.AbortReason;
  EXPECT_EQ(io.IOParams().CUR_XHOTSPOT, 3);
  EXPECT_EQ(io.IOParams().CUR_YHOTSPOT, 2);
  EXPECT_EQ(io.IOParams().ICO_SIZES[5], (TIOICOSize{7, 7})) << "cursors leave the icon list alone";
  EXPECT_EQ(io.IEBitmap().GetPixels(0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(io.IEBitmap().GetAlpha(0, 0), 0);
  EXPECT_EQ(io.IOParams().FILETYPE, ioCUR);

  ImageSpec colour;  // modern cursors are 32-bit
  colour.pixel = [](int, int) { return Argb(128, 9, 8, 7); };
  EntrySpec c = Entry(colour);
  // The directory entry now has no bit count, so the header's 32 bits supply the depth; the hot
  // spot y becomes 0.
  c.bitCount = 0;
  TImageIO io2;
  ASSERT_FALSE(Load(io2, BuildIco(2, {c}), ioCUR).aborted) << io2.AbortReason;
  EXPECT_EQ(io2.IEBitmap().GetPixels(1, 1), CreateRGB(9, 8, 7));
  // Partial alpha from the cursor's alpha bytes is kept.
  EXPECT_EQ(io2.IEBitmap().GetAlpha(1, 1), 128);
}

TEST(IcoReader, ContentTests) {
  ImageSpec s;
  const Bytes icon = BuildIco(1, {Entry(s)});
  const Bytes cursor = BuildIco(2, {Entry(s)});
  Bytes badReserved = icon;
  // Offset 9 is the first entry's reserved byte.
  badReserved[6 + 3] = 1;
  Bytes badOffset = icon;
  // The low byte of the first entry's data offset. Offset 10 lies within the 22-byte header and
  // directory.
  badOffset[6 + 12] = 10;  // inside the directory
  struct Case {
    const char* name;
    Bytes file;
    bool ico, cur;
  };
  // "too short" keeps the header and one entry but no image data. "no entries" has a count of 0
  // followed by filler bytes.
  const Case cases[] = {
      {"icon", icon, true, false},
      {"cursor", cursor, false, true},
      {"entry reserved byte set", badReserved, false, false},
      {"image offset inside the directory", badOffset, false, false},
      {"too short", Bytes(icon.begin(), icon.begin() + 22), false, false},
      {"no entries", Bytes{0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TReadOnlyMemoryStream stream(c.file.data(), std::int64_t(c.file.size()));
    stream.Seek(0, soBeginning);
    // Each probe must report only its own type and put the stream back at position 0.
    EXPECT_EQ(ICOTryStream(stream), c.ico);
    EXPECT_EQ(stream.GetPosition(), 0);
    EXPECT_EQ(CURTryStream(stream), c.cur);
    EXPECT_EQ(stream.GetPosition(), 0);
  }
  TReadOnlyMemoryStream stream(cursor.data(), std::int64_t(cursor.size()));
  // Counts the directory's entries; the cursor file has one.
  EXPECT_EQ(_EnumICOImStream(stream), 1);
  TImageIO io;
  TReadOnlyMemoryStream detect(cursor.data(), std::int64_t(cursor.size()));
  // With no format given, the loader detects the cursor from its contents.
  io.LoadFromStream(detect);
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(io.IOParams().FILETYPE, ioCUR);
}

TEST(IcoReader, BadFilesFailCleanly) {
  ImageSpec s;
  const EntrySpec good = Entry(s);
  EntrySpec farOffset = good;
  // A 1 MiB offset points past the end of the file.
  farOffset.offset = 1 << 20;
  EntrySpec noDepth = good;
  noDepth.bitCount = 0;
  // Header offset 14 is the low byte of the bit count (4 + 4 + 4 + 2 bytes precede it). Zeroing it
  // leaves neither the directory nor the header with a depth.
  noDepth.data[14] = 0;  // header bit count
  ImageSpec compressed;
  compressed.compression = 1;
  ImageSpec huge;
  // Unlike the 65535 case, the size bytes here are 0, so the directory offers no size to fall back
  // on.
  huge.headerWidth = 1 << 28;
  huge.headerHeight = 1 << 28;
  EntrySpec hugeEntry = Entry(huge);
  hugeEntry.width = hugeEntry.height = 0;
  ImageSpec sixteen;
  sixteen.bits = 16;
  Bytes truncated = BuildIco(1, {good});
  // The data is 64 pixel bytes plus 16 mask bytes. Erasing 70 leaves 10, less than one 16-byte
  // row.
  truncated.erase(truncated.end() - 70, truncated.end());  // not one whole row
  struct Case {
    const char* name;
    Bytes file;
    int index;
  };
  // Each of these must abort as an icon and also as a cursor, with a non-empty reason.
  const Case cases[] = {
      {"index beyond the entries", BuildIco(1, {good}), 1},
      {"negative index", BuildIco(1, {good}), -1},
      {"no entries", Bytes{0, 0, 1, 0, 0, 0}, 0},
      {"directory cut short", Bytes{0, 0, 1, 0, 2, 0, 16, 16, 0, 0}, 0},
      {"image offset beyond the file", BuildIco(1, {farOffset}), 0},
      {"no depth anywhere", BuildIco(1, {noDepth}), 0},
      {"compressed image", BuildIco(1, {Entry(compressed)}), 0},
      {"absurd header size", BuildIco(1, {hugeEntry}), 0},
      {"16-bit image", BuildIco(1, {Entry(sixteen)}), 0},
      {"truncated pixels", truncated, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    io.IOParams().SetImageIndex(c.index);
    const LoadResult r = Load(io, c.file);
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(r.reason.empty());
    TImageIO cur;
    cur.IOParams().SetImageIndex(c.index);
    EXPECT_TRUE(Load(cur, c.file, ioCUR).aborted);
  }
}

// ---- writer ------------------------------------------------------------------------------

struct DirEntry {
  int width, height, colours, planes, bitCount;
  std::uint32_t size, offset;
  // The bit count read from the entry's own bitmap header, not from the directory.
  int headerBits;
};

// Reads back a written directory. Each entry's offset is assumed to point at a bitmap header,
// whose bit count sits 14 bytes in.
std::vector<DirEntry> Directory(const Bytes& f) {
  std::vector<DirEntry> out;
  for (int i = 0; i < Get16(f, 4); ++i) {
    const std::size_t e = 6 + 16 * std::size_t(i);
    DirEntry d{f[e], f[e + 1], f[e + 2], Get16(f, e + 4), Get16(f, e + 6), Get32(f, e + 8), Get32(f, e + 12), 0};
    d.headerBits = Get16(f, d.offset + 14);
    out.push_back(d);
  }
  return out;
}

// Fills all 16 slots of both lists, zeroing the unused ones. The shown tests rely on a {0, 0} size
// ending the entry list, and a bit count of 0 lets the writer choose the depth.
Bytes SaveIcon(TImageIO& io, std::vector<TIOICOSize> sizes, std::vector<std::int32_t> bits) {
  auto& p = io.IOParams();
  for (std::size_t i = 0; i < 16; ++i) {
    p.ICO_SIZES[i] = i < sizes.size() ? sizes[i] : TIOICOSize{};
    p.ICO_BITCOUNT[i] = i < bits.size() ? bits[i] : 0;
  }
  return SaveBytes(io, ioICO);
}

void FillPicture(TIEBitmap& bmp, int w, int h) {
  bmp.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bmp.SetPixels_ie24RGB(x, y, CreateRGB(std::uint8_t(x * 4), std::uint8_t(y * 4), 90));
}

TEST(IcoWriter, ConverterDefaultsGiveTheDocumentedEntries) {
  struct Case {
    const char* name;
    int bitsPerSample, samplesPerPixel;
    int expect[3];
  };
  // Only the first entry asks for 32 bits. The others, left at 0, get 24 from a true-colour source
  // and 8 from a paletted one.
  const Case cases[] = {{"true colour source", 8, 3, {32, 24, 24}}, {"palette source", 8, 1, {32, 8, 8}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    FillPicture(io.IEBitmap(), 80, 70);
    io.IOParams().BITSPERSAMPLE = c.bitsPerSample;
    io.IOParams().SAMPLESPERPIXEL = c.samplesPerPixel;
    const Bytes f = SaveIcon(io, {{64, 64}, {32, 32}, {16, 16}}, {32});
    ASSERT_EQ(Get16(f, 0), 0);
    ASSERT_EQ(Get16(f, 2), 1);
    const auto dir = Directory(f);
    ASSERT_EQ(dir.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const DirEntry& d = dir[std::size_t(i)];
      EXPECT_EQ(d.width, 64 >> i);
      EXPECT_EQ(d.headerBits, c.expect[i]);
      // Paletted entries are expected to carry colours 255 and zero planes and bit count in the
      // directory; deeper entries carry colours 0, planes 1 and their bit count.
      if (c.expect[i] <= 8) {
        EXPECT_EQ(d.colours, 255);
        EXPECT_EQ(d.planes, 0);
        EXPECT_EQ(d.bitCount, 0);
      } else {
        EXPECT_EQ(d.colours, 0);
        EXPECT_EQ(d.planes, 1);
        EXPECT_EQ(d.bitCount, c.expect[i]);
      }
      // The header height is twice the side, covering the XOR and AND data; the entries are
      // square.
      EXPECT_EQ(Get32(f, d.offset + 8), std::uint32_t(2 * d.width));
      // The entries sit back to back, and the last one ends at the end of the file.
      EXPECT_EQ(d.offset + d.size, i < 2 ? dir[std::size_t(i) + 1].offset : f.size());
    }
    // Every entry reads back at its size.
    for (int i = 0; i < 3; ++i) {
      TImageIO back;
      back.IOParams().SetImageIndex(i);
      ASSERT_FALSE(Load(back, f).aborted) << back.AbortReason;
      EXPECT_EQ(back.IEBitmap().GetWidth(), 64 >> i);
    }
  }
}

TEST(IcoWriter, AlphaSurvivesAndTheAndMaskMatchesIt) {
  TImageIO io;
  TIEBitmap& bmp = io.IEBitmap();
  FillPicture(bmp, 16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) bmp.SetAlpha(x, y, x < 4 ? 0 : x == 4 ? 254 : x == 5 ? 100 : 255);
  io.IOParams().BITSPERSAMPLE = 8;
  io.IOParams().SAMPLESPERPIXEL = 4;
  const Bytes f = SaveIcon(io, {{16, 16}, {16, 16}, {16, 16}, {16, 16}, {16, 16}}, {32, 24, 8, 4, 1});
  const auto dir = Directory(f);
  ASSERT_EQ(dir.size(), 5u);
  for (std::size_t i = 0; i < dir.size(); ++i) {
    SCOPED_TRACE(dir[i].headerBits);
    // The AND mask is the last 16 rows of 4 bytes: 1 where alpha < 255.
    const std::size_t mask = dir[i].offset + dir[i].size - 16 * 4;
    for (int row = 0; row < 16; ++row) {
      EXPECT_EQ(f[mask + 4 * std::size_t(row)], 0xFC);
      EXPECT_EQ(f[mask + 4 * std::size_t(row) + 1], 0x00);
    }
    TImageIO back;
    back.IOParams().SetImageIndex(int(i));
    ASSERT_FALSE(Load(back, f).aborted) << back.AbortReason;
    TIEBitmap& b = back.IEBitmap();
    ASSERT_TRUE(b.GetHasAlphaChannel());
    // Only the 32-bit entry keeps exact alpha. The others rebuild alpha from the mask, so 254 and
    // 100 both come back as 0.
    if (dir[i].headerBits == 32) {
      EXPECT_EQ(b.GetAlpha(0, 5), 0);
      EXPECT_EQ(b.GetAlpha(4, 5), 254);
      EXPECT_EQ(b.GetAlpha(5, 5), 100);
      EXPECT_EQ(b.GetAlpha(9, 5), 255);
      EXPECT_EQ(b.GetPixels(9, 5), bmp.GetPixels(9, 5));
    } else {
      EXPECT_EQ(b.GetAlpha(4, 5), 0);
      EXPECT_EQ(b.GetAlpha(9, 5), 255);
    }
  }
  // 8-bit entry: index 0 for the transparent pixels.
  const DirEntry& eight = dir[2];
  // The pixels start after the 40-byte header and the 256 * 4-byte palette. The first stored row
  // is the bottom one: byte 4 is masked column 4, and byte 9 is opaque column 9.
  const std::size_t pixels = eight.offset + 40 + 1024;
  EXPECT_EQ(f[pixels + 4], 0);
  EXPECT_NE(f[pixels + 9], 0);
  EXPECT_EQ(io.IOParams().COLORMAPCOUNT, 15) << "the last paletted entry's colours";
}

TEST(IcoWriter, TwoLevelSourcesAndOneBitEntries) {
  TImageIO io;
  TIEBitmap& bmp = io.IEBitmap();
  bmp.Allocate(8, 8, ie1g);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) bmp.SetPixels_ie1g(x, y, (x + y) % 2 == 0);
  // The third entry's depth is left at 0; for this two-level source it comes out as 1 bit.
  const Bytes f = SaveIcon(io, {{8, 8}, {8, 8}, {8, 8}}, {32, 1, 0});
  EXPECT_EQ(io.IOParams().BITSPERSAMPLE, 1);  // the writer notes a two-level source
  const auto dir = Directory(f);
  EXPECT_EQ(dir[0].headerBits, 32);
  EXPECT_EQ(dir[1].headerBits, 1);
  EXPECT_EQ(dir[2].headerBits, 1);
  for (int i = 0; i < 3; ++i) {
    TImageIO back;
    back.IOParams().SetImageIndex(i);
    ASSERT_FALSE(Load(back, f).aborted);
    // The set pixel at (0, 0) reads back white and its neighbour black, at every depth.
    EXPECT_EQ(back.IEBitmap().GetPixels(0, 0), (TRGB{255, 255, 255}));
    EXPECT_EQ(back.IEBitmap().GetPixels(1, 0), (TRGB{0, 0, 0}));
  }
  // A colour image asked for a 1-bit entry.
  TImageIO colour;
  FillPicture(colour.IEBitmap(), 8, 8);
  // A colour source written as a 1-bit entry reads back as a 1-bit grey image.
  const Bytes g = SaveIcon(colour, {{8, 8}}, {1});
  TImageIO back;
  ASSERT_FALSE(Load(back, g).aborted);
  EXPECT_EQ(back.IEBitmap().GetPixelFormat(), ie1g);
}

TEST(IcoWriter, EmptyListAndBadSizes) {
  TImageIO io;
  FillPicture(io.IEBitmap(), 8, 8);
  // An empty size list writes only the 6-byte header, with a count of 0.
  EXPECT_EQ(SaveIcon(io, {}, {}), (Bytes{0, 0, 1, 0, 0, 0}));

  auto& p = io.IOParams();
  // 300 is larger than the 256 a directory can express, so the save aborts.
  p.ICO_SIZES[0] = TIOICOSize{300, 300};
  TMemoryStream out;
  io.SaveToStream(out, ioICO);
  EXPECT_TRUE(io.AbortFlag);
  // A zero height with a non-zero width is rejected rather than taken as the end of the list.
  p.ICO_SIZES[0] = TIOICOSize{16, 0};
  io.SaveToStream(out, ioICO);
  EXPECT_TRUE(io.AbortFlag);
}

TEST(IcoWriter, StopsBetweenEntriesWhenAborted) {
  TImageIO io;
  FillPicture(io.IEBitmap(), 32, 32);
  // Setting AbortFlag from the progress callback at 50 percent stops the save between the two
  // entries.
  io.OnProgress = [&](void*, int per) {
    if (per == 50) io.AbortFlag = true;
  };
  auto& p = io.IOParams();
  p.ICO_SIZES[0] = TIOICOSize{32, 32};
  p.ICO_SIZES[1] = TIOICOSize{16, 16};
  // This empty size ends the list after two entries.
  p.ICO_SIZES[2] = TIOICOSize{};
  TMemoryStream out;
  io.SaveToStream(out, ioICO);
  EXPECT_TRUE(io.AbortFlag);
  // Offset 14 is the first entry's data size, which stays 0 when the save stops early.
  EXPECT_EQ(Get32(out.Bytes(), 6 + 8), 0u) << "the directory stays unwritten";
}

}  // namespace
}  // namespace pravik::codectest
