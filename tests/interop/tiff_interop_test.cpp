// Every TIFF of the shared corpus that this reader loads has the pixels
// libtiff's own decoder gives (tiff2rgba), except where listed with the
// reason.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../corpus_manifest.h"
#include "../unit/codecs/tiff_test_util.h"
#include "interop.h"

namespace pravik {
namespace {

// Files whose pixels differ from libtiff's RGBA decode on purpose.
const std::map<std::string, std::string>& KnownDifferences() {
  static const std::map<std::string, std::string> m = {
      {"pillow/hopper.Lab.tif", "CIE L*a*b* goes through this system's Lab conversion; libtiff's RGBA reader shows raw Lab"},
      {"pillow/tiff_strip_cmyk_jpeg.tif", "CMYK is converted through the press profile, not libtiff's 255 - ink formula"},
      {"pillow/tiff_tiled_cmyk_jpeg.tif", "CMYK is converted through the press profile, not libtiff's 255 - ink formula"},
      {"pillow/tiff_strip_cmyk_16l_jpeg.tif", "CMYK is converted through the press profile, not libtiff's 255 - ink formula"},
      {"pillow/hopper_cmyk.tif", "CMYK is converted through the press profile, not libtiff's 255 - ink formula"},
      {"pillow/g4_orientation_5.tif", "libtiff's RGBA reader cannot exchange the axes (orientations 5 to 8); this reader turns the image upright"},
      {"pillow/g4_orientation_6.tif", "libtiff's RGBA reader cannot exchange the axes (orientations 5 to 8); this reader turns the image upright"},
      {"pillow/g4_orientation_7.tif", "libtiff's RGBA reader cannot exchange the axes (orientations 5 to 8); this reader turns the image upright"},
      {"pillow/g4_orientation_8.tif", "libtiff's RGBA reader cannot exchange the axes (orientations 5 to 8); this reader turns the image upright"},
      {"pillow/tiff_overflow_rows_per_strip.tif", "libtiff refuses the strips of this file (RowsPerStrip 2^31+1) and writes an empty image"},
      {"pillow/lab.tif", "CIE L*a*b* goes through this system's Lab conversion, not libtiff's"},
      {"pillow/lab-red.tif", "CIE L*a*b* goes through this system's Lab conversion, not libtiff's"},
      {"pillow/lab-green.tif", "CIE L*a*b* goes through this system's Lab conversion, not libtiff's"},
      {"pillow/old-style-jpeg-compression.tif", "libtiff rebuilds old-style JPEG streams itself; its IDCT rounding differs"},
      {"pillow/old-style-jpeg-compression-no-samplesperpixel.tif", "libtiff rebuilds old-style JPEG streams itself; its IDCT rounding differs"},
  };
  return m;
}

bool IsTiff(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = path.substr(dot);
  return ext == ".tif" || ext == ".tiff" || ext == ".TIF";
}

TEST(TiffInterop, CorpusPixelsMatchLibtiff) {
  PRAVIK_REQUIRE_TOOL("tiff2rgba");
  interop::ScratchDir dir;
  int compared = 0;
  for (const CorpusFile& f : ReadCorpusManifest()) {
    if (!IsTiff(f.path)) continue;
    const std::string full = CorpusDir() + f.path;
    TImageIO io;
    // libtiff's RGBA reader turns images upright by their orientation tag.
    io.IOParams().SetEnableAdjustOrientation(true);
    try {
      io.LoadFromFileFormat(full, ioTIFF);
    } catch (const std::exception&) {
      continue;
    }
    if (io.AbortFlag || !io.Warning.empty()) continue;  // failures and damage are the conformance test's
    const std::string ref = dir.File("ref.tif");
    if (!interop::Run("tiff2rgba -c none '" + full + "' " + ref + " 2>/dev/null")) continue;
    const tifftest::Parsed p = tifftest::ParseTIFF(tifftest::ReadFile(ref));
    const int w = int(p.Get(256)), h = int(p.Get(257));
    const bool known = KnownDifferences().count(f.path) != 0;
    if (w != io.IEBitmap().GetWidth() || h != io.IEBitmap().GetHeight()) {
      if (known) continue;
      ADD_FAILURE() << f.path << ": size " << io.IEBitmap().GetWidth() << "x" << io.IEBitmap().GetHeight()
                    << ", libtiff " << w << "x" << h;
      continue;
    }
    tifftest::Bytes rgba;
    for (const auto& s : p.strips) rgba.insert(rgba.end(), s.begin(), s.end());
    // tiff2rgba keeps the source's fill order.
    if (p.Get(266, 1) == 2)
      for (auto& b : rgba) b = std::uint8_t(((b * 0x0802u & 0x22110u) | (b * 0x8020u & 0x88440u)) * 0x10101u >> 16);
    if (rgba.size() < std::size_t(w) * h * 4) continue;
    ++compared;
    // libtiff's RGBA is premultiplied: compare colour where it is opaque.
    std::int64_t differ = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* q = rgba.data() + (std::size_t(y) * w + x) * 4;
        if (q[3] != 255) continue;
        const TRGB c = io.IEBitmap().GetPixels(x, y);
        if (std::abs(c.r - q[0]) > 2 || std::abs(c.g - q[1]) > 2 || std::abs(c.b - q[2]) > 2) ++differ;
      }
    if (!known) EXPECT_EQ(differ, 0) << f.path << ": pixels differ from libtiff's";
    if (known && differ == 0) ADD_FAILURE() << f.path << " is listed as different but matches";
  }
  EXPECT_GT(compared, 50);
}

}  // namespace
}  // namespace pravik
