// --compress: each method lands in the file as its format's own tools name
// it, the lossless ones keep every pixel, and a method the picture cannot
// take fails the file with a reason instead of writing something else.
#include "../interop/interop.h"
#include "app/picture.h"
#include "cli_fixture.h"

namespace pravik {
namespace {

using namespace clitest;

// A 40x30 picture: black and white text-like bars, or a few colours.
void MakePicture(const fs::path& path, bool twoLevel) {
  TImageIO io;
  io.IEBitmap().Allocate(40, 30, ie24RGB);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      std::uint8_t* p = io.IEBitmap().GetScanLine(y) + 3 * x;
      const bool ink = (x / 3 + y / 5) % 3 == 0;
      if (twoLevel) p[0] = p[1] = p[2] = ink ? 0 : 255;
      else p[0] = std::uint8_t(x * 6), p[1] = std::uint8_t(y * 8), p[2] = ink ? 200 : 40;
    }
  io.SaveToFile(path.string());
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
}

bool SamePixels(const fs::path& a, const fs::path& b) {
  TImageIO x, y;
  x.LoadFromFile(a.string());
  y.LoadFromFile(b.string());
  if (x.AbortFlag || y.AbortFlag) return false;
  TIEBitmap& p = x.IEBitmap();
  TIEBitmap& q = y.IEBitmap();
  if (p.GetWidth() != q.GetWidth() || p.GetHeight() != q.GetHeight()) return false;
  for (int row = 0; row < p.GetHeight(); ++row)
    for (int col = 0; col < p.GetWidth(); ++col)
      if (!(p.GetPixels(col, row) == q.GetPixels(col, row))) return false;
  return true;
}

TEST_F(Cli, EveryTiffMethodIsWhatLibtiffReads) {
  if (!interop::HaveTool("tiffinfo")) GTEST_SKIP() << "tiffinfo missing";
  MakePicture(dir_ / "text.png", true);
  MakePicture(dir_ / "photo.png", false);
  const struct {
    const char* method;
    const char* source;
    const char* tiffinfo;  // how libtiff names it
    bool lossless;
  } cases[] = {
      {"none", "photo", "Compression Scheme: None", true},
      {"lzw", "photo", "Compression Scheme: LZW", true},
      {"deflate", "photo", "Deflate", true},
      {"packbits", "photo", "Compression Scheme: PackBits", true},
      {"jpeg", "photo", "Compression Scheme: JPEG", false},
      {"g3", "text", "CCITT Group 3", true},
      {"g4", "text", "CCITT Group 4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const fs::path source = dir_ / (std::string(c.source) + ".png");
    const fs::path out = Make(c.method);
    RunResult r = Run({"--quiet", "-f", "tiff", "--compress", c.method, "-o", out.string(), source.string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const fs::path tiff = out / (std::string(c.source) + ".tiff");
    const std::string info = interop::Capture("tiffinfo " + Quote(tiff.string()) + " 2>&1");
    EXPECT_TRUE(Has(info, c.tiffinfo)) << info;
    if (c.lossless) EXPECT_TRUE(SamePixels(source, tiff));
  }
}

// CCITT holds black and white alone: a colour picture fails with the reason
// and leaves no file; a black-and-white one stored as colour goes in.
TEST_F(Cli, FaxCodingRefusesAColourPicture) {
  MakePicture(dir_ / "photo.png", false);
  for (const char* format : {"tiff", "pdf", "ps"}) {
    SCOPED_TRACE(format);
    const fs::path out = Make(std::string("out-") + format);
    RunResult r = Run({"--quiet", "-f", format, "--compress", "g4", "-o", out.string(), (dir_ / "photo.png").string()});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(Has(r.Err, "g4 coding holds black-and-white pictures only")) << r.Err;
    EXPECT_EQ(Lines(r.Err), 1) << r.Err;
    EXPECT_TRUE(Names(out).empty());
  }
}

TEST(TwoLevel, OnlyBlackAndWhitePicturesBecomeOneBit) {
  const struct {
    const char* name;
    TIEPixelFormat format;
    std::uint8_t second;  // the second pixel's samples (the first is black)
    bool transparent;
    bool twoLevel;
  } cases[] = {
      {"grey, black and white", ie8g, 255, false, true},
      {"grey with a mid tone", ie8g, 128, false, false},
      {"colour, black and white", ie24RGB, 255, false, true},
      {"colour with grey", ie24RGB, 254, false, false},
      {"transparent", ie24RGB, 255, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b(2, 1, c.format);
    std::uint8_t* row = b.GetScanLine(0);
    const int bytes = c.format == ie24RGB ? 3 : 1;
    std::fill_n(row, bytes, 0);
    std::fill_n(row + bytes, bytes, c.second);
    if (c.transparent) b.SetAlpha(0, 0, 10);
    TIOParamsVals p;
    EXPECT_EQ(MakeTwoLevel(b, p), c.twoLevel);
    EXPECT_EQ(b.GetPixelFormat(), c.twoLevel ? ie1g : c.format);
    if (c.twoLevel) {
      EXPECT_EQ(p.BITSPERSAMPLE, 1);
      EXPECT_TRUE(b.GetPixels(0, 0) == (TRGB{0, 0, 0}));
      EXPECT_TRUE(b.GetPixels(1, 0) == (TRGB{255, 255, 255}));
    }
  }
}

// BMP and TGA store plainly by default; rle codes them (BMP: a picture of a
// few colours as an 8-bit palette, losslessly; any other stays as it was,
// with a warning).
TEST_F(Cli, BmpAndTgaRunLengthWhenAsked) {
  MakePicture(dir_ / "text.png", true);
  MakePicture(dir_ / "photo.png", false);
  const fs::path plain = Make("plain"), rle = Make("rle");
  for (const char* format : {"bmp", "tga"}) {
    ASSERT_EQ(Run({"--quiet", "-f", format, "-o", plain.string(), (dir_ / "text.png").string()}).Status, 0);
    ASSERT_EQ(Run({"--quiet", "-f", format, "--compress", "rle", "-o", rle.string(), (dir_ / "text.png").string()}).Status, 0);
  }
  const std::string bmpPlain = ReadAll(plain / "text.bmp"), bmpRle = ReadAll(rle / "text.bmp");
  EXPECT_EQ(bmpPlain[30], 0);  // BI_RGB
  EXPECT_TRUE(bmpRle[30] == 1 || bmpRle[30] == 2) << int(bmpRle[30]);  // BI_RLE8 or BI_RLE4
  EXPECT_LT(bmpRle.size(), bmpPlain.size());
  EXPECT_EQ(ReadAll(plain / "text.tga")[2], 2);  // true colour
  EXPECT_EQ(ReadAll(rle / "text.tga")[2], 10);   // run-length true colour
  for (const fs::path& folder : {plain, rle})
    for (const char* name : {"text.bmp", "text.tga"}) EXPECT_TRUE(SamePixels(dir_ / "text.png", folder / name)) << name;

  RunResult r = Run({"-f", "bmp", "--compress", "rle", "-o", rle.string(), (dir_ / "photo.png").string()});
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(Has(r.Err, "BMP run-length coding holds pictures of up to 256 colours")) << r.Err;
  EXPECT_TRUE(SamePixels(dir_ / "photo.png", rle / "photo.bmp"));
}

}  // namespace
}  // namespace pravik
