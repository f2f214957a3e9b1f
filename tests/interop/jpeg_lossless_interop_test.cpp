// JPEG to JPEG and JPEG XL without a generation lost, against libjpeg-turbo's
// jpegtran and djpeg and libjxl's cjxl, djxl and jxlinfo.
#include <memory>
#include <string>
#include <vector>

#include "interop/interop.h"
#include "imageio/base/formats.h"
#include "imageio/base/params.h"
#include "imageio/codec_table.h"
#include "photo_like.h"

namespace pravik::interop {
namespace {

// A photo-like JPEG (smooth shading with detail) of 1024 x 770: 770 is not a
// whole number of 16-pixel MCUs, so a quarter turn trims 2 rows. Huffman
// tables made for the picture, as cameras and ImageMagick write them.
void MakePhoto(const std::string& file, int orientation) {
  TImageIO io;
  ASSERT_TRUE(MakePhotoLike(io.IEBitmap(), 1024, 770));
  TIOParamsVals& p = io.IOParams();
  p.JPEG_QUALITY = 90;
  p.JPEG_OPTIMALHUFFMAN = true;
  p.EXIF_HASEXIF = true;
  p.SetEXIF_Orientation(orientation);
  io.SaveToFileFormat(file, ioJPEG);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
}

// Loads source upright as the batch does, hands its coded data to the writer
// and saves target (JPEG, or JPEG XL at quality 100). A JPEG XL source hands
// over the JPEG it was made from.
void CarryOver(const std::string& source, const std::string& target, int type) {
  TImageIO io;
  io.IOParams().SetEnableAdjustOrientation(true);
  ASSERT_TRUE(Load(io, source));
  auto coding = std::make_shared<TIESourceCoding>();
  coding->FileType = io.IOParams().FILETYPE;
  coding->Bytes = FileBytes(source);
  coding->Orientation = io.IOParams().ORIENTATION_APPLIED;
  if (coding->FileType == ioJXL) {
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(IERebuildJPEGFromJXL(coding->Bytes, jpeg));
    coding->FileType = ioJPEG;
    coding->Bytes = std::move(jpeg);
  }
  io.IOParams().SOURCE_CODING = coding;
  io.IOParams().JXL_QUALITY = 100;
  io.SaveToFileFormat(target, type);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
}

double SizeRatio(const std::string& a, const std::string& b) {
  return static_cast<double>(FileBytes(a).size()) / static_cast<double>(FileBytes(b).size());
}

TEST(JpegLosslessInterop, QuarterTurnMatchesJpegtranTrim) {
  PRAVIK_REQUIRE_TOOL("jpegtran");
  PRAVIK_REQUIRE_TOOL("djpeg");
  PRAVIK_REQUIRE_TOOL("exiftool");
  ScratchDir dir;
  const std::string src = dir.File("src.jpg"), ours = dir.File("ours.jpg"), ref = dir.File("ref.jpg");
  MakePhoto(src, 6);
  CarryOver(src, ours, ioJPEG);
  ASSERT_TRUE(interop::Run("jpegtran -copy all -rotate 90 -trim -outfile " + ref + " " + src));
  ASSERT_TRUE(interop::Run("djpeg -pnm -outfile " + dir.File("ours.ppm") + " " + ours));
  ASSERT_TRUE(interop::Run("djpeg -pnm -outfile " + dir.File("ref.ppm") + " " + ref));
  EXPECT_EQ(FileBytes(dir.File("ours.ppm")), FileBytes(dir.File("ref.ppm")));
  EXPECT_EQ(Capture("exiftool -s3 -n -Orientation " + ours), "1\n");
  EXPECT_EQ(Capture("exiftool -s3 -ImageSize " + ours), "768x1024\n");
  EXPECT_NEAR(SizeRatio(ours, src), 1.0, 0.02);
}

// JPEG -> JPEG XL -> djxl is the JPEG; JPEG XL (ours or cjxl's) -> JPEG is
// the JPEG too, or with an orientation the same file JPEG -> JPEG makes.
TEST(JpegLosslessInterop, JxlGivesTheJpegBack) {
  PRAVIK_REQUIRE_TOOL("djxl");
  PRAVIK_REQUIRE_TOOL("cjxl");
  PRAVIK_REQUIRE_TOOL("jxlinfo");
  if (!IECodecReads(ioJXL)) GTEST_SKIP() << "no JPEG XL in this build";
  for (const int orientation : {1, 6}) {
    SCOPED_TRACE(orientation);
    ScratchDir dir;
    const std::string src = dir.File("src.jpg"), ours = dir.File("ours.jxl"), theirs = dir.File("theirs.jxl");
    MakePhoto(src, orientation);
    CarryOver(src, ours, ioJXL);
    ASSERT_TRUE(interop::Run("djxl " + ours + " " + dir.File("back.jpg") + " 2>/dev/null"));
    EXPECT_EQ(FileBytes(dir.File("back.jpg")), FileBytes(src));
    ASSERT_TRUE(interop::Run("cjxl " + src + " " + theirs + " 2>/dev/null"));
    EXPECT_NEAR(SizeRatio(ours, theirs), 1.0, 0.02);
    // Shown as the JPEG is: its orientation in the code stream (jxlinfo
    // names none but a turn).
    const std::string info = Capture("jxlinfo " + ours);
    EXPECT_EQ(info.find("Orientation: 6") != std::string::npos, orientation == 6) << info;
    EXPECT_NE(info.find("JPEG bitstream reconstruction data available"), std::string::npos) << info;

    CarryOver(src, dir.File("direct.jpg"), ioJPEG);
    for (const std::string& jxl : {ours, theirs}) {
      CarryOver(jxl, dir.File("back2.jpg"), ioJPEG);
      EXPECT_EQ(FileBytes(dir.File("back2.jpg")), FileBytes(dir.File("direct.jpg"))) << jxl;
      if (orientation == 1) EXPECT_EQ(FileBytes(dir.File("back2.jpg")), FileBytes(src)) << jxl;
    }
  }
}

}  // namespace
}  // namespace pravik::interop
