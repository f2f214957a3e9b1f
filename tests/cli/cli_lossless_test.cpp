// JPEG to JPEG without a generation lost from the command line: no -q keeps
// the file or its coefficients, -q codes the pixels anew; JPEG to JPEG XL at
// -q 100 and back gives the JPEG.
#include <cstring>

#include "cli_fixture.h"
#include "imageio/base/formats.h"
#include "imageio/codec_table.h"
#include "photo_like.h"

namespace pravik {
namespace {

using namespace clitest;

// A photo-like 512 x 384 JPEG of quality 95 with an EXIF block, a comment and (when given)
// a colour profile, Huffman tables made for it.
void MakePhoto(const fs::path& path, const std::string& icc = "") {
  TImageIO io;
  ASSERT_TRUE(MakePhotoLike(io.IEBitmap(), 512, 384));
  TIOParamsVals& p = io.IOParams();
  p.JPEG_QUALITY = 95;
  p.JPEG_OPTIMALHUFFMAN = true;
  p.EXIF_HASEXIF = true;
  p.SetEXIF_Orientation(1);
  p.JPEG_MARKERLIST.AddMarker(0xFE, "a comment", 9);
  if (!icc.empty()) p.GetInputICC().LoadFromBuffer(reinterpret_cast<const std::uint8_t*>(icc.data()), static_cast<std::int64_t>(icc.size()));
  io.SaveToFileFormat(path.string(), ioJPEG);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
}

struct TDecoded {
  TImageIO io;
  explicit TDecoded(const fs::path& p) { io.LoadFromFile(p.string()); }
};

bool SamePixels(const fs::path& a, const fs::path& b) {
  TDecoded x(a), y(b);
  if (x.io.AbortFlag || y.io.AbortFlag) return false;
  TIEBitmap &p = x.io.IEBitmap(), &q = y.io.IEBitmap();
  if (p.GetWidth() != q.GetWidth() || p.GetHeight() != q.GetHeight()) return false;
  for (int row = 0; row < p.GetHeight(); ++row)
    if (std::memcmp(p.GetScanLine(row), q.GetScanLine(row), static_cast<std::size_t>(p.GetWidth()) * 3) != 0)
      return false;
  return true;
}

TEST_F(Cli, JpegToJpegKeepsTheFileUnlessAQualityIsGiven) {
  const fs::path src = dir_ / "a.jpg";
  MakePhoto(src);
  ASSERT_EQ(Run({"--quiet", "-f", "jpeg", "-o", (dir_ / "kept").string(), src.string()}).Status, 0);
  EXPECT_EQ(ReadAll(dir_ / "kept" / "a.jpg"), ReadAll(src));
  ASSERT_EQ(Run({"--quiet", "-f", "jpeg", "-q", "80", "-o", (dir_ / "q80").string(), src.string()}).Status, 0);
  const std::string coded = ReadAll(dir_ / "q80" / "a.jpg");
  EXPECT_NE(coded, ReadAll(src));
  EXPECT_LT(coded.size(), ReadAll(src).size());
  EXPECT_FALSE(SamePixels(dir_ / "q80" / "a.jpg", src));
}

// --strip: the same coefficients (pixel for pixel), no EXIF and no comment,
// the colour profile kept, about the size of the source.
TEST_F(Cli, StrippedJpegKeepsItsCoefficientsAndProfile) {
  const std::string icc = ReadAll("/usr/share/color/icc/colord/AdobeRGB1998.icc");
  if (icc.empty()) GTEST_SKIP() << "colord-data is not installed";
  const fs::path src = dir_ / "s.jpg", out = dir_ / "out" / "s.jpg";
  MakePhoto(src, icc);
  ASSERT_EQ(Run({"--quiet", "-f", "jpeg", "--strip", "-o", (dir_ / "out").string(), src.string()}).Status, 0);
  EXPECT_NE(ReadAll(out), ReadAll(src));
  EXPECT_TRUE(SamePixels(out, src));
  TDecoded back(out);
  EXPECT_FALSE(back.io.IOParams().EXIF_HASEXIF);
  EXPECT_EQ(back.io.IOParams().JPEG_MARKERLIST.IndexOf(0xFE), -1);
  ASSERT_TRUE(back.io.IOParams().INPUTICC);
  EXPECT_EQ(std::string(back.io.IOParams().INPUTICC->Raw.begin(), back.io.IOParams().INPUTICC->Raw.end()), icc);
  EXPECT_NEAR(static_cast<double>(ReadAll(out).size()) / ReadAll(src).size(), 1.0, 0.02);
}

// JPEG -> JPEG XL (-q 100) -> JPEG is the JPEG; without -q 100 the JPEG XL
// holds pixels, which come back coded anew.
TEST_F(Cli, JpegThroughJxlComesBackByteForByte) {
  if (!IECodecReads(ioJXL)) GTEST_SKIP() << "no JPEG XL in this build";
  const fs::path src = dir_ / "j.jpg";
  MakePhoto(src);
  ASSERT_EQ(Run({"--quiet", "-f", "jxl", "-q", "100", "-o", (dir_ / "x").string(), src.string()}).Status, 0);
  EXPECT_LT(ReadAll(dir_ / "x" / "j.jxl").size(), ReadAll(src).size());
  ASSERT_EQ(Run({"--quiet", "-f", "jpeg", "-o", (dir_ / "back").string(), (dir_ / "x" / "j.jxl").string()}).Status, 0);
  EXPECT_EQ(ReadAll(dir_ / "back" / "j.jpg"), ReadAll(src));

  ASSERT_EQ(Run({"--quiet", "-f", "jxl", "-q", "90", "-o", (dir_ / "y").string(), src.string()}).Status, 0);
  ASSERT_EQ(Run({"--quiet", "-f", "jpeg", "-o", (dir_ / "back2").string(), (dir_ / "y" / "j.jxl").string()}).Status, 0);
  EXPECT_NE(ReadAll(dir_ / "back2" / "j.jpg"), ReadAll(src));
}

}  // namespace
}  // namespace pravik
