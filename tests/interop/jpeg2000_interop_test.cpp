// JPEG 2000 files we write, as OpenJPEG's own tools see them, and files its
// encoder writes, read by us. Every reader here decodes with OpenJPEG, so these
// tests check the wrapper: boxes, component layout, settings, pixel mapping.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "image/bitmap.h"
#include "imageio/imageio.h"
#include "imageio/base/params.h"
#include "interop/interop.h"

namespace pravik {
namespace {

using interop::ScratchDir;

void Picture(TIEBitmap& b, int w, int h) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixels_ie24RGB(x, y, CreateRGB(static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5),
                                          static_cast<std::uint8_t>(((x / 6 + y / 6) & 1) ? 220 : 30)));
}

std::string Slurp(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// opj_dump's description of a file's header, whitespace squeezed.
std::string Dump(const std::string& file, const std::string& scratch) {
  if (!interop::Sh("opj_dump -i '" + file + "' > '" + scratch + "' 2>/dev/null")) return "";
  std::string out;
  for (char c : Slurp(scratch))
    if (c != '\t' && c != '\r') out += c;
  return out;
}

TEST(J2KInterop, OpenJPEGToolsSeeWhatWeWrite) {
  PRAVIK_REQUIRE_TOOL("opj_dump");
  PRAVIK_REQUIRE_TOOL("opj_decompress");
  ScratchDir dir;
  struct Case {
    const char* name;
    bool bilevel;
    double rate;
    TIOJ2000ScalableBy by;
    const char* expected[4];  // lines opj_dump prints
    int tolerance;            // largest channel difference after decoding
  } cases[] = {
      {"rgb.jp2", false, 1.0, ioJ2000_Rate, {"numcomps=3", "prec=8", "prg=0", "qmfbid=1"}, 0},
      {"rgb-rlcp.jp2", false, 0.2, ioJ2000_Resolution, {"numcomps=3", "numlayers=1", "prg=0x1", "qmfbid=0"}, 40},
      {"bilevel.jp2", true, 1.0, ioJ2000_Rate, {"numcomps=1", "prec=1", "dx=1, dy=1", "mct=0"}, 0},
      {"rgb.j2k", false, 1.0, ioJ2000_Rate, {"numcomps=3", "mct=1", "numresolutions=6", "cblkw=2^6"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    if (c.bilevel) {
      io.IEBitmap().Allocate(30, 20, ie1g);
      for (int y = 0; y < 20; ++y) io.IEBitmap().GetScanLine(y)[y % 4] = 0xA5;
    } else {
      Picture(io.IEBitmap(), 60, 44);
    }
    io.IOParams().J2000_RATE = c.rate;
    io.IOParams().J2000_SCALABLEBY = c.by;
    const std::string file = dir.File(c.name);
    if (std::string(c.name).ends_with(".j2k")) io.SaveToFileJ2K(file);
    else io.SaveToFileJP2(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    const std::string dump = Dump(file, dir.File("dump.txt"));
    ASSERT_FALSE(dump.empty());
    for (const char* line : c.expected) EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
    // JP2 files open with the signature box and name their colour space.
    const auto bytes = interop::FileBytes(file);
    if (std::string(c.name).ends_with(".jp2")) {
      ASSERT_GT(bytes.size(), 12u);
      EXPECT_EQ(bytes[4], 'j');
      EXPECT_EQ(bytes[5], 'P');
    } else {
      EXPECT_EQ(bytes[0], 0xFF);
      EXPECT_EQ(bytes[1], 0x4F);
    }
    const std::string png = dir.File("decoded.png");
    ASSERT_TRUE(interop::Run("opj_decompress -i '" + file + "' -o '" + png + "' 2>/dev/null"));
    interop::TPixels theirs;
    ASSERT_TRUE(interop::MagickRead(png, dir.File("decoded.pam"), theirs));
    if (c.bilevel) {
      // opj_decompress writes the 1-bit samples as they are (0 and 1).
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
          EXPECT_EQ(theirs.At(x, y).r != 0, io.IEBitmap().GetPixels(x, y).r != 0) << x << "," << y;
    } else {
      EXPECT_LE(interop::MaxDifference(io.IEBitmap(), theirs), c.tolerance);
    }
  }
}

// Our file sizes stay within the rate (the fraction of the raw samples).
TEST(J2KInterop, SizeFollowsTheRate) {
  ScratchDir dir;
  for (double rate : {0.05, 0.2, 0.8}) {
    TImageIO io;
    Picture(io.IEBitmap(), 200, 150);
    io.IOParams().J2000_RATE = rate;
    const std::string file = dir.File("r.jp2");
    io.SaveToFileJP2(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    EXPECT_LE(static_cast<double>(interop::FileBytes(file).size()), rate * 200 * 150 * 3 + 400) << rate;
  }
}

// OpenJPEG's encoder with settings our writer never uses (tiles, several
// layers, another progression, SOP and EPH markers) read by us as
// opj_decompress reads them.
TEST(J2KInterop, WeReadOpenJPEGFiles) {
  PRAVIK_REQUIRE_TOOL("opj_compress");
  PRAVIK_REQUIRE_TOOL("opj_decompress");
  ScratchDir dir;
  // opj_compress reads only plain PNM headers: the source comes from ImageMagick.
  const std::string ppm = dir.File("src.ppm");
  ASSERT_TRUE(interop::Run("convert -size 64x48 plasma:fractal -seed 3 -depth 8 '" + ppm + "' 2>/dev/null"));
  struct Case {
    const char* name;
    const char* options;
  } cases[] = {
      {"tiled.jp2", "-t 32,32 -n 4 -r 40,20,10 -p RPCL"},
      {"lossless.j2k", ""},
      {"sop.jpc", "-SOP -EPH -n 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(c.name);
    ASSERT_TRUE(interop::Run("opj_compress -i '" + ppm + "' -o '" + file + "' " + c.options + " 2>/dev/null"));
    const std::string png = dir.File("ref.png");
    ASSERT_TRUE(interop::Run("opj_decompress -i '" + file + "' -o '" + png + "' 2>/dev/null"));
    interop::TPixels theirs;
    ASSERT_TRUE(interop::MagickRead(png, dir.File("ref.pam"), theirs));
    TImageIO io;
    ASSERT_TRUE(interop::Load(io, file)) << io.AbortReason;
    EXPECT_TRUE(io.Warning.empty()) << io.Warning;
    ASSERT_EQ(io.IEBitmap().GetWidth(), 64);
    EXPECT_EQ(interop::MaxDifference(io.IEBitmap(), theirs), 0);
  }
}

}  // namespace
}  // namespace pravik
