// Camera raw against LibRaw's own developer: the picture dcraw_emu -w gives,
// the camera's data in a JPEG made from it, and half-size development for a
// small target.
#include <algorithm>
#include <filesystem>
#include <string>

#include "interop/interop.h"
#include "interop/rows_as_load.h"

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

// The sample's raw data (its last strip) starts here and runs to the end.
constexpr std::size_t kRawDataAt = 751441;

// Sets the orientation entry of a little-endian TIFF-based file's first
// directory; false when it has none.
bool SetOrientation(std::vector<std::uint8_t>& file, int orientation) {
  const auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(file[at] | file[at + 1] << 8); };
  const std::size_t ifd = u16(4) | u16(6) << 16;
  if (ifd + 2 > file.size()) return false;
  for (std::size_t i = 0, n = u16(ifd); i < n && ifd + 14 + 12 * i <= file.size(); ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) != 0x0112) continue;
    file[entry + 8] = static_cast<std::uint8_t>(orientation);
    file[entry + 9] = 0;
    return true;
  }
  return false;
}

// A file whose raw data cannot be read converts from the camera's embedded
// preview only with a warning that says so and names its size; damaged raw
// data that LibRaw still develops is a warning too (LibRaw's own report of it
// goes into the warning).
TEST(RawInterop, UnreadableRawDataSaysWhatStoodIn) {
  if (!std::filesystem::exists(kSample)) GTEST_SKIP() << "rawtran-doc is not installed";
  ScratchDir dir;
  const std::vector<std::uint8_t> whole = FileBytes(kSample);
  ASSERT_GT(whole.size(), kRawDataAt + 100000);
  struct Case {
    const char* name;
    std::size_t keep;      // bytes kept
    std::size_t zeroFrom;  // zeroed from here to the end (0: none)
    int orientation;       // the tag's new value (0: as it is)
    const char* warning;
    int width;  // of the image loaded
  } cases[] = {
      {"raw data cut off", kRawDataAt + 1000, 0, 0, "raw data unreadable; wrote the embedded 1728x1152 preview",
       1728},
      {"raw data cut in half", kRawDataAt + (whole.size() - kRawDataAt) / 2, 0, 0,
       "raw data unreadable; wrote the embedded 1728x1152 preview", 1728},
      // The preview is turned as the developed picture would be.
      {"camera held upright", kRawDataAt + 1000, 0, 6,
       "raw data unreadable; wrote the embedded 1152x1728 preview", 1152},
      {"raw data zeroed", whole.size(), kRawDataAt + 2000, 0, "damaged camera raw data at byte", 3522},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep));
    if (c.zeroFrom != 0) std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(c.zeroFrom), bytes.end(), 0);
    if (c.orientation != 0) ASSERT_TRUE(SetOrientation(bytes, c.orientation));
    const std::string file = dir.File("x.cr2");
    SaveBytes(file, bytes);
    TImageIO io;
    const bool loaded = Load(io, file);
    ASSERT_TRUE(loaded) << io.AbortReason;
    EXPECT_EQ(io.IOParams().FILETYPE, ioRAW);
    EXPECT_NE(io.Warning.find(c.warning), std::string::npos) << io.Warning;
    EXPECT_EQ(io.IEBitmap().GetWidth(), c.width);
  }
}


// The developed picture's rows are the load's, byte for byte, however the
// camera was held (each turn and mirror), at half and at full size, and with
// damaged raw data; LibRaw's own developer makes the same turned picture.
TEST(RawInterop, RowsAreTheLoadsAtEveryTurn) {
  if (!std::filesystem::exists(kSample)) GTEST_SKIP() << "rawtran-doc is not installed";
  PRAVIK_REQUIRE_TOOL("dcraw_emu");
  const std::vector<std::uint8_t> whole = FileBytes(kSample);
  const auto half = [](TIOParamsVals& p) { p.RAW_HALFSIZE = true; };
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    std::vector<std::uint8_t> bytes = whole;
    ASSERT_TRUE(SetOrientation(bytes, orientation));
    ExpectRowsAsLoad(bytes, ioRAW, half);
  }
  ExpectRowsAsLoad(whole, ioRAW);
  std::vector<std::uint8_t> zeroed = whole;
  std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(kRawDataAt + 2000), zeroed.end(), 0);
  ExpectRowsAsLoad(zeroed, ioRAW, half);

  ScratchDir dir;
  std::vector<std::uint8_t> turned = whole;
  ASSERT_TRUE(SetOrientation(turned, 8));
  const std::string file = dir.File("x.cr2");
  SaveBytes(file, turned);
  ASSERT_TRUE(Sh("dcraw_emu -w -h -T '" + file + "'"));
  std::vector<std::uint8_t> theirs;
  ASSERT_TRUE(MagickRGBA(file + ".tiff", dir.File("ref.rgba"), theirs));
  TImageIO io;
  io.IOParams().RAW_HALFSIZE = true;
  ASSERT_TRUE(Load(io, file)) << io.AbortReason;
  EXPECT_LT(io.IEBitmap().GetWidth(), io.IEBitmap().GetHeight());
  EXPECT_TRUE(SameRGBA(OurRGBA(io.IEBitmap()), theirs, io.IEBitmap().GetWidth()));
}

}  // namespace
}  // namespace pravik::interop
