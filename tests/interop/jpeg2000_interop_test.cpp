// JPEG 2000 files we write, as OpenJPEG's own tools see them, and files its
// encoder writes, read by us. Every reader here decodes with OpenJPEG, so these
// tests check the wrapper: boxes, component layout, settings, pixel mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// Adds a channel definition box to a JP2 file's header box: the components
// before the last are colours in order, the last has `role` (1 opacity, 2
// premultiplied opacity) for the whole image. opj_compress writes none for
// PAM input (and its PNG input changes translucent colours).
void AddChannelDefinition(std::vector<std::uint8_t>& file, int components, int role) {
  const char tag[] = "jp2h";
  const auto at = std::search(file.begin(), file.end(), tag, tag + 4);
  ASSERT_NE(at, file.end());
  const std::size_t start = static_cast<std::size_t>(at - file.begin()) - 4;
  const auto be32 = [&](std::size_t i) {
    return std::uint32_t(file[i]) << 24 | std::uint32_t(file[i + 1]) << 16 | std::uint32_t(file[i + 2]) << 8 | file[i + 3];
  };
  const std::uint32_t length = be32(start);
  std::vector<std::uint8_t> box;
  const auto put16 = [&](int v) { box.insert(box.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); };
  const std::uint32_t boxLength = 10 + 6 * static_cast<std::uint32_t>(components);
  box = {std::uint8_t(boxLength >> 24), std::uint8_t(boxLength >> 16), std::uint8_t(boxLength >> 8),
         std::uint8_t(boxLength), 'c', 'd', 'e', 'f'};
  put16(components);
  for (int i = 0; i < components; ++i) {
    const bool last = i == components - 1;
    put16(i);
    put16(last ? role : 0);
    put16(last ? 0 : i + 1);
  }
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(start + length), box.begin(), box.end());
  const std::uint32_t grown = length + boxLength;
  for (int k = 0; k < 4; ++k) file[start + static_cast<std::size_t>(k)] = std::uint8_t(grown >> (24 - 8 * k));
}

// A JP2 file whose channel definition names an opacity component: we read
// it as the alpha channel, as opj_decompress and ImageMagick do; for
// premultiplied opacity (which they hand over as stored) the colour comes
// back straight.
TEST(J2KInterop, OpacityIsReadAsOpenJPEGReadsIt) {
  PRAVIK_REQUIRE_TOOL("opj_compress");
  PRAVIK_REQUIRE_TOOL("opj_decompress");
  ScratchDir dir;
  constexpr int kW = 48, kH = 40;
  struct Case {
    const char* name;
    bool grey, premultiplied;
  } cases[] = {{"rgba", false, false}, {"grey-alpha", true, false}, {"premultiplied", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> straight, stored;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int a = std::min(255, x * 6 + (y & 1) * 3);  // clear at the left edge, opaque at the right
        const int r = 30 + x * 4, g = c.grey ? r : 200 - y * 3, b = c.grey ? r : (x / 8 + y / 8) % 2 ? 230 : 40;
        for (int v : {r, g, b}) {
          straight.push_back(static_cast<std::uint8_t>(v));
          stored.push_back(static_cast<std::uint8_t>(c.premultiplied ? (v * a + 127) / 255 : v));
        }
        straight.push_back(static_cast<std::uint8_t>(a));
        stored.push_back(static_cast<std::uint8_t>(a));
      }
    const std::string pam = dir.File(std::string(c.name) + ".pam"), file = dir.File(std::string(c.name) + ".jp2");
    ASSERT_TRUE(interop::MagickWrite(stored, "rgba", kW, kH, dir.File("raw"),
                                     c.grey ? "-colorspace Gray -type GrayscaleAlpha" : "", pam));
    ASSERT_TRUE(interop::Run("opj_compress -i '" + pam + "' -o '" + file + "' 2>/dev/null"));
    std::vector<std::uint8_t> bytes = interop::FileBytes(file);
    AddChannelDefinition(bytes, c.grey ? 2 : 4, c.premultiplied ? 2 : 1);
    interop::SaveBytes(file, bytes);

    TImageIO io;
    ASSERT_TRUE(interop::Load(io, file)) << io.AbortReason;
    EXPECT_TRUE(io.Warning.empty()) << io.Warning;
    ASSERT_TRUE(io.IEBitmap().GetHasAlphaChannel());
    EXPECT_EQ(io.IOParams().SAMPLESPERPIXEL, c.grey ? 2 : 4);
    const std::vector<std::uint8_t> ours = interop::OurRGBA(io.IEBitmap());
    const std::string decoded = dir.File("decoded.png");
    ASSERT_TRUE(interop::Run("opj_decompress -i '" + file + "' -o '" + decoded + "' 2>/dev/null"));
    std::vector<std::uint8_t> theirs, magick;
    ASSERT_TRUE(interop::MagickRGBA(decoded, dir.File("theirs.rgba"), theirs));
    if (!c.premultiplied) {
      EXPECT_TRUE(interop::SameRGBA(ours, straight, kW));
      EXPECT_TRUE(interop::SameRGBA(ours, theirs, kW));
      ASSERT_TRUE(interop::MagickRGBA(file, dir.File("magick.rgba"), magick));
      EXPECT_TRUE(interop::SameRGBA(ours, magick, kW));
      continue;
    }
    // The opacity agrees; the colour is the straight one within what
    // premultiplying rounded away.
    ASSERT_EQ(ours.size(), straight.size());
    for (std::size_t i = 0; i < ours.size(); i += 4) {
      const int a = straight[i + 3];
      ASSERT_EQ(ours[i + 3], theirs[i + 3]) << i / 4;
      ASSERT_EQ(ours[i + 3], a) << i / 4;
      if (a < 16) continue;
      for (std::size_t k = 0; k < 3; ++k)
        ASSERT_LE(std::abs(int(ours[i + k]) - int(straight[i + k])), 255 / (2 * a) + 1) << i / 4 << " alpha " << a;
    }
  }
}

}  // namespace
}  // namespace pravik
