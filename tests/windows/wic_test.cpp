// HEIC and AVIF in the Windows edition go through Windows' own codecs; a
// system without its HEIF extension (Wine has none) gets a reason that names
// what to install, never a crash or a silent nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/base/formats.h"
#include "imageio/base/stream.h"
#include "imageio/codec_table.h"
#include "imageio/imageio.h"
#include "platform/win32/wic_reader.h"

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
  win32::InstallWicReaders();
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

}  // namespace
}  // namespace pravik
