// The Windows edition's own readers: HEIC and AVIF through Windows' codecs
// (a system without its HEIF extension, as Wine is, gets a reason that names
// what to install), and metafiles drawn here with GDI played back with GDI.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/base/formats.h"
#include "imageio/base/stream.h"
#include "imageio/codec_table.h"
#include "image/bitmap.h"
#include "imageio/imageio.h"
#include "platform/win32/readers.h"

namespace pravik {
namespace {

// An "ftyp" box with the brands, and a little more.
std::vector<std::uint8_t> Ftyp(const char* major, const char* compatible) {
  std::vector<std::uint8_t> b = {0, 0, 0, 24, 'f', 't', 'y', 'p'};
  b.insert(b.end(), major, major + 4);
  b.insert(b.end(), {0, 0, 0, 0});
  b.insert(b.end(), compatible, compatible + 4);
  b.insert(b.end(), major, major + 4);
  b.resize(64, 0);
  return b;
}

TEST(WicReaders, MissingExtensionIsNamed) {
  win32::InstallWindowsReaders();
  struct Case {
    const char* major;
    const char* compatible;
    int format;
    const char* names;
  } cases[] = {{"heic", "mif1", ioHEIF, "HEIF Image Extensions"}, {"avif", "mif1", ioAVIF, "AV1 Video Extension"}};
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> file = Ftyp(c.major, c.compatible);
    TImageIO io;
    TReadOnlyMemoryStream stream(file.data(), static_cast<std::int64_t>(file.size()));
    io.LoadFromStream(stream);  // found by content
    EXPECT_EQ(io.IOParams().FILETYPE, c.format) << c.major;
    EXPECT_TRUE(io.AbortFlag) << c.major;
    EXPECT_NE(io.AbortReason.find(c.names), std::string::npos) << io.AbortReason;
  }
}

// An EMF of 2 x 1 inches: white, with a red rectangle over the left half.
std::vector<std::uint8_t> DrawnEmf() {
  RECT frame = {0, 0, 5080, 2540};  // hundredths of a millimetre
  HDC ref = GetDC(nullptr);
  HDC dc = CreateEnhMetaFileW(ref, nullptr, &frame, nullptr);
  ReleaseDC(nullptr, ref);
  // Logical units: the reference device's pixels; the frame maps them.
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 200, 100, nullptr);
  SetViewportExtEx(dc, 200, 100, nullptr);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT left = {0, 0, 100, 100};
  FillRect(dc, &left, red);
  DeleteObject(red);
  HENHMETAFILE emf = CloseEnhMetaFile(dc);
  const UINT size = GetEnhMetaFileBits(emf, 0, nullptr);
  std::vector<std::uint8_t> bytes(size);
  GetEnhMetaFileBits(emf, size, bytes.data());
  DeleteEnhMetaFile(emf);
  return bytes;
}

TEST(WindowsReaders, MetafileDrawnWithGdiReadsBack) {
  win32::InstallWindowsReaders();
  const std::vector<std::uint8_t> emf = DrawnEmf();
  ASSERT_GT(emf.size(), 44u);
  TImageIO io;
  TReadOnlyMemoryStream stream(emf.data(), static_cast<std::int64_t>(emf.size()));
  io.LoadFromStream(stream);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(io.IOParams().FILETYPE, ioEMF);
  // 2 x 1 inches at 96 dots per inch.
  const int w = io.IEBitmap().GetWidth(), h = io.IEBitmap().GetHeight();
  EXPECT_NEAR(w, 192, 2);
  EXPECT_NEAR(h, 96, 2);
  const TRGB leftPixel = io.IEBitmap().GetPixels(w / 4, h / 2), rightPixel = io.IEBitmap().GetPixels(3 * w / 4, h / 2);
  EXPECT_EQ(leftPixel, CreateRGB(255, 0, 0));
  EXPECT_EQ(rightPixel, CreateRGB(255, 255, 255));
  // Garbage after the header: a reason, no crash.
  std::vector<std::uint8_t> bad(emf.begin(), emf.begin() + 60);
  TImageIO broken;
  TReadOnlyMemoryStream badStream(bad.data(), static_cast<std::int64_t>(bad.size()));
  broken.LoadFromStream(badStream);
  EXPECT_TRUE(broken.AbortFlag || broken.IEBitmap().GetWidth() > 0);
}

}  // namespace
}  // namespace pravik
