// GIF reader and writer: the block walk, colour tables, graphic control
// extensions, transparency, interlace, the composition of animation frames,
// the writer's palette and transparency, and bad files failing cleanly.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/gif/gif_lzw.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/formats.h"
#include "imageio/imageio.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"
#include "unit/codecs/codec_test_util.h"

namespace pravik {
namespace {

using codectest::Bytes;
using codectest::Put16;

// Test colours. Palette4 orders them black, red, green, blue, so index 1 is red, index 2 green and
// index 3 blue.
constexpr TRGB kBlack{0, 0, 0}, kWhite{255, 255, 255};
constexpr TRGB kRed = CreateRGB(255, 0, 0), kGreen = CreateRGB(0, 255, 0), kBlue = CreateRGB(0, 0, 255);
constexpr TRGB kGrey = CreateRGB(128, 128, 128);

// ---- a GIF file built block by block ------------------------------------------------------------

struct Frame {
  // Placement and size of the frame on the logical screen, in pixels.
  int left = 0, top = 0, width = 1, height = 1;
  // One palette index byte per pixel, width * height of them.
  Bytes pixels;             // index bytes, rows in order
  std::vector<TRGB> local;  // local colour table (none when empty)
  bool interlaced = false;
  // Passed to GIFLZWCompress as the LZW minimum code size. It must cover every index used.
  int bits = 2;             // minimum code size handed to the encoder
  bool control = false;     // graphic control extension before the image
  // Put into bits 2-4 of the control extension's packed byte. Values are not checked, so 5 can be
  // written.
  int disposal = 0;
  bool transparent = false;
  // Written in the control extension whether or not transparent is set. The reader should honour
  // it only when the flag is on.
  int transparentIndex = 0;
  int delay = 0;
  // When not empty, these bytes replace the encoder's output, so they must start with the minimum
  // code size byte followed by length-prefixed sub-blocks and a zero. This allows corrupt or
  // hand-made code streams.
  Bytes data;  // raw image-data block instead of encoding pixels
  // Each text becomes its own comment extension, written before this frame's control extension.
  std::vector<std::string> commentsBefore;
};

struct GifLayout {
  // Written as the first six bytes, unchecked.
  std::string version = "GIF89a";
  int width = 1, height = 1;  // logical screen
  std::vector<TRGB> global;   // global colour table (none when empty)
  // The background colour index stored in the logical screen descriptor.
  int background = 0;
  int ratio = 0;
  std::vector<Frame> frames;
  std::vector<std::string> commentsAfter;
  // When false the file ends without the 0x3B trailer. This is used to make truncated files.
  bool trailer = true;
};

// Three bytes per entry in r, g, b order; nothing is padded.
void PutTable(Bytes& b, const std::vector<TRGB>& table) {
  for (const TRGB& c : table) b.insert(b.end(), {c.r, c.g, c.b});
}

// Size code of a table (its length must be a power of two from 2 to 256).
int SizeCode(const std::vector<TRGB>& t) {
  // Finds the smallest code with 2 << code >= size. A 4-entry table gives 1 (2 << 1 = 4), a
  // 2-entry table 0 and 256 entries 7. A length that is not a power of two writes fewer entries
  // than the header claims.
  int code = 0;
  while ((2u << code) < t.size()) ++code;
  return code;
}

void PutComment(Bytes& b, const std::string& text) {
  // 0x21 0xFE opens a comment extension. The text follows in sub-blocks of at most 255 bytes, each
  // led by its length, and a zero ends it. Empty text yields only the opener and the zero; 300
  // characters yield sub-blocks of 255 and 45.
  b.insert(b.end(), {0x21, 0xFE});
  for (std::size_t at = 0; at < text.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, text.size() - at);
    b.push_back(std::uint8_t(n));
    b.insert(b.end(), text.begin() + at, text.begin() + at + n);
  }
  b.push_back(0);
}

Bytes BuildGif(const GifLayout& s) {
  Bytes b(s.version.begin(), s.version.end());
  Put16(b, s.width);
  Put16(b, s.height);
  // 0x80 flags a global table, 0x70 sets the colour-resolution field to 7, and the low three bits
  // give its size code. Palette4 gives 0xF1; no table gives 0.
  b.push_back(std::uint8_t(s.global.empty() ? 0 : 0x80 | 0x70 | SizeCode(s.global)));
  b.push_back(std::uint8_t(s.background));
  b.push_back(std::uint8_t(s.ratio));
  PutTable(b, s.global);
  for (const Frame& f : s.frames) {
    for (const std::string& c : f.commentsBefore) PutComment(b, c);
    if (f.control) {
      // Control extension: opener, label, block size 4, then a packed byte with transparency in
      // bit 0 and disposal shifted into bits 2-4, the little-endian delay, the transparent index
      // and a zero terminator. For example, transparent with disposal 5 packs to 0x15.
      b.insert(b.end(), {0x21, 0xF9, 0x04, std::uint8_t((f.transparent ? 1 : 0) | (f.disposal << 2))});
      Put16(b, f.delay);
      b.insert(b.end(), {std::uint8_t(f.transparentIndex), 0x00});
    }
    // 0x2C is the image descriptor's separator; the position and size follow as little-endian
    // 16-bit values.
    b.push_back(0x2C);
    Put16(b, f.left);
    Put16(b, f.top);
    Put16(b, f.width);
    Put16(b, f.height);
    // 0x80 flags a local table with its size code, and 0x40 marks the rows as interlaced.
    b.push_back(std::uint8_t((f.local.empty() ? 0 : 0x80 | SizeCode(f.local)) | (f.interlaced ? 0x40 : 0)));
    PutTable(b, f.local);
    if (!f.data.empty()) {
      b.insert(b.end(), f.data.begin(), f.data.end());
    } else {
      TMemoryStream m;
      // The encoder takes height before width and writes the minimum code size byte and the
      // sub-blocks itself.
      GIFLZWCompress(m, f.height, f.width, f.interlaced, f.pixels.data(), f.bits);
      b.insert(b.end(), m.Bytes().begin(), m.Bytes().end());
    }
  }
  for (const std::string& c : s.commentsAfter) PutComment(b, c);
  if (s.trailer) b.push_back(0x3B);
  return b;
}

// One image of w x h on a screen of its size with a global table.
GifLayout Single(int w, int h, Bytes pixels, std::vector<TRGB> global) {
  GifLayout s;
  s.width = w;
  s.height = h;
  s.global = std::move(global);
  Frame f;
  f.width = w;
  f.height = h;
  f.pixels = std::move(pixels);
  // The minimum code size is kept at 2 or more. A 4-entry table gives max(2, 2) = 2 and a
  // 256-entry table gives 8; without a table SizeCode returns 0, so 2.
  f.bits = std::max(2, SizeCode(s.global) + 1);
  s.frames.push_back(f);
  return s;
}

// ---- helpers ----------------------------------------------------------------------------------

struct Loaded {
  std::unique_ptr<TImageIO> io = std::make_unique<TImageIO>();
  TIEBitmap& Image() { return io->IEBitmap(); }
  TIOParamsVals& Params() { return io->IOParams(); }
  // The loader reports failure through AbortFlag and gives its text in AbortReason.
  bool Failed() const { return io->AbortFlag; }
};

// index picks the frame to return; for animations the reader composes up to it. native asks for
// palette pixel formats instead of the usual conversion.
Loaded Load(const Bytes& file, int index = 0, bool native = false) {
  Loaded l;
  l.Params().GIF_IMAGEINDEX = index;
  l.io->SetNativePixelFormat(native);
  TMemoryStream s(file);
  l.io->LoadFromStreamGIF(s);
  return l;
}

TRGB Pixel(TIEBitmap& b, int x, int y) { return b.GetPixels(x, y); }
// A bitmap without an alpha channel counts as fully opaque, so the tests can compare alpha on
// every image.
int Alpha(TIEBitmap& b, int x, int y) { return b.GetHasAlphaChannel() ? b.GetAlpha(x, y) : 255; }

std::vector<TRGB> Palette4() { return {kBlack, kRed, kGreen, kBlue}; }

// ---- reading ---------------------------------------------------------------------------------------

TEST(GifRead, SingleImageWithGlobalTable) {
  GifLayout s = Single(3, 2, {0, 1, 2, 3, 2, 1}, Palette4());
  // Both bytes are passed through: the ratio raw, and the background as the colour of global entry
  // 2, which is green.
  s.ratio = 49;
  s.background = 2;
  Loaded l = Load(BuildGif(s));
  ASSERT_FALSE(l.Failed()) << l.io->AbortReason;
  TIEBitmap& b = l.Image();
  ASSERT_EQ(b.GetPixelFormat(), ie24RGB);
  EXPECT_EQ(b.GetWidth(), 3);
  EXPECT_EQ(b.GetHeight(), 2);
  EXPECT_EQ(Pixel(b, 0, 0), kBlack);
  EXPECT_EQ(Pixel(b, 1, 0), kRed);
  EXPECT_EQ(Pixel(b, 2, 0), kGreen);
  EXPECT_EQ(Pixel(b, 0, 1), kBlue);
  EXPECT_FALSE(b.GetHasAlphaChannel());
  const TIOParamsVals& p = l.Params();
  EXPECT_EQ(p.FILETYPE, ioGIF);
  EXPECT_EQ(p.GIF_VERSION, "GIF89a");
  EXPECT_EQ(p.GIF_RATIO, 49);
  EXPECT_EQ(p.GIF_BACKGROUND, kGreen);
  EXPECT_EQ(p.GIF_IMAGECOUNT, 1);
  EXPECT_EQ(p.IMAGECOUNT(), 1);
  // The depth follows the table size: 4 entries give 2 bits.
  EXPECT_EQ(p.BITSPERSAMPLE, 2);
  EXPECT_EQ(p.SAMPLESPERPIXEL, 1);
  EXPECT_EQ(p.COLORMAPCOUNT, 4);
  ASSERT_EQ(p.COLORMAP.size(), 4u);
  EXPECT_EQ(p.COLORMAP[1], kRed);
  // GIF stores no resolution, so the default DPI is expected.
  EXPECT_EQ(p.DPIX(), gDefaultDPIX);
}

TEST(GifRead, LocalTableWinsAndBackgroundNeedsAGlobalTable) {
  GifLayout s = Single(2, 1, {0, 1}, {});
  s.frames[0].local = {kBlue, kGreen};
  Loaded l;
  l.Params().GIF_BACKGROUND = kRed;  // left from an earlier file
  TMemoryStream m(BuildGif(s));
  l.io->LoadFromStreamGIF(m);
  ASSERT_FALSE(l.Failed());
  EXPECT_EQ(Pixel(l.Image(), 0, 0), kBlue);
  EXPECT_EQ(Pixel(l.Image(), 1, 0), kGreen);
  // Without a global table the background index has nothing to name, so the value left from an
  // earlier file stays.
  EXPECT_EQ(l.Params().GIF_BACKGROUND, kRed);
  // A 2-entry local table means a depth of 1 bit.
  EXPECT_EQ(l.Params().BITSPERSAMPLE, 1);

  // Global and local: the local one is used.
  s.global = Palette4();
  s.frames[0].local = {kWhite, kGrey};
  Loaded g = Load(BuildGif(s));
  EXPECT_EQ(Pixel(g.Image(), 0, 0), kWhite);
  EXPECT_EQ(Pixel(g.Image(), 1, 0), kGrey);
}

TEST(GifRead, WithoutAnyColourTableIndexesShowAsGrey) {
  Loaded l = Load(BuildGif(Single(2, 1, {0, 3}, {})));
  ASSERT_FALSE(l.Failed());
  EXPECT_EQ(Pixel(l.Image(), 0, 0), kBlack);
  // With no table at all, an index n is shown as grey n, n, n; index 3 becomes 3, 3, 3.
  EXPECT_EQ(Pixel(l.Image(), 1, 0), CreateRGB(3, 3, 3));
}

TEST(GifRead, PixelFormats) {
  // Black and white -> ie1g (the ninth pixel of a row kept); other two
  // colours -> ie24RGB; ie8p when native formats are asked for.
  const Bytes px = {1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0};
  Loaded bw = Load(BuildGif(Single(9, 2, px, {kBlack, kWhite})));
  ASSERT_EQ(bw.Image().GetPixelFormat(), ie1g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(Pixel(bw.Image(), x, y), px[std::size_t(y) * 9 + x] ? kWhite : kBlack) << x << "," << y;

  // The same two colours in reverse order (index 0 white) do not match the black-then-white
  // layout, so this falls back to ie24RGB.
  Loaded two = Load(BuildGif(Single(9, 2, px, {kWhite, kBlack})));
  ASSERT_EQ(two.Image().GetPixelFormat(), ie24RGB);
  // Pixel (8, 0) has index 1, which is black in this table. It lies in a second byte of a 1-bit
  // row.
  EXPECT_EQ(Pixel(two.Image(), 8, 0), kBlack);

  // In native mode the index byte and the file's palette are kept as they are.
  Loaded native = Load(BuildGif(Single(3, 1, {3, 2, 1}, Palette4())), 0, true);
  ASSERT_EQ(native.Image().GetPixelFormat(), ie8p);
  EXPECT_EQ(native.Image().GetScanLine(0)[0], 3);
  EXPECT_EQ(native.Image().GetPalette(3), kBlue);
  EXPECT_EQ(native.Image().PaletteColorCount, 4);
}

TEST(GifRead, InterlacedImage) {
  Bytes px;
  // Row y is all index y % 4. Interlaced storage writes the rows in pass order (0, 8, then 4, then
  // 2, 6, 10, then the odd rows), so the reader must put each one back at its place.
  for (int y = 0; y < 11; ++y) px.insert(px.end(), 5, std::uint8_t(y % 4));
  GifLayout s = Single(5, 11, px, Palette4());
  s.frames[0].interlaced = true;
  Loaded l = Load(BuildGif(s));
  ASSERT_FALSE(l.Failed());
  EXPECT_TRUE(l.Params().GIF_INTERLACED);
  const TRGB rows[4] = {kBlack, kRed, kGreen, kBlue};
  for (int y = 0; y < 11; ++y) EXPECT_EQ(Pixel(l.Image(), 4, y), rows[y % 4]) << y;
}

TEST(GifRead, TransparentIndexBecomesTheAlphaChannel) {
  GifLayout s = Single(3, 1, {0, 2, 2}, Palette4());
  Frame& f = s.frames[0];
  f.control = true;
  f.transparent = true;
  f.transparentIndex = 2;
  f.delay = 0x1234;
  f.disposal = 5;  // values past the named ones pass through
  Loaded l = Load(BuildGif(s));
  ASSERT_FALSE(l.Failed());
  EXPECT_EQ(Alpha(l.Image(), 0, 0), 255);
  // Indexes 2 match the transparent index and get alpha 0; index 0 stays opaque.
  EXPECT_EQ(Alpha(l.Image(), 1, 0), 0);
  EXPECT_EQ(Alpha(l.Image(), 2, 0), 0);
  const TIOParamsVals& p = l.Params();
  EXPECT_TRUE(p.GIF_TRANSPARENT);
  EXPECT_EQ(p.GIF_TRANSPCOLOR, kGreen);
  EXPECT_EQ(p.GIF_DELAYTIME, 0x1234);
  EXPECT_EQ(int(p.GIF_ACTION), 5);

  // A transparent index no pixel uses: no alpha channel.
  f.transparentIndex = 3;
  Loaded opaque = Load(BuildGif(s));
  EXPECT_FALSE(opaque.Image().GetHasAlphaChannel());
  EXPECT_EQ(opaque.Params().GIF_TRANSPCOLOR, kBlue);
}

TEST(GifRead, ReaderCanLeaveTheMaskOut) {
  GifLayout s = Single(2, 1, {0, 1}, Palette4());
  s.frames[0].control = true;
  s.frames[0].transparent = true;
  TMemoryStream m(BuildGif(s));
  TIEBitmap b;
  TIOParamsVals p;
  bool abort = false;
  TProgressRec pr;
  pr.AbortFlag = &abort;
  std::unique_ptr<TIEMask> mask;
  // Starts at -1, so the check shows that the reader set the count.
  int count = -1;
  // The last argument set to true asks the reader not to build a mask. The transparent index keeps
  // its default of 0.
  ReadGIFStream(m, b, count, p, pr, false, mask, true);
  EXPECT_FALSE(abort);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(mask, nullptr);
  // Rewinds the same stream so the second read sees the whole file again.
  m.Seek(0, soBeginning);
  ReadGIFStream(m, b, count, p, pr, false, mask, false);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->GetPixel(0, 0), 0);
  // Pixel 0 has the transparent index 0 and gets mask 0; pixel 1 (index 1) is 255.
  EXPECT_EQ(mask->GetPixel(1, 0), 255);
}

TEST(GifRead, CommentsAndControlExtensionsBelongToTheirPlaces) {
  GifLayout s;
  s.width = s.height = 2;
  s.global = Palette4();
  Frame a;
  a.width = a.height = 2;
  a.pixels = {1, 1, 1, 1};
  a.control = true;
  a.transparent = true;
  a.transparentIndex = 1;
  a.delay = 7;
  // The middle text has a zero byte inside it and the last is empty. They read back as "cut" and
  // not at all.
  a.commentsBefore = {"first", std::string("cut\0here", 8), ""};
  Frame b = a;
  b.pixels = {2, 2, 2, 2};
  b.control = false;
  b.commentsBefore = {};
  s.frames = {a, b};
  // Frame b copies a but drops the control extension and the comments, and draws index 2.
  s.commentsAfter = {"last"};
  // The second image has no control extension of its own: the first one's
  // does not apply to it.
  TMemoryStream m(BuildGif(s));
  TIEBitmap bmp;
  TIOParamsVals p;
  p.GIF_IMAGEINDEX = 1;
  TProgressRec pr;
  bool abort = false;
  pr.AbortFlag = &abort;
  std::unique_ptr<TIEMask> mask;
  int count = 0;
  // Index 1 reads the second image with its own state, so the first frame's transparency and delay
  // of 7 must not leak into the record.
  ReadGIFStream(m, bmp, count, p, pr, false, mask, false);
  ASSERT_FALSE(abort);
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(p.GIF_TRANSPARENT);
  EXPECT_EQ(p.GIF_DELAYTIME, 0);
  EXPECT_EQ(mask, nullptr);
  EXPECT_EQ(bmp.GetPixels(0, 0), kGreen);
  // Comments from before the first image and after the last image are gathered in file order,
  // whatever image index was asked for.
  EXPECT_EQ(p.GIF_COMMENTS, (std::vector<std::string>{"first", "cut", "last"}));

  // Through the front, an animation's comments come once each.
  Loaded l = Load(BuildGif(s));
  EXPECT_EQ(l.Params().GIF_COMMENTS, (std::vector<std::string>{"first", "cut", "last"}));
}

TEST(GifRead, PreviewFillsTheRecordOnly) {
  GifLayout s = Single(4, 3, Bytes(12, 1), Palette4());
  // A 10-wide screen with the 4 x 3 frame placed at x = 6.
  s.width = 10;
  s.frames[0].left = 6;
  TImageIO io;
  TMemoryStream m(BuildGif(s));
  // Reads only the header information. The bitmap stays empty and WIDTH and HEIGHT are the frame's
  // 4 x 3, not the screen's.
  io.ParamsFromStream(m);
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_TRUE(io.IEBitmap().IsEmpty());
  const TIOParamsVals& p = io.IOParams();
  EXPECT_EQ(p.FILETYPE, ioGIF);
  EXPECT_EQ(p.WIDTH, 4);
  EXPECT_EQ(p.HEIGHT, 3);
  EXPECT_EQ(p.GIF_XPOS, 6);
  EXPECT_EQ(p.GIF_WINWIDTH, 10);
  EXPECT_EQ(p.BITSPERSAMPLE, 2);
}

TEST(GifRead, IndexesPastTheTableAndStrayBytesBetweenBlocks) {
  GifLayout s = Single(2, 1, {1, 3}, {kRed, kGreen});  // 1-bit table, index 3 unknown
  // A 2-entry global table makes a 1-bit depth, but the codes are written with 2 bits so that
  // index 3 can be stored. It has no entry and shows as black.
  s.frames[0].bits = 2;
  Bytes file = BuildGif(s);
  // 13 bytes of header and screen descriptor plus the 6-byte table put these two stray bytes right
  // before the image separator. The reader has to skip them.
  file.insert(file.begin() + 13 + 6, {0x00, 0x07});  // junk before the image descriptor
  Loaded l = Load(file);
  ASSERT_FALSE(l.Failed()) << l.io->AbortReason;
  EXPECT_EQ(Pixel(l.Image(), 0, 0), kGreen);
  EXPECT_EQ(Pixel(l.Image(), 1, 0), kBlack);
}

// ---- animation --------------------------------------------------------------------------------------

// A 4 x 3 screen, frame 0 covering its left half, frame 1 a pixel at (3, 2).
GifLayout Animation(int disposal0) {
  // Background index 3 (blue) is set but never drawn: the canvas outside frames is expected to
  // stay transparent.
  GifLayout s;
  s.width = 4;
  s.height = 3;
  s.global = Palette4();
  s.background = 3;
  // Frame 0 is 2 x 3 of index 1 (red) at (0, 0); its disposal is chosen by the caller.
  Frame a;
  a.width = 2;
  a.height = 3;
  a.pixels = Bytes(6, 1);
  a.control = true;
  a.disposal = disposal0;
  // Frame 1 is 1 x 1 of index 2 (green) at (3, 2), with disposal 0 and no transparency.
  Frame b;
  b.left = 3;
  b.top = 2;
  b.pixels = {2};
  b.control = true;
  s.frames = {a, b};
  return s;
}

TEST(GifAnimation, FirstFrameOnTheLogicalScreen) {
  Loaded l = Load(BuildGif(Animation(1)));
  ASSERT_FALSE(l.Failed());
  TIEBitmap& b = l.Image();
  ASSERT_EQ(b.GetWidth(), 4);
  ASSERT_EQ(b.GetHeight(), 3);
  EXPECT_EQ(l.Params().WIDTH, 4);
  EXPECT_EQ(l.Params().GIF_IMAGECOUNT, 2);
  EXPECT_EQ(l.Params().GIF_IMAGEINDEX, 0);
  EXPECT_EQ(Pixel(b, 1, 2), kRed);
  EXPECT_EQ(Alpha(b, 1, 2), 255);
  // Columns 2 and 3 are outside frame 0, so they stay transparent rather than taking the
  // background colour.
  EXPECT_EQ(Alpha(b, 2, 0), 0);  // nothing drawn there
  EXPECT_EQ(Alpha(b, 3, 2), 0);
}

TEST(GifAnimation, DisposalOfThePreviousFrame) {
  struct Case {
    int disposal;
    int alphaLeft;  // where frame 0 was, once frame 1 is drawn
  };
  // None and DontRemove keep frame 0 on the canvas. DrawBackground and RestorePrev (with nothing
  // before frame 0) clear it to transparent.
  for (const Case c : {Case{ioGIF_None, 255}, Case{ioGIF_DontRemove, 255}, Case{ioGIF_DrawBackground, 0},
                       Case{ioGIF_RestorePrev, 0}}) {
    Loaded l = Load(BuildGif(Animation(c.disposal)), 1);
    ASSERT_FALSE(l.Failed()) << c.disposal;
    TIEBitmap& b = l.Image();
    EXPECT_EQ(Alpha(b, 0, 0), c.alphaLeft) << "disposal " << c.disposal;
    if (c.alphaLeft == 255) {
      EXPECT_EQ(Pixel(b, 0, 0), kRed);
    }
    EXPECT_EQ(Pixel(b, 3, 2), kGreen);
    EXPECT_EQ(Alpha(b, 3, 2), 255);
    EXPECT_EQ(l.Params().GIF_IMAGEINDEX, 1);
    // After composing, the record describes the canvas: placed at 0 and marked draw-background.
    // Frame 1's own values would be disposal 0 and left 3.
    EXPECT_EQ(l.Params().GIF_ACTION, ioGIF_DrawBackground);
    EXPECT_EQ(l.Params().GIF_XPOS, 0);
  }
}

TEST(GifAnimation, RestorePreviousBringsBackWhatWasUnder) {
  GifLayout s = Animation(ioGIF_None);
  // Frame 2 is 1 x 3 of blue over column 0. Frame 3 is a green pixel at (2, 0) with no control
  // extension.
  Frame c;  // frame 2 over frame 0's column 0, disposed by "restore previous"
  c.width = 1;
  c.height = 3;
  c.pixels = Bytes(3, 3);
  c.control = true;
  c.disposal = ioGIF_RestorePrev;
  Frame d;
  d.left = 2;
  d.pixels = {2};
  s.frames.push_back(c);
  s.frames.push_back(d);
  // Index 2 shows column 0 blue. After frame 2's restore, index 3 shows frame 0's red under it
  // again, along with frame 3's green.
  Loaded two = Load(BuildGif(s), 2);
  EXPECT_EQ(Pixel(two.Image(), 0, 1), kBlue);
  Loaded three = Load(BuildGif(s), 3);
  EXPECT_EQ(Pixel(three.Image(), 0, 1), kRed);
  EXPECT_EQ(Pixel(three.Image(), 2, 0), kGreen);
}

TEST(GifAnimation, TransparentFramePixelsLeaveTheCanvas) {
  GifLayout s = Animation(ioGIF_None);
  // Frame 1 covers the same 2 x 3 area with green and index 0 alternating, and index 0 is made
  // transparent.
  s.frames[1] = s.frames[0];
  s.frames[1].pixels = {2, 0, 2, 0, 2, 0};
  s.frames[1].transparent = true;
  s.frames[1].transparentIndex = 0;
  Loaded l = Load(BuildGif(s), 1);
  EXPECT_EQ(Pixel(l.Image(), 0, 0), kGreen);
  // A transparent pixel of frame 1 leaves frame 0's red and its full opacity in place.
  EXPECT_EQ(Pixel(l.Image(), 1, 0), kRed);
  EXPECT_EQ(Alpha(l.Image(), 1, 0), 255);
}

TEST(GifAnimation, IndexPastTheLastImageComposesAll) {
  // An index past the last frame composes every frame, and the record keeps the index asked for.
  Loaded l = Load(BuildGif(Animation(ioGIF_None)), 99);
  ASSERT_FALSE(l.Failed());
  EXPECT_EQ(Pixel(l.Image(), 0, 0), kRed);
  EXPECT_EQ(Pixel(l.Image(), 3, 2), kGreen);
  EXPECT_EQ(l.Params().GIF_IMAGEINDEX, 99);
}

TEST(GifAnimation, FramesOutsideOrLargerThanTheScreen) {
  GifLayout s = Animation(ioGIF_None);
  // x = 60000 puts the frame far past the 4-wide screen; it is clipped away without failing.
  s.frames[1].left = 60000;  // entirely off the screen: clipped away
  Loaded off = Load(BuildGif(s), 1);
  ASSERT_FALSE(off.Failed()) << off.io->AbortReason;
  EXPECT_EQ(off.Image().GetWidth(), 4);

  s.frames[1] = Frame{};
  // A 6 x 1 frame at (0, 0) on a 4-wide screen makes the canvas 6 wide. The new columns in row 1
  // stay transparent, and frame 0's red at (0, 1) remains.
  s.frames[1].width = 6;  // wider than the screen: the canvas grows
  s.frames[1].height = 1;
  s.frames[1].pixels = Bytes(6, 2);
  Loaded wide = Load(BuildGif(s), 1);
  ASSERT_FALSE(wide.Failed());
  EXPECT_EQ(wide.Image().GetWidth(), 6);
  EXPECT_EQ(Pixel(wide.Image(), 5, 0), kGreen);
  EXPECT_EQ(Alpha(wide.Image(), 5, 1), 0);
  EXPECT_EQ(Pixel(wide.Image(), 0, 1), kRed);
}

TEST(GifAnimation, OpaqueCompositionHasNoAlphaChannel) {
  GifLayout s = Animation(ioGIF_None);
  // Frame 0 now covers the whole 4 x 3 screen, so no pixel is left transparent.
  s.frames[0].width = 4;
  s.frames[0].pixels = Bytes(12, 1);
  Loaded l = Load(BuildGif(s), 1);
  ASSERT_FALSE(l.Failed());
  EXPECT_FALSE(l.Image().GetHasAlphaChannel());
}

// ---- bad files ----------------------------------------------------------------------------------------

TEST(GifRead, BadFilesFailCleanly) {
  // A valid 4 x 4 file whose bytes are cut for the truncation cases below.
  const Bytes good = BuildGif(Single(4, 4, Bytes(16, 2), Palette4()));
  GifLayout zero = Single(1, 1, {0}, Palette4());
  zero.frames[0].width = 0;
  GifLayout corrupt = Single(3, 1, {}, Palette4());
  corrupt.frames[0].data = {2, 2, 0xCC, 0x01, 0};  // clear, 1, then code 7: past the table
  GifLayout badSize = Single(3, 1, {}, Palette4());
  // Minimum code size 12 with one data byte; the reader must refuse it.
  badSize.frames[0].data = {12, 1, 0xFF, 0};
  GifLayout bomb = Single(1, 1, {0}, Palette4());
  // A 65535 x 65535 frame claimed with a tiny code stream. The reader has to fail instead of
  // decoding a huge image from a few bytes.
  bomb.frames[0].width = bomb.frames[0].height = 0xFFFF;
  bomb.frames[0].data = {2, 2, 0x44, 0x01, 0};  // clear, 0, end
  GifLayout screenBomb = Animation(ioGIF_None);
  // A 65535 x 65535 screen around the two small animation frames. Composition would need a canvas
  // of that size, and the reader is expected to refuse it.
  screenBomb.width = screenBomb.height = 0xFFFF;

  struct Case {
    const char* what;
    Bytes file;
  };
  // Cuts: 10 bytes ends inside the screen descriptor, 20 bytes inside the 12-byte global table,
  // and 13 + 12 bytes stops after the table with no image or trailer.
  const std::vector<Case> cases = {
      {"not a GIF", Bytes{'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}},
      {"header cut", Bytes(good.begin(), good.begin() + 10)},
      {"global table cut", Bytes(good.begin(), good.begin() + 20)},
      {"no image", Bytes(good.begin(), good.begin() + 13 + 12)},
      {"zero width", BuildGif(zero)},
      {"corrupt code stream", BuildGif(corrupt)},
      {"minimum code size 12", BuildGif(badSize)},
      {"65535 x 65535 from a few bytes", BuildGif(bomb)},
      {"65535 x 65535 logical screen for two tiny frames", BuildGif(screenBomb)},
  };
  // Every case must fail and give a reason.
  for (const Case& c : cases) {
    Loaded l = Load(c.file);
    EXPECT_TRUE(l.Failed()) << c.what;
    EXPECT_FALSE(l.io->AbortReason.empty()) << c.what;
  }
}

// A fixed-seed linear congruential sequence whose top two bits give indexes 0-3. The noise
// compresses poorly, so cutting the file in half cuts through the image data.
Bytes Noise(std::size_t n) {
  Bytes px(n);
  std::uint32_t seed = 1;
  for (auto& v : px) v = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 30);
  return px;
}

// True when s starts with head and ends with tail, with no overlap. The row number between them
// depends on where the cut falls.
bool StartsEnds(const std::string& s, const std::string& head, const std::string& tail) {
  return s.rfind(head, 0) == 0 && s.size() >= head.size() + tail.size() &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(GifRead, TruncatedDataLoadsWhatIsThereWithAWarning) {
  const Bytes px = Noise(40 * 40);
  Bytes file = BuildGif(Single(40, 40, px, Palette4()));
  // Halving the file leaves part of the code stream and drops the trailer.
  file.resize(file.size() / 2);
  Loaded l = Load(file);
  ASSERT_FALSE(l.Failed()) << l.io->AbortReason;
  EXPECT_TRUE(StartsEnds(l.io->Warning, "truncated GIF image data, rows ", "-40 missing")) << l.io->Warning;
  ASSERT_EQ(l.Image().GetWidth(), 40);
  EXPECT_EQ(Pixel(l.Image(), 1, 0), Palette4()[px[1]]);
  // Rows never decoded keep index 0, which is black in Palette4.
  EXPECT_EQ(Pixel(l.Image(), 39, 39), kBlack);  // not reached: index 0

  // Interlaced: what arrived is spread over every pass, so no rows are named.
  GifLayout interlaced = Single(40, 40, px, Palette4());
  interlaced.frames[0].interlaced = true;
  file = BuildGif(interlaced);
  file.resize(file.size() / 2);
  Loaded i = Load(file);
  ASSERT_FALSE(i.Failed()) << i.io->AbortReason;
  EXPECT_EQ(i.io->Warning, "truncated GIF image data");
  EXPECT_EQ(Pixel(i.Image(), 1, 0), Palette4()[px[1]]);

  // The second frame of an animation cut short: drawn as far as it goes.
  GifLayout anim = Single(40, 40, Bytes(40 * 40, 1), Palette4());
  anim.trailer = false;
  // The size of a file holding only the first frame and no trailer, measured before the second
  // frame is added.
  const std::size_t firstFrameEnd = BuildGif(anim).size();
  Frame second = anim.frames[0];
  second.pixels = px;
  anim.frames.push_back(second);
  file = BuildGif(anim);
  // Cuts halfway into the second frame's bytes, leaving the first frame whole.
  file.resize(firstFrameEnd + (file.size() - firstFrameEnd) / 2);
  Loaded a = Load(file, 1);
  ASSERT_FALSE(a.Failed()) << a.io->AbortReason;
  EXPECT_TRUE(StartsEnds(a.io->Warning, "truncated GIF image data, rows ", "-40 missing")) << a.io->Warning;
  EXPECT_EQ(Pixel(a.Image(), 1, 0), Palette4()[px[1]]);

  // A missing end code and trailer is not a fault when every pixel is there.
  GifLayout s = Single(4, 1, {}, Palette4());
  // With minimum code size 2 these five bytes give every index of the 4 x 1 image.
  s.frames[0].data = {2, 2, 0x8C, 0x06, 0};  // clear, 1, 2, 3, 0 and no end code
  s.trailer = false;
  Loaded whole = Load(BuildGif(s));
  EXPECT_FALSE(whole.Failed()) << whole.io->AbortReason;
}

TEST(GifRead, ImageCapApplies) {
  const std::int64_t saved = iegMaxDecodedBytes;
  // 40 x 40 needs 1600 index bytes, more than the cap of 1000. The cap is restored right after the
  // load so later tests run with the usual limit.
  iegMaxDecodedBytes = 1000;
  Bytes px(40 * 40, 1);
  Loaded l = Load(BuildGif(Single(40, 40, px, Palette4())));
  iegMaxDecodedBytes = saved;
  EXPECT_TRUE(l.Failed());
}

// ---- writing -------------------------------------------------------------------------------------------

struct Saved {
  Bytes file;
  bool failed = false;
  std::string reason;
};

// Copies the written bytes and the abort state, so each save can be checked alone.
Saved Save(TImageIO& io) {
  TMemoryStream m;
  io.SaveToStream(m, ioGIF);
  return {m.Bytes(), io.AbortFlag, io.AbortReason};
}

// px is read row by row: entry y * w + x.
void Allocate24(TIEBitmap& b, int w, int h, const std::vector<TRGB>& px) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixels_ie24RGB(x, y, px[std::size_t(y) * w + x]);
}

// The block after the global table: 0x21 0xF9 0x04 packed delay(2) index 0.
std::size_t ControlAt(const Bytes& f) { return 13 + 3 * (std::size_t(2) << (f[10] & 7)); }

TEST(GifWrite, ConverterSettingsWithAnAlphaChannel) {
  TImageIO io;
  const std::vector<TRGB> px = {kRed, kGreen, kBlue, kBlack, kWhite, kGrey};
  Allocate24(io.IEBitmap(), 3, 2, px);
  // Pixel (1, 0) gets alpha 0.
  io.IEBitmap().SetAlpha(1, 0, 0);
  io.IEBitmap().SetAlpha(2, 1, 100);   // below half: transparent
  io.IEBitmap().SetAlpha(0, 1, 200);   // above half: opaque
  TIOParamsVals& p = io.IOParams();
  p.BITSPERSAMPLE = 8;
  p.GIF_TRANSPARENT = true;
  p.GIF_INTERLACED = true;
  const Saved s = Save(io);
  ASSERT_FALSE(s.failed) << s.reason;
  const Bytes& f = s.file;
  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF89a");
  // 0xF7 means a global table, colour resolution 7 and a 256-entry table, from the 8-bit depth.
  EXPECT_EQ(f[10], 0xF7);
  const std::size_t c = ControlAt(f);
  ASSERT_EQ(f[c], 0x21);
  ASSERT_EQ(f[c + 1], 0xF9);
  EXPECT_EQ(f[c + 3] & 1, 1);
  EXPECT_EQ(f[c + 6], 255);  // the transparent slot
  EXPECT_EQ(f[c + 8], 0x2C);
  EXPECT_EQ(f[c + 17] & 0x40, 0x40);  // interlaced
  EXPECT_EQ(f[c + 18], 8);            // minimum code size

  Loaded back = Load(f);
  ASSERT_FALSE(back.Failed());
  TIEBitmap& b = back.Image();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const bool clear = (x == 1 && y == 0) || (x == 2 && y == 1);
      EXPECT_EQ(Alpha(b, x, y), clear ? 0 : 255) << x << "," << y;
      if (!clear) {
        EXPECT_EQ(Pixel(b, x, y), px[std::size_t(y) * 3 + x]) << x << "," << y;
      }
    }
}

TEST(GifWrite, ConverterSettingsWithoutAlphaKeepEveryPixelVisible) {
  // The record says transparent, its colour black (as after start-up): a
  // true-colour image without alpha must not lose its black pixels.
  TImageIO io;
  Allocate24(io.IEBitmap(), 2, 2, {kBlack, kWhite, kRed, kBlack});
  TIOParamsVals& p = io.IOParams();
  p.BITSPERSAMPLE = 8;
  p.GIF_TRANSPARENT = true;
  p.GIF_TRANSPCOLOR = kBlack;
  p.GIF_INTERLACED = true;
  const Saved s = Save(io);
  ASSERT_FALSE(s.failed);
  // Bit 0 of the control extension's packed byte is clear: no transparency is written when there
  // is no alpha.
  EXPECT_EQ(s.file[ControlAt(s.file) + 3] & 1, 0);
  Loaded back = Load(s.file);
  EXPECT_FALSE(back.Image().GetHasAlphaChannel());
  EXPECT_EQ(Pixel(back.Image(), 0, 0), kBlack);
  EXPECT_EQ(Pixel(back.Image(), 0, 1), kRed);
}

TEST(GifWrite, PaletteImageWithAColourKey) {
  TImageIO io;
  TIEBitmap& b = io.IEBitmap();
  b.Allocate(3, 1, ie8p);
  b.SetPalette(0, kRed);
  b.SetPalette(1, kGreen);
  b.SetPalette(2, kBlue);
  b.GetScanLine(0)[0] = 0;
  b.GetScanLine(0)[1] = 1;
  b.GetScanLine(0)[2] = 2;
  io.IOParams().BITSPERSAMPLE = 2;
  io.IOParams().GIF_TRANSPARENT = true;
  io.IOParams().GIF_TRANSPCOLOR = CreateRGB(0, 250, 10);  // nearest entry: green
  const Saved s = Save(io);
  ASSERT_FALSE(s.failed);
  EXPECT_EQ(s.file[ControlAt(s.file) + 3] & 1, 1);
  // The transparent index written is 1, the green entry.
  EXPECT_EQ(s.file[ControlAt(s.file) + 6], 1);
  Loaded back = Load(s.file);
  EXPECT_EQ(Alpha(back.Image(), 1, 0), 0);
  EXPECT_EQ(Alpha(back.Image(), 2, 0), 255);
  EXPECT_EQ(Pixel(back.Image(), 2, 0), kBlue);
}

TEST(GifWrite, DepthsAndPixelFormats) {
  struct Case {
    const char* what;
    TIEPixelFormat format;
    int bits;
    // The expected table size code follows the depth: 1 bit gives code 0, 2 bits code 1, 4 bits
    // code 3 and 8 bits code 7.
    int tableCode;  // bits 0-2 of the header's packed byte
  };
  for (const Case c : {Case{"black and white, 1 bit", ie1g, 1, 0}, Case{"black and white, 8 bits", ie1g, 8, 7},
                       Case{"grey", ie8g, 8, 7}, Case{"48-bit colour", ie48RGB, 4, 3},
                       Case{"colour", ie24RGB, 2, 1}}) {
    TImageIO io;
    TIEBitmap& b = io.IEBitmap();
    b.Allocate(9, 2, c.format);
    // Everything black first, then every even column of row 1 white. Nine columns run past one
    // byte in the 1-bit case.
    b.Fill(0);
    for (int x = 0; x < 9; x += 2) {
      if (c.format == ie1g) b.SetPixels_ie1g(x, 1, true);
      else if (c.format == ie8g) b.SetPixels_ie8(x, 1, 255);
      else if (c.format == ie48RGB) b.SetPixels_ie48RGB(x, 1, TRGB48{65535, 65535, 65535});
      else b.SetPixels_ie24RGB(x, 1, kWhite);
    }
    io.IOParams().BITSPERSAMPLE = c.bits;
    const Saved s = Save(io);
    ASSERT_FALSE(s.failed) << c.what;
    EXPECT_EQ(s.file[10] & 7, c.tableCode) << c.what;
    Loaded back = Load(s.file);
    ASSERT_FALSE(back.Failed()) << c.what;
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(Pixel(back.Image(), x, 0), kBlack) << c.what << " " << x;
      EXPECT_EQ(Pixel(back.Image(), x, 1), x % 2 == 0 ? kWhite : kBlack) << c.what << " " << x;
    }
  }
}

TEST(GifWrite, OneBitKeepsTwoColoursAndMakesRoomForTransparency) {
  TImageIO io;
  Allocate24(io.IEBitmap(), 3, 1, {kRed, kBlue, kRed});
  io.IOParams().BITSPERSAMPLE = 1;
  Saved s = Save(io);
  ASSERT_FALSE(s.failed);
  EXPECT_EQ(s.file[10] & 7, 0);
  Loaded back = Load(s.file);
  EXPECT_EQ(Pixel(back.Image(), 0, 0), kRed);
  EXPECT_EQ(Pixel(back.Image(), 1, 0), kBlue);

  io.IEBitmap().SetAlpha(2, 0, 0);
  s = Save(io);
  ASSERT_FALSE(s.failed);
  // The writer sets the record's transparency flag itself when the image has alpha.
  EXPECT_EQ(s.file[10] & 7, 1);  // two colours and the transparent slot need 2 bits
  back = Load(s.file);
  EXPECT_EQ(Pixel(back.Image(), 1, 0), kBlue);
  EXPECT_EQ(Alpha(back.Image(), 2, 0), 0);
  EXPECT_TRUE(io.IOParams().GIF_TRANSPARENT);

  // More than two colours at 1 bit: black and white.
  TImageIO many;
  Allocate24(many.IEBitmap(), 3, 1, {kWhite, kBlack, kGrey});
  many.IOParams().BITSPERSAMPLE = 1;
  s = Save(many);
  back = Load(s.file);
  EXPECT_EQ(back.Image().GetPixelFormat(), ie1g);
}

TEST(GifWrite, PhotoIsQuantizedToTheDepth) {
  TImageIO io;
  TIEBitmap& b = io.IEBitmap();
  b.Allocate(64, 64, ie24RGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) b.SetPixels_ie24RGB(x, y, CreateRGB(std::uint8_t(x * 4), std::uint8_t(y * 4), 90));
  io.IOParams().BITSPERSAMPLE = 4;
  const Saved s = Save(io);
  ASSERT_FALSE(s.failed);
  // Code 3 means a 16-entry table.
  EXPECT_EQ(s.file[10] & 7, 3);
  Loaded back = Load(s.file);
  ASSERT_FALSE(back.Failed());
  // Sixteen colours for a smooth ramp: near, not equal.
  const TRGB c = Pixel(back.Image(), 32, 32);
  EXPECT_NEAR(c.r, 128, 40);
  EXPECT_NEAR(c.g, 128, 40);
}

TEST(GifWrite, RecordFieldsAndComments) {
  TImageIO io;
  Allocate24(io.IEBitmap(), 2, 1, {kRed, kBlue});
  TIOParamsVals& p = io.IOParams();
  p.GIF_XPOS = 5;
  p.GIF_YPOS = 0x10002;  // beyond the field: kept at 65535, not wrapped
  p.GIF_DELAYTIME = 300;
  p.GIF_ACTION = ioGIF_RestorePrev;
  p.GIF_BACKGROUND = kBlue;
  p.GIF_VERSION = "GIF87a";  // the file has 89a blocks
  p.GIF_COMMENTS = {"hello", "", std::string(300, 'x')};
  const Saved s = Save(io);
  ASSERT_FALSE(s.failed);
  const Bytes& f = s.file;
  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF89a");
  // The logical screen holds the image where it is placed.
  EXPECT_EQ(f[6] | (f[7] << 8), 7);
  // The placed height 65535 + 1 does not fit 16 bits, so the screen height stays at 65535.
  EXPECT_EQ(f[8] | (f[9] << 8), 65535);
  Loaded back = Load(f);
  ASSERT_FALSE(back.Failed());
  const TIOParamsVals& q = back.Params();
  EXPECT_EQ(q.GIF_XPOS, 5);
  EXPECT_EQ(q.GIF_YPOS, 65535);
  EXPECT_EQ(q.GIF_DELAYTIME, 300);
  EXPECT_EQ(q.GIF_ACTION, ioGIF_RestorePrev);
  EXPECT_EQ(q.GIF_BACKGROUND, kBlue);
  // The 300-character text comes back as two entries of 255 and 45, and the empty text is not
  // kept.
  EXPECT_EQ(q.GIF_COMMENTS, (std::vector<std::string>{"hello", std::string(255, 'x'), std::string(45, 'x')}));

  // No text: no comment extension (an empty one trips giflib), the image
  // data's terminator and the trailer end the file.
  p.GIF_COMMENTS = {""};
  const Saved e = Save(io);
  // Starts at the first sub-block length.
  std::size_t at = ControlAt(e.file) + 8 + 10 + 1;  // control, descriptor, minimum code size
  while (at < e.file.size() && e.file[at] != 0) at += e.file[at] + 1u;
  // The image data's zero and the 0x3B trailer are the last two bytes, so no comment extension
  // follows.
  EXPECT_EQ(at + 2, e.file.size());
  EXPECT_EQ(e.file.back(), 0x3B);
}

TEST(GifWrite, RoundTripThroughMemoryKeepsEveryPixel) {
  // 200 colours and an alpha channel, written as the converter does.
  TImageIO io;
  TIEBitmap& b = io.IEBitmap();
  b.Allocate(50, 40, ie24RGB);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) {
      // 200 distinct colours cycle over the pixels, so with the transparent slot they still fit a
      // 256-entry table and come back exact.
      const int k = (x + y * 50) % 200;
      b.SetPixels_ie24RGB(x, y, CreateRGB(std::uint8_t(k), std::uint8_t(255 - k), std::uint8_t(k * 3)));
      // Alpha 0 wherever x * y is a multiple of 7, which includes all of row 0 and column 0.
      b.SetAlpha(x, y, (x * y) % 7 == 0 ? 0 : 255);
    }
  io.IOParams().BITSPERSAMPLE = 8;
  io.IOParams().GIF_INTERLACED = true;
  const Saved s = Save(io);
  ASSERT_FALSE(s.failed);
  Loaded back = Load(s.file);
  ASSERT_FALSE(back.Failed());
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) {
      ASSERT_EQ(Alpha(back.Image(), x, y), b.GetAlpha(x, y)) << x << "," << y;
      if (b.GetAlpha(x, y) == 255) {
        ASSERT_EQ(Pixel(back.Image(), x, y), Pixel(b, x, y)) << x << "," << y;
      }
    }
}

TEST(GifWrite, FailuresAndAborts) {
  TImageIO io;
  Allocate24(io.IEBitmap(), 4, 4, std::vector<TRGB>(16, kRed));
  // No encoder.
  io.IOParams().GIF_LZWCOMPFUNC = nullptr;
  const TGIFLZWCompFunc saved = DefGIF_LZWCOMPFUNC;
  DefGIF_LZWCOMPFUNC = nullptr;
  Saved s = Save(io);
  DefGIF_LZWCOMPFUNC = saved;
  EXPECT_TRUE(s.failed);
  io.IOParams().GIF_LZWCOMPFUNC = saved;

  // A stream that takes fewer bytes than offered.
  TMemoryStream small;
  // This stream takes only 40 bytes, so writing the file must set AbortFlag.
  small.WriteLimit = 40;
  io.SaveToStream(small, ioGIF);
  EXPECT_TRUE(io.AbortFlag);

  // Stopped at the first progress point: nothing written.
  io.OnProgress = [&io](void*, int per) {
    if (per == 30) io.AbortFlag = true;
  };
  s = Save(io);
  EXPECT_TRUE(s.failed);
  EXPECT_TRUE(s.file.empty());
}

TEST(GifHooks, ReplacedCodersAreCalled) {
  // Static, so that the captureless lambdas can update them.
  static int decodes = 0, encodes = 0;
  TImageIO io;
  Allocate24(io.IEBitmap(), 2, 2, {kRed, kGreen, kBlue, kRed});
  // Wraps the real encoder and counts its calls; the decoder hook below does the same. Their
  // parameter orders differ: interlace comes before the pixels here and after them in the decoder.
  io.IOParams().GIF_LZWCOMPFUNC = [](TStream& st, int h, int w, bool il, const std::uint8_t* src, int bits) {
    ++encodes;
    GIFLZWCompress(st, h, w, il, src, bits);
  };
  const Saved s = Save(io);
  EXPECT_EQ(encodes, 1);
  Loaded l;
  l.Params().GIF_LZWDECOMPFUNC = [](TStream& st, int h, int w, std::uint8_t* dest, bool il) {
    ++decodes;
    GIFLZWDecompress(st, h, w, dest, il);
  };
  TMemoryStream m(s.file);
  l.io->LoadFromStreamGIF(m);
  EXPECT_FALSE(l.Failed());
  // The decoder hook ran once, and its output still decodes the pixels correctly.
  EXPECT_EQ(decodes, 1);
  EXPECT_EQ(Pixel(l.Image(), 0, 1), kBlue);
}

// ---- loops and animations -------------------------------------------------------------------------

Bytes AppExtension(const std::string& id, Bytes data) {
  // 0x21 0xFF opens an application extension. Then come the identifier's length and bytes, one
  // data sub-block with its length, and a zero terminator.
  Bytes b = {0x21, 0xFF, std::uint8_t(id.size())};
  b.insert(b.end(), id.begin(), id.end());
  b.push_back(std::uint8_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  b.push_back(0);
  return b;
}

TEST(GifRead, LoopCountFromTheLoopingExtension) {
  struct Case {
    const char* Name;
    Bytes Extension;
    int Loops;
  } cases[] = {
      {"none: plays once", {}, -1},
      {"forever", AppExtension("NETSCAPE2.0", {1, 0, 0}), 0},
      {"seven", AppExtension("NETSCAPE2.0", {1, 7, 0}), 7},
      {"large", AppExtension("NETSCAPE2.0", {1, 0x34, 0x12}), 0x1234},
      {"older name", AppExtension("ANIMEXTS1.0", {1, 3, 0}), 3},
      {"another application", AppExtension("XMP DataXMP", {1, 9, 0}), -1},
      {"short sub-block", AppExtension("NETSCAPE2.0", {1, 9}), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes file = BuildGif(Single(2, 1, {1, 2}, Palette4()));
    // Inserted after the header and the 4-entry table (13 + 12 bytes), before the image.
    file.insert(file.begin() + 13 + 3 * 4, c.Extension.begin(), c.Extension.end());
    Loaded l = Load(file);
    ASSERT_FALSE(l.Failed()) << l.io->AbortReason;
    EXPECT_EQ(l.Params().GIF_LOOPCOUNT, c.Loops);
    EXPECT_EQ(Pixel(l.Image(), 1, 0), kGreen);
  }
  EXPECT_EQ(TIOParamsVals().GIF_LOOPCOUNT, 0);  // a new animation loops forever
}

struct Written {
  Bytes File;
  bool Failed = false;
};

// Frames of w x h at (x, y), one colour each, into an animation.
Written Animate(const std::vector<std::array<int, 4>>& frames, int loops, int screenW, int screenH) {
  TMemoryStream s;
  auto anim = GIFAnimationCreate(s);
  bool abort = false;
  TProgressRec p;
  p.AbortFlag = &abort;
  const TRGB colours[] = {kRed, kGreen, kBlue};
  for (std::size_t k = 0; k < frames.size(); ++k) {
    TIOParamsVals params;
    params.GIF_LOOPCOUNT = loops;
    params.GIF_WINWIDTH = screenW;
    params.GIF_WINHEIGHT = screenH;
    params.GIF_XPOS = frames[k][0];
    params.GIF_YPOS = frames[k][1];
    TIEBitmap b;
    b.Allocate(frames[k][2], frames[k][3], ie24RGB);
    b.Fill(TRGB2TColor(colours[k % 3]));
    GIFAnimationAdd(*anim, s, b, params, p);
  }
  GIFAnimationClose(*anim, s, p);
  // The file is whatever the stream holds after close, and Failed is the abort flag the calls set.
  return {s.Bytes(), abort};
}

TEST(GifAnimationWrite, ScreenLoopsAndLocalTables) {
  struct Case {
    const char* Name;
    std::vector<std::array<int, 4>> Frames;
    int Loops, ScreenW, ScreenH;
    int WantW, WantH;
  } cases[] = {
      {"frames inside the first record's screen", {{0, 0, 4, 3}, {1, 1, 2, 2}}, 0, 10, 8, 10, 8},
      {"a frame past it widens the screen", {{0, 0, 4, 3}, {5, 6, 3, 2}}, 2, 4, 3, 8, 8},
      {"no screen in the record, plays once", {{2, 1, 4, 3}}, -1, 0, 0, 6, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Written w = Animate(c.Frames, c.Loops, c.ScreenW, c.ScreenH);
    ASSERT_FALSE(w.Failed);
    EXPECT_EQ(std::string(w.File.begin(), w.File.begin() + 6), "GIF89a");
    EXPECT_EQ(codectest::Get16(w.File, 6), c.WantW);
    EXPECT_EQ(codectest::Get16(w.File, 8), c.WantH);
    // Without a global table, each frame's colours come from its own local table.
    EXPECT_EQ(w.File[10] & 0x80, 0);  // no global table
    const std::string text(w.File.begin(), w.File.end());
    EXPECT_EQ(text.find("NETSCAPE2.0") != std::string::npos, c.Loops >= 0);
    EXPECT_EQ(w.File.back(), 0x3B);
    for (std::size_t k = 0; k < c.Frames.size(); ++k) {
      Loaded l = Load(w.File, static_cast<int>(k));
      ASSERT_FALSE(l.Failed()) << l.io->AbortReason;
      EXPECT_EQ(l.Params().GIF_IMAGECOUNT, static_cast<int>(c.Frames.size()));
      EXPECT_EQ(l.Params().GIF_LOOPCOUNT, c.Loops);
      // Each frame's own colours, exact, from its local table.
      const auto& f = c.Frames[k];
      const TRGB want[] = {kRed, kGreen, kBlue};
      // The composed canvas is read at the frame's own top-left corner.
      EXPECT_EQ(Pixel(l.Image(), f[0], f[1]), want[k % 3]);
    }
  }
  EXPECT_TRUE(Animate({}, 0, 0, 0).Failed);  // no frame: no file
}

}  // namespace
}  // namespace pravik
