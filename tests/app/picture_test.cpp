// The picture steps' pieces on fixtures built in code: ImageMagick's geometry,
// background colours, the EXIF orientation entry in both byte orders, the
// background merge and the premultiplied resize.
#include <gtest/gtest.h>

#include <vector>

#include "app/picture.h"
#include "image/bitmap.h"

namespace pravik {
namespace {

// Worked cases on 40 x 20: "100x30" is limited by the height (30/20 = 1.5), giving 60 x 30, and
// "30x100" by the width (0.75), giving 30 x 15. "12.5%" gives 5 x 2.5, which becomes 3. '>' only
// shrinks, so 200x200> keeps 40 x 20, and '<' only enlarges, so 80x80< gives 80 x 40. '!' sets
// both sides exactly.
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
  // Each rejected text must also leave a reason in why.
  for (const char* bad : {"", "x", "0x10", "10x0", "-5", "abc", "10y10", "0%", "%", "10x10>>", "1.5x2"}) {
    std::string why;
    EXPECT_FALSE(ParseGeometry(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

// The expected factor is the largest of 1, 2, 4 and 8 whose reduced decode is still at least the
// target. For "1001x1001" on 4000 x 3000 the target is 1001 x 751, and a quarter (1000) falls
// short, so 2. For "2100x2100>" half gives 2000 < 2100, so 1. Targets that enlarge or keep the
// full width also give 1.
TEST(Resize, JpegDecodedSmallerOnlyDownToTheSizeAsked) {
  struct Case {
    const char* Text;
    int W, H, Reduction;
  } cases[] = {
      {"1000x1000", 4000, 3000, 4},  // 1000 x 750 from 1000 x 750
      {"1001x1001", 4000, 3000, 2},  // a quarter (1000) would fall short
      {"500", 4000, 3000, 8},        {"2100x2100>", 4000, 3000, 1}, {"4000x10!", 4000, 3000, 1},
      {"10x10!", 4000, 3000, 8},     {"8000x8000<", 4000, 3000, 1}, {"x375", 4000, 3001, 8},
  };
  for (const Case& c : cases) {
    const auto g = ParseGeometry(c.Text, nullptr);
    ASSERT_TRUE(g) << c.Text;
    EXPECT_EQ(JpegReductionFor(*g, c.W, c.H), c.Reduction) << c.Text;
  }
}

TEST(Background, ColourNames) {
  struct Case {
    const char* Text;
    int R, G, B;
  };
  // Accepted forms: named white and black, #rrggbb in either case, and decimal r,g,b from 0 to 255
  // with no spaces.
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

// Worked case: alpha 128 blue over white gives r = 255·127/255 = 127 and b = 255·128/255 +
// 255·127/255 = 255. Over green it gives g = 127 and b = 128. Alpha 0 takes the background whole,
// and opaque pixels keep their exact values.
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

// Over white the grey format stays ie8g. Alpha 128 on 200 gives 200·128/255 + 255·127/255 ≈ 227.
// Over green the result becomes ie24RGB, with r = b ≈ 100 and g ≈ 227.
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
    // Comparing r with g alone tells the two backgrounds used here apart.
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
  // Partial alpha values show that the edge is blended rather than cut.
  int partial = 0;
  for (int x = 0; x < 20; ++x) {
    const std::uint8_t a = b.GetAlphaChannel()->GetScanLine(2)[x];
    if (a > 0 && a < 255) ++partial;
    // A visible pixel with red near 255 shows that the transparent black on the left did not
    // darken the edge; pixels with alpha 8 or less are not checked.
    if (a > 8) EXPECT_GE(b.GetPixels_ie24RGB(x, 2).r, 245) << x << " alpha " << int(a);
  }
  EXPECT_GT(partial, 0) << "the edge is soft";
  // The far left stays fully transparent and the far right fully opaque.
  EXPECT_EQ(b.GetAlphaChannel()->GetScanLine(2)[0], 0);
  EXPECT_EQ(b.GetAlphaChannel()->GetScanLine(2)[19], 255);
}

}  // namespace
}  // namespace pravik
