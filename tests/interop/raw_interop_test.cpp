// Camera raw against LibRaw's own developer: the picture dcraw_emu -w gives,
// the camera's data in a JPEG made from it, and half-size development for a
// small target.
#include <filesystem>
#include <string>

#include "interop/interop.h"

namespace pravik::interop {
namespace {

const char* kSample = "/usr/share/doc/rawtran/IMG_5952.CR2";  // Debian's rawtran-doc

TEST(RawInterop, DevelopedAsDcrawEmuDevelopsIt) {
  if (!std::filesystem::exists(kSample)) GTEST_SKIP() << "rawtran-doc is not installed";
  PRAVIK_REQUIRE_TOOL("dcraw_emu");
  ScratchDir dir;
  const std::string copy = dir.File("x.cr2");
  std::filesystem::copy_file(kSample, copy);
  ASSERT_TRUE(Sh("dcraw_emu -w -T '" + copy + "'"));
  std::vector<std::uint8_t> theirs;
  ASSERT_TRUE(MagickRGBA(copy + ".tiff", dir.File("ref.rgba"), theirs));
  TImageIO io;
  ASSERT_TRUE(Load(io, copy)) << io.AbortReason;
  EXPECT_EQ(io.IOParams().FILETYPE, ioRAW);
  EXPECT_TRUE(SameRGBA(OurRGBA(io.IEBitmap()), theirs, io.IEBitmap().GetWidth()));

  // Camera data to a JPEG.
  const std::string jpg = dir.File("x.jpg");
  io.SaveToFileJpeg(jpg);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  ASSERT_TRUE(Sh("exiftool -s3 -Make -Model -ExposureTime -ISO '" + jpg + "' > '" + dir.File("tags.txt") + "'"));
  const std::vector<std::uint8_t> tags = FileBytes(dir.File("tags.txt"));
  EXPECT_EQ(std::string(tags.begin(), tags.end()), "Canon\nEOS 30D\n1/400\n640\n");
}

TEST(RawInterop, HalfSizeDevelopsAQuarterOfThePixels) {
  if (!std::filesystem::exists(kSample)) GTEST_SKIP() << "rawtran-doc is not installed";
  TImageIO full, half;
  ASSERT_TRUE(Load(full, kSample));
  half.IOParams().RAW_HALFSIZE = true;
  ASSERT_TRUE(Load(half, kSample));
  EXPECT_EQ(half.IEBitmap().GetWidth(), (full.IEBitmap().GetWidth() + 1) / 2);
  EXPECT_EQ(half.IEBitmap().GetHeight(), (full.IEBitmap().GetHeight() + 1) / 2);
  EXPECT_EQ(half.IOParams().ORIGINALWIDTH, full.IEBitmap().GetWidth());
}

}  // namespace
}  // namespace pravik::interop
