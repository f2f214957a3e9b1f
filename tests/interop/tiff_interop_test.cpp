// Every TIFF of the shared corpus that this reader loads has the pixels
// libtiff's own decoder gives (tiff2rgba), except where listed with the
// reason. What our writer produces is read by libtiff's tools, ImageMagick
// and Pillow with the same pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../corpus_manifest.h"
#include "../unit/codecs/tiff_test_util.h"
#include "image/convert.h"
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

// ---- what the writer produces --------------------------------------------------------------

enum class Pic { Colour, Grey, FewColours, TwoLevel, Alpha };

void Paint(TIEBitmap& b, Pic pic, int w, int h, TIEPixelFormat format) {
  b.Allocate(w, h, format == ie1g ? ie1g : ie24RGB);
  static const TRGB kColours[] = {{10, 20, 200}, {0, 250, 3}, {90, 90, 1}, {255, 0, 255}, {1, 2, 3}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t v = static_cast<std::uint8_t>((x * 13 + y * 7) & 255);
      if (pic == Pic::TwoLevel && format == ie1g) b.SetPixels_ie1g(x, y, ((x / 3 + y / 2) & 1) != 0 || x == y);
      else if (pic == Pic::TwoLevel) b.SetPixels_ie24RGB(x, y, (x / 3 + y / 2) & 1 ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
      else if (pic == Pic::Grey) b.SetPixels_ie24RGB(x, y, TRGB{v, v, v});
      else if (pic == Pic::FewColours) b.SetPixels_ie24RGB(x, y, kColours[(x + 2 * y) % 5]);
      else b.SetPixels_ie24RGB(x, y, TRGB{std::uint8_t(x * 5 + y), std::uint8_t(y * 9), std::uint8_t(x ^ y)});
    }
  if (pic == Pic::Alpha) {
    TIEBitmap* a = b.GetAlphaChannel();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a->SetPixels_ie8(x, y, static_cast<std::uint8_t>((x * 31 + y) & 255));
    // The pixel every reader must give back exactly: straight, not premultiplied.
    b.SetPixels_ie24RGB(0, 0, TRGB{25, 50, 100});
    a->SetPixels_ie8(0, 0, 128);
    a->AllSet = false;
  }
  if (format != ie24RGB && format != ie1g) b.ConvertToPixelFormat(format);
}

// Pillow's decode as RGBA bytes.
bool PillowRGBA(const std::string& file, interop::ScratchDir& dir, std::vector<std::uint8_t>& rgba) {
  const std::string script = dir.File("pil.py"), out = dir.File("pil.rgba");
  const std::string text =
      "import sys\nfrom PIL import Image\nopen(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\n";
  interop::SaveBytes(script, std::vector<std::uint8_t>(text.begin(), text.end()));
  if (!interop::Run("/usr/bin/python3 " + script + " '" + file + "' '" + out + "' 2>&1")) return false;
  rgba = interop::FileBytes(out);
  return true;
}

bool HavePillow() { return interop::Run("/usr/bin/python3 -c 'import PIL' 2>/dev/null"); }

// Largest difference between two RGBA byte images.
int RGBADiff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return 1000;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

TEST(TiffWriterInterop, LibtiffImageMagickAndPillowReadWhatWeWrite) {
  PRAVIK_REQUIRE_TOOL("tiffinfo");
  PRAVIK_REQUIRE_TOOL("tiffcp");
  PRAVIK_REQUIRE_TOOL("convert");
  const bool pillow = HavePillow();
  if (!pillow) std::fprintf(stderr, "Pillow is not installed: its reads are skipped\n");
  struct Case {
    const char* name;
    Pic pic;
    TIEPixelFormat format;
    int bits, spp;
    TIOTIFFPhotometInterpret ph;
    std::vector<TIOTIFFCompression> compressions;
    int tolerance;       // per channel, against our own image
    bool comparePixels;  // false: the readers' colour conversion is not ours (CMYK, Lab)
  };
  const std::vector<TIOTIFFCompression> lossless = {ioTIFF_UNCOMPRESSED, ioTIFF_PACKBITS, ioTIFF_LZW, ioTIFF_ZIP};
  const Case cases[] = {
      {"1-bit", Pic::TwoLevel, ie1g, 1, 1, ioTIFF_BLACKISZERO,
       {ioTIFF_UNCOMPRESSED, ioTIFF_PACKBITS, ioTIFF_LZW, ioTIFF_ZIP, ioTIFF_CCITT1D, ioTIFF_G3FAX1D, ioTIFF_G3FAX2D,
        ioTIFF_G4FAX},
       0, true},
      {"palette 4", Pic::FewColours, ie24RGB, 4, 1, ioTIFF_RGBPALETTE, lossless, 0, true},
      {"palette 8", Pic::Colour, ie24RGB, 8, 1, ioTIFF_RGBPALETTE, lossless, 40, true},
      {"grey 8", Pic::Grey, ie24RGB, 8, 1, ioTIFF_BLACKISZERO, lossless, 0, true},
      {"grey 16", Pic::Grey, ie16g, 16, 1, ioTIFF_BLACKISZERO, lossless, 0, true},
      {"rgb", Pic::Colour, ie24RGB, 8, 3, ioTIFF_RGB, lossless, 0, true},
      {"rgba", Pic::Alpha, ie24RGB, 8, 3, ioTIFF_RGB, lossless, 0, true},
      {"48-bit", Pic::Colour, ie48RGB, 16, 3, ioTIFF_RGB, lossless, 0, true},
      {"rgb jpeg", Pic::Grey, ie24RGB, 8, 3, ioTIFF_RGB, {ioTIFF_JPEG}, 12, true},
      {"cmyk", Pic::Colour, ie24RGB, 8, 4, ioTIFF_CMYK, lossless, 0, false},
      {"lab", Pic::Colour, ie24RGB, 8, 3, ioTIFF_CIELAB, {ioTIFF_UNCOMPRESSED, ioTIFF_LZW}, 0, false},
  };
  interop::ScratchDir dir;
  const std::string file = dir.File("ours.tif");
  for (const Case& c : cases)
    for (TIOTIFFCompression compression : c.compressions) {
      SCOPED_TRACE(std::string(c.name) + " compression " + std::to_string(compression));
      TImageIO io;
      Paint(io.IEBitmap(), c.pic, 45, 31, c.format);
      TIOParamsVals& p = io.IOParams();
      p.BITSPERSAMPLE = c.bits;
      p.SAMPLESPERPIXEL = c.spp;
      p.TIFF_PHOTOMETINTEPRET = c.ph;
      p.TIFF_COMPRESSION = compression;
      p.TIFF_JPEGQUALITY = 95;
      io.SaveToFileTIFF(file);
      ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
      // libtiff: no warning or error about the directory, and its own copy decodes.
      const std::string log = dir.File("tiffinfo.log");
      EXPECT_TRUE(interop::Sh("tiffinfo -D '" + file + "' > /dev/null 2> '" + log + "'"));
      const std::vector<std::uint8_t> complaints = interop::FileBytes(log);
      EXPECT_TRUE(complaints.empty()) << std::string(complaints.begin(), complaints.end());
      EXPECT_TRUE(interop::Run("tiffcp -c none '" + file + "' '" + dir.File("copy.tif") + "' 2>&1"));
      if (!c.comparePixels) continue;

      const std::vector<std::uint8_t> ours = interop::OurRGBA(io.IEBitmap());
      std::vector<std::uint8_t> magick;
      ASSERT_TRUE(interop::MagickRGBA(file, dir.File("magick.rgba"), magick));
      EXPECT_LE(RGBADiff(magick, ours), c.tolerance) << "ImageMagick";
      if (pillow) {
        std::vector<std::uint8_t> pil;
        ASSERT_TRUE(PillowRGBA(file, dir, pil));
        // Pillow shows 16-bit grey through 8-bit modes by clipping, not scaling.
        if (c.format != ie16g) {
          EXPECT_LE(RGBADiff(pil, ours), c.tolerance) << "Pillow";
        }
      }
      if (c.pic == Pic::Alpha) {
        EXPECT_EQ(std::vector<std::uint8_t>(magick.begin(), magick.begin() + 4), (std::vector<std::uint8_t>{100, 50, 25, 128}));
      }
    }
}

TEST(TiffWriterInterop, JpegSubsamplingAgreesWithTheTag) {
  PRAVIK_REQUIRE_TOOL("tiffinfo");
  PRAVIK_REQUIRE_TOOL("convert");
  interop::ScratchDir dir;
  const std::string file = dir.File("ours.tif");
  for (TIOJPEGCromaSubsampling s : {ioJPEG_HIGH, ioJPEG_MEDIUM, ioJPEG_NONE}) {
    SCOPED_TRACE(int(s));
    TImageIO io;
    Paint(io.IEBitmap(), Pic::Colour, 64, 48, ie24RGB);
    io.IOParams().TIFF_COMPRESSION = ioTIFF_JPEG;
    io.IOParams().TIFF_JPEGCOLORSPACE = ioJPEG_YCbCr;
    io.IOParams().JPEG_CROMASUBSAMPLING = s;
    io.IOParams().TIFF_JPEGQUALITY = 100;
    io.SaveToFileTIFF(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    const std::string log = dir.File("log");
    // Reading every strip makes libtiff compare the stream's sampling with the tag.
    EXPECT_TRUE(interop::Sh("tiffinfo -D -s '" + file + "' > /dev/null 2> '" + log + "'"));
    EXPECT_TRUE(interop::FileBytes(log).empty()) << std::string(interop::FileBytes(log).begin(), interop::FileBytes(log).end());
    // Both decode the same stream: a tag that disagreed would scramble libtiff's colours.
    std::vector<std::uint8_t> magick;
    ASSERT_TRUE(interop::MagickRGBA(file, dir.File("magick.rgba"), magick));
    TImageIO back;
    back.LoadFromFileTIFF(file);
    ASSERT_FALSE(back.AbortFlag) << back.AbortReason;
    EXPECT_LE(RGBADiff(magick, interop::OurRGBA(back.IEBitmap())), 3);
    if (s == ioJPEG_NONE) EXPECT_LE(RGBADiff(magick, interop::OurRGBA(io.IEBitmap())), 8);
  }
}

TEST(TiffWriterInterop, AppendedDirectoriesAreCountedByLibtiff) {
  PRAVIK_REQUIRE_TOOL("tiffinfo");
  interop::ScratchDir dir;
  const std::string file = dir.File("pages.tif");
  TImageIO io;
  Paint(io.IEBitmap(), Pic::Colour, 20, 10, ie24RGB);
  io.SaveToFileTIFF(file);
  for (int index : {0, 7, 1}) {
    io.IOParams().SetImageIndex(index);
    io.InsertToFileTIFF(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
  const std::string count = dir.File("count");
  ASSERT_TRUE(interop::Sh("tiffinfo '" + file + "' 2>&1 | grep -c 'TIFF Directory' > '" + count + "'"));
  const std::vector<std::uint8_t> n = interop::FileBytes(count);
  EXPECT_EQ(std::string(n.begin(), n.end()), "4\n");
  EXPECT_TRUE(interop::Run("tiffcp -c none '" + file + "' '" + dir.File("copy.tif") + "' 2>&1"));
}

TEST(TiffWriterInterop, LargeImagesAcrossStripsAndCodeTables) {
  PRAVIK_REQUIRE_TOOL("tiffcp");
  PRAVIK_REQUIRE_TOOL("convert");
  struct Case {
    const char* name;
    TIEPixelFormat format;
    int w, h;
    TIOTIFFCompression c;
    int fillOrder;
  };
  // Fax strips start over (the first T.4 row of a strip is one-dimensional);
  // noise fills the LZW table many times over.
  const Case cases[] = {
      {"G3 2D", ie1g, 4160, 2100, ioTIFF_G3FAX2D, 1}, {"G3 2D, fill order 2", ie1g, 4160, 2100, ioTIFF_G3FAX2D, 2},
      {"G4, fill order 2", ie1g, 4160, 2100, ioTIFF_G4FAX, 2}, {"G3 1D", ie1g, 4160, 2100, ioTIFF_G3FAX1D, 1},
      {"LZW noise", ie24RGB, 700, 800, ioTIFF_LZW, 1},
  };
  interop::ScratchDir dir;
  const std::string file = dir.File("ours.tif");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    TIEBitmap& b = io.IEBitmap();
    b.Allocate(c.w, c.h, c.format);
    std::uint32_t seed = 12345;
    for (int y = 0; y < c.h; ++y) {
      std::uint8_t* row = b.GetScanLine(y);
      for (int i = 0; i < b.GetRowLen(); ++i) {
        seed = seed * 1103515245u + 12345u;
        // Fax: runs of a few pixels, not noise, as scanned pages have.
        row[i] = c.format == ie1g ? std::uint8_t((y / 7 + i / 3) & 1 ? 0xF0 : 0x0F) ^ std::uint8_t((seed >> 24) & 0x81)
                                  : std::uint8_t(seed >> 24);
      }
    }
    io.IOParams().BITSPERSAMPLE = c.format == ie1g ? 1 : 8;
    io.IOParams().SAMPLESPERPIXEL = c.format == ie1g ? 1 : 3;
    io.IOParams().TIFF_COMPRESSION = c.c;
    io.IOParams().TIFF_FILLORDER = c.fillOrder;
    io.SaveToFileTIFF(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    EXPECT_GT(tifftest::ParseTIFF(tifftest::ReadFile(file)).strips.size(), 1u);
    const std::string plain = dir.File("plain.tif");
    ASSERT_TRUE(interop::Run("tiffcp -c none '" + file + "' '" + plain + "' 2>&1"));
    std::vector<std::uint8_t> magick;
    ASSERT_TRUE(interop::MagickRGBA(plain, dir.File("magick.rgba"), magick));
    EXPECT_EQ(RGBADiff(magick, interop::OurRGBA(b)), 0);
  }
}

TEST(TiffWriterInterop, CmykSamplesAreInkAmounts) {
  PRAVIK_REQUIRE_TOOL("tiffinfo");
  PRAVIK_REQUIRE_TOOL("convert");
  interop::ScratchDir dir;
  const std::string file = dir.File("ours.tif"), raw = dir.File("ink.cmyk");
  for (TIOTIFFCompression c : {ioTIFF_UNCOMPRESSED, ioTIFF_JPEG}) {
    SCOPED_TRACE(int(c));
    TImageIO io;
    Paint(io.IEBitmap(), Pic::Colour, 40, 24, ie24RGB);
    TIOParamsVals& p = io.IOParams();
    p.SAMPLESPERPIXEL = 4;
    p.TIFF_PHOTOMETINTEPRET = ioTIFF_CMYK;
    p.TIFF_COMPRESSION = c;
    p.TIFF_JPEGCOLORSPACE = ioJPEG_CMYK;
    p.TIFF_JPEGQUALITY = 100;
    io.SaveToFileTIFF(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    const std::string log = dir.File("log");
    EXPECT_TRUE(interop::Sh("tiffinfo -D '" + file + "' > /dev/null 2> '" + log + "'"));
    EXPECT_TRUE(interop::FileBytes(log).empty());
    // ImageMagick's raw samples of a separated image are ink (0 = none).
    ASSERT_TRUE(interop::Run("convert '" + file + "' -depth 8 'cmyk:" + raw + "'"));
    const std::vector<std::uint8_t> theirs = interop::FileBytes(raw);
    std::vector<std::uint8_t> ink;
    TIEBitmap& b = io.IEBitmap();
    std::vector<TCMYK> row(static_cast<std::size_t>(b.GetWidth()));
    for (int y = 0; y < b.GetHeight(); ++y) {
      IEConvertColorFunction(b.GetScanLine(y), iecmsBGR, row.data(), iecmsCMYK, b.GetWidth(), nullptr);
      for (const TCMYK& k : row)
        for (std::uint8_t v : {k.c, k.m, k.y, k.k}) ink.push_back(std::uint8_t(255 - v));
    }
    EXPECT_LE(RGBADiff(theirs, ink), c == ioTIFF_JPEG ? 12 : 0);
  }
}

// The composed frames of an animation, one page each, written page by page:
// libtiff sees every directory, ImageMagick the frames -coalesce shows.
TEST(TiffInterop, AnimationFramesBecomePages) {
  PRAVIK_REQUIRE_TOOL("convert");
  PRAVIK_REQUIRE_TOOL("tiffinfo");
  interop::ScratchDir dir;
  const std::string source = dir.File("source.gif"), doc = dir.File("frames.tif");
  ASSERT_TRUE(interop::MakeMagickAnimation(source));
  ASSERT_TRUE(interop::DocumentOfEveryFrame(source, doc, ioTIFF));
  const std::string count = dir.File("count.txt");
  ASSERT_TRUE(interop::Sh("tiffinfo '" + doc + "' 2>/dev/null | grep -c 'TIFF Directory' > '" + count + "'"));
  const std::vector<std::uint8_t> n = interop::FileBytes(count);
  EXPECT_EQ(std::string(n.begin(), n.end()), "4\n");
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    interop::TPixels theirs, page;
    ASSERT_TRUE(interop::MagickCoalesced(source, dir.File("s"), k, theirs));
    ASSERT_TRUE(interop::MagickRead(doc + "[" + std::to_string(k) + "]", dir.File("page.pam"), page));
    ASSERT_EQ(page.Width, theirs.Width);
    ASSERT_EQ(page.Height, theirs.Height);
    for (std::size_t i = 0; i < page.Colour.size(); ++i) {
      ASSERT_EQ(page.Alpha[i], theirs.Alpha[i]) << i;
      if (page.Alpha[i] != 0) ASSERT_EQ(page.Colour[i], theirs.Colour[i]) << i;
    }
  }
}

}  // namespace
}  // namespace pravik
