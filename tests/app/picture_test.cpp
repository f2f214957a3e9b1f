// The picture steps' pieces on fixtures built in code: ImageMagick's geometry,
// background colours, the EXIF orientation entry in both byte orders, the
// background merge and the premultiplied resize.
#include <gtest/gtest.h>

#include <vector>

#include "app/picture.h"
#include "image/bitmap.h"
#include "imageio/base/exif_block.h"

namespace pravik {
namespace {

TEST(Geometry, SizesAsImageMagickGivesThem) {
  struct Case {
    const char* Text;
    int W, H;  // for a 40 x 20 picture
  };
  const Case cases[] = {
      {"20", 20, 10},     {"x10", 20, 10},     {"20x20", 20, 10},  {"100x30", 60, 30}, {"30x100", 30, 15},
      {"200x200>", 40, 20}, {"20x20>", 20, 10}, {"20x20<", 40, 20}, {"80x80<", 80, 40}, {"30x30!", 30, 30},
      {"50%", 20, 10},    {"12.5%", 5, 3},     {"150%", 60, 30},   {"1x1", 1, 1},      {"x1", 2, 1},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto g = ParseGeometry(c.Text, &why);
    ASSERT_TRUE(g) << c.Text << ": " << why;
    int w = 0, h = 0;
    GeometrySize(*g, 40, 20, w, h);
    EXPECT_EQ(w, c.W) << c.Text;
    EXPECT_EQ(h, c.H) << c.Text;
  }
  for (const char* bad : {"", "x", "0x10", "10x0", "-5", "abc", "10y10", "0%", "%", "10x10>>", "1.5x2"}) {
    std::string why;
    EXPECT_FALSE(ParseGeometry(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

TEST(Background, ColourNames) {
  struct Case {
    const char* Text;
    int R, G, B;
  };
  const Case good[] = {{"white", 255, 255, 255}, {"black", 0, 0, 0}, {"#ff8000", 255, 128, 0},
                       {"#0A0b0C", 10, 11, 12},   {"1,2,3", 1, 2, 3},  {"255,0,255", 255, 0, 255}};
  for (const Case& c : good) {
    const auto rgb = ParseColour(c.Text);
    ASSERT_TRUE(rgb) << c.Text;
    EXPECT_EQ(*rgb, CreateRGB(c.R, c.G, c.B)) << c.Text;
  }
  for (const char* bad : {"", "red", "#fff", "#gg0000", "1,2", "1,2,3,4", "256,0,0", "-1,0,0", "1, 2, 3"})
    EXPECT_FALSE(ParseColour(bad)) << bad;
}

// An EXIF block with IFD0 = {ImageWidth, Orientation, ...} and an IFD1 link.
std::vector<std::uint8_t> ExifBlock(bool bigEndian, int orientation, std::uint16_t orientationType = 3) {
  std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](unsigned v) {
    if (bigEndian) b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    else b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  };
  auto u32 = [&](unsigned v) {
    if (bigEndian) { u16(v >> 16); u16(v & 0xFFFF); }
    else { u16(v & 0xFFFF); u16(v >> 16); }
  };
  b.insert(b.end(), bigEndian ? std::initializer_list<std::uint8_t>{'M', 'M'} : std::initializer_list<std::uint8_t>{'I', 'I'});
  u16(42);
  u32(8);
  u16(2);
  u16(0x0100); u16(3); u32(1); u16(40); u16(0);          // ImageWidth 40
  u16(0x0112); u16(orientationType); u32(1); u16(orientation); u16(0);
  u32(38);  // IFD1 right after
  u16(0);
  u32(0);
  return b;
}

TEST(ExifBlock, OrientationReadAndPatchedInBothByteOrders) {
  for (bool big : {false, true}) {
    for (int o = 1; o <= 8; ++o) {
      std::vector<std::uint8_t> b = ExifBlock(big, o);
      const auto n = static_cast<std::int64_t>(b.size());
      EXPECT_EQ(IEExifBlockOrientation(b.data(), n), o) << big;
      ASSERT_TRUE(IEExifBlockSetOrientation(b.data(), n, 1));
      EXPECT_EQ(IEExifBlockOrientation(b.data(), n), 1);
      EXPECT_TRUE(IEExifBlockDropThumbnail(b.data(), n));
      EXPECT_FALSE(IEExifBlockDropThumbnail(b.data(), n));  // already unlinked
      EXPECT_EQ(b, [&] {
        std::vector<std::uint8_t> want = ExifBlock(big, 1);
        std::fill(want.end() - 10, want.end() - 6, 0);
        return want;
      }()) << "only the value and the link change";
    }
  }
  // Out of range, wrong type, cut short, not EXIF: nothing read, nothing written.
  std::vector<std::uint8_t> nine = ExifBlock(false, 9), asLong = ExifBlock(true, 6, 4), cut = ExifBlock(false, 6);
  cut.resize(30);
  EXPECT_EQ(IEExifBlockOrientation(nine.data(), std::int64_t(nine.size())), 0);
  EXPECT_EQ(IEExifBlockOrientation(asLong.data(), std::int64_t(asLong.size())), 0);
  EXPECT_FALSE(IEExifBlockSetOrientation(asLong.data(), std::int64_t(asLong.size()), 1));
  EXPECT_EQ(IEExifBlockOrientation(cut.data(), std::int64_t(cut.size())), 0);
  EXPECT_FALSE(IEExifBlockDropThumbnail(cut.data(), std::int64_t(cut.size())));
  std::vector<std::uint8_t> notExif = ExifBlock(false, 6);
  notExif[0] = 'X';
  EXPECT_EQ(IEExifBlockOrientation(notExif.data(), std::int64_t(notExif.size())), 0);
}

// A 4 x 1 picture: opaque red, alpha 0 over black, alpha 128 over blue, opaque (1, 2, 3).
void TransparentRow(TIEBitmap& b) {
  b.Allocate(4, 1, ie24RGB);
  const TRGB px[4] = {CreateRGB(255, 0, 0), CreateRGB(0, 0, 0), CreateRGB(0, 0, 255), CreateRGB(1, 2, 3)};
  const std::uint8_t a[4] = {255, 0, 128, 255};
  for (int x = 0; x < 4; ++x) {
    b.SetPixels_ie24RGB(x, 0, px[x]);
    b.GetAlphaChannel()->GetScanLine(0)[x] = a[x];
  }
  b.GetAlphaChannel()->AllSet = false;
}

TEST(BackgroundMerge, TransparentPartsTakeTheColourOpaqueOnesStayExact) {
  struct Case {
    TRGB Background;
    TRGB Want[4];
  };
  const Case cases[] = {
      {CreateRGB(255, 255, 255),
       {CreateRGB(255, 0, 0), CreateRGB(255, 255, 255), CreateRGB(127, 127, 255), CreateRGB(1, 2, 3)}},
      {CreateRGB(0, 255, 0), {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 127, 128), CreateRGB(1, 2, 3)}},
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    TransparentRow(b);
    MergeOntoBackground(b, c.Background);
    EXPECT_FALSE(b.GetHasAlphaChannel());
    for (int x = 0; x < 4; ++x) EXPECT_EQ(b.GetPixels_ie24RGB(x, 0), c.Want[x]) << x;
  }
}

TEST(BackgroundMerge, GreyStaysGreyOnAGreyBackground) {
  for (const TRGB background : {CreateRGB(255, 255, 255), CreateRGB(0, 255, 0)}) {
    TIEBitmap b(3, 1, ie8g);
    const std::uint8_t grey[3] = {40, 0, 200}, a[3] = {255, 0, 128};
    for (int x = 0; x < 3; ++x) {
      b.GetScanLine(0)[x] = grey[x];
      b.GetAlphaChannel()->GetScanLine(0)[x] = a[x];
    }
    b.GetAlphaChannel()->AllSet = false;
    MergeOntoBackground(b, background);
    EXPECT_FALSE(b.GetHasAlphaChannel());
    const bool keptGrey = background.r == background.g;
    ASSERT_EQ(b.GetPixelFormat(), keptGrey ? ie8g : ie24RGB);
    EXPECT_EQ(b.GetPixels(0, 0), CreateRGB(40, 40, 40));
    EXPECT_EQ(b.GetPixels(1, 0), background);
    EXPECT_EQ(b.GetPixels(2, 0), keptGrey ? CreateRGB(227, 227, 227) : CreateRGB(100, 227, 100));
  }
}

TEST(Resize, TransparentColourDoesNotBleedIntoTheEdge) {
  // Left half transparent black, right half opaque white: halved, every pixel
  // that shows keeps white, as premultiplied filtering gives.
  TIEBitmap b(40, 10, ie24RGB);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 40; ++x) {
      b.SetPixels_ie24RGB(x, y, x < 20 ? CreateRGB(0, 0, 0) : CreateRGB(255, 255, 255));
      b.GetAlphaChannel()->GetScanLine(y)[x] = x < 20 ? 0 : 255;
    }
  b.GetAlphaChannel()->AllSet = false;
  ResizePicture(b, 20, 5);
  ASSERT_EQ(b.GetWidth(), 20);
  ASSERT_EQ(b.GetHeight(), 5);
  ASSERT_TRUE(b.GetHasAlphaChannel());
  EXPECT_EQ(b.GetAlphaChannel()->GetWidth(), 20);
  int partial = 0;
  for (int x = 0; x < 20; ++x) {
    const std::uint8_t a = b.GetAlphaChannel()->GetScanLine(2)[x];
    if (a > 0 && a < 255) ++partial;
    if (a > 8) EXPECT_GE(b.GetPixels_ie24RGB(x, 2).r, 245) << x << " alpha " << int(a);
  }
  EXPECT_GT(partial, 0) << "the edge is soft";
  EXPECT_EQ(b.GetAlphaChannel()->GetScanLine(2)[0], 0);
  EXPECT_EQ(b.GetAlphaChannel()->GetScanLine(2)[19], 255);
}

}  // namespace
}  // namespace pravik
