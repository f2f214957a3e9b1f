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
  };
  return m;
}

bool IsTiff(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = path.substr(dot);
  return ext == ".tif" || ext == ".tiff" || ext == ".TIF";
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

// libtiff's RGBA decode (tiff2rgba, premultiplied alpha) of a file: its size
// and red, green, blue, alpha bytes, rows top first.
bool LibtiffRGBA(const std::string& file, const interop::ScratchDir& dir, int& w, int& h, tifftest::Bytes& rgba) {
  const std::string ref = dir.File("ref.tif");
  if (!interop::Run("tiff2rgba -c none '" + file + "' " + ref + " 2>/dev/null")) return false;
  const tifftest::Parsed p = tifftest::ParseTIFF(tifftest::ReadFile(ref));
  w = int(p.Get(256)), h = int(p.Get(257));
  rgba.clear();
  for (const auto& s : p.strips) rgba.insert(rgba.end(), s.begin(), s.end());
  // tiff2rgba keeps the source's fill order.
  if (p.Get(266, 1) == 2)
    for (auto& b : rgba) b = std::uint8_t(((b * 0x0802u & 0x22110u) | (b * 0x8020u & 0x88440u)) * 0x10101u >> 16);
  return rgba.size() >= std::size_t(w) * h * 4;
}

// Pixels of ours that differ from libtiff's premultiplied RGBA by more than
// `tolerance` once ours is premultiplied (rounded, as libtiff does) too, or
// whose alpha differs by more (libtiff rounds 16-bit samples to 8 bits, we
// take the high byte).
std::int64_t PremultipliedDifferences(TIEBitmap& ours, const tifftest::Bytes& rgba, int tolerance,
                                      std::string* first = nullptr) {
  std::int64_t differ = 0;
  const bool alpha = ours.GetHasAlphaChannel();
  for (int y = 0; y < ours.GetHeight(); ++y)
    for (int x = 0; x < ours.GetWidth(); ++x) {
      const std::uint8_t* q = rgba.data() + (std::size_t(y) * ours.GetWidth() + x) * 4;
      const int a = alpha ? ours.GetAlpha(x, y) : 255;
      const TRGB c = ours.GetPixels(x, y);
      const auto pre = [a](int v) { return (v * a + 127) / 255; };
      if ((alpha && std::abs(a - q[3]) > tolerance) || std::abs(pre(c.r) - q[0]) > tolerance || std::abs(pre(c.g) - q[1]) > tolerance ||
          std::abs(pre(c.b) - q[2]) > tolerance) {
        if (differ++ == 0 && first != nullptr)
          *first = "at " + std::to_string(x) + "," + std::to_string(y) + ": ours " + std::to_string(c.r) + " " +
                   std::to_string(c.g) + " " + std::to_string(c.b) + " " + std::to_string(a) + ", libtiff " +
                   std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]) + " " + std::to_string(q[3]);
      }
    }
  return differ;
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
    int w = 0, h = 0;
    tifftest::Bytes rgba;
    if (!LibtiffRGBA(full, dir, w, h, rgba)) continue;
    const bool known = KnownDifferences().count(f.path) != 0;
    if (w != io.IEBitmap().GetWidth() || h != io.IEBitmap().GetHeight()) {
      if (known) continue;
      ADD_FAILURE() << f.path << ": size " << io.IEBitmap().GetWidth() << "x" << io.IEBitmap().GetHeight()
                    << ", libtiff " << w << "x" << h;
      continue;
    }
    ++compared;
    std::string first;
    const std::int64_t differ = PremultipliedDifferences(io.IEBitmap(), rgba, 2, &first);
    if (!known) EXPECT_EQ(differ, 0) << f.path << ": pixels differ from libtiff's, first " << first;
    if (known && differ == 0) ADD_FAILURE() << f.path << " is listed as different but matches";
  }
  EXPECT_GT(compared, 50);
}

// What tiffinfo says of a file (its first directory), for checking that a
// fixture is the kind of file it stands for.
std::string TiffInfo(const std::string& file) { return interop::Capture("tiffinfo '" + file + "' 2>&1"); }

// Associated alpha, built here as other programs write it: libtiff's RGBA is
// the stored (premultiplied) colour; ours is straight and gives it back when
// premultiplied again. ImageMagick and Pillow divide and truncate as we do:
// for 8-bit data their straight values are ours exactly (16-bit data is
// divided at 16 bits here and by ImageMagick, at 8 by Pillow).
TEST(TiffInterop, AssociatedAlphaAgreesWithLibtiffImageMagickAndPillow) {
  PRAVIK_REQUIRE_TOOL("tiff2rgba");
  PRAVIK_REQUIRE_TOOL("tiffinfo");
  PRAVIK_REQUIRE_TOOL("convert");
  const bool pillow = HavePillow();
  if (!pillow) std::fprintf(stderr, "Pillow is not installed: its reads are skipped\n");
  interop::ScratchDir dir;
  const int w = 16, h = 8;
  struct Case {
    const char* name;
    int bits, photometric, samples;
    bool libtiffAlpha;  // libtiff's RGBA reader drops 16-bit grey's alpha
    bool byPillow;      // Pillow reads no grey with associated alpha
  };
  for (const Case& c : {Case{"RGBA 8", 8, 2, 4, true, true}, Case{"RGBA 16", 16, 2, 4, true, false},
                        Case{"grey+alpha 8", 8, 1, 2, true, false}, Case{"grey+alpha 16", 16, 1, 2, false, false}}) {
    // Straight colour premultiplied by alpha (0 to 255 across the rows), and
    // the pixel stored 2,2,2 at 3.
    tifftest::Bytes data;
    const int max = (1 << c.bits) - 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::int64_t a = (y == 0 ? 255 * x / (w - 1) : (x * 37 + y * 11) % 256) * max / 255;
        std::vector<std::int64_t> v;
        for (int k = 0; k + 1 < c.samples; ++k) v.push_back((x * 4111 + y * 2029 + k * 9091) % (max + 1) * a / max);
        v.push_back(a);
        if (x == 1 && y == 1) v.assign(std::size_t(c.samples), 2 * max / 255), v.back() = 3 * max / 255;
        for (const std::int64_t s : v) {
          if (c.bits == 16) data.insert(data.end(), {std::uint8_t(s), std::uint8_t(s >> 8)});
          else data.push_back(std::uint8_t(s));
        }
      }
    std::vector<tifftest::Tag> tags = {{256, 4, {std::uint32_t(w)}}, {257, 4, {std::uint32_t(h)}},
                                       {258, 3, std::vector<std::uint32_t>(std::size_t(c.samples), std::uint32_t(c.bits))},
                                       {259, 3, {1}}, {262, 3, {std::uint32_t(c.photometric)}},
                                       {277, 3, {std::uint32_t(c.samples)}}, {278, 4, {std::uint32_t(h)}}, {338, 3, {1}}};
    const std::string file = dir.File("assoc.tif");
    interop::SaveBytes(file, tifftest::MakeTIFF(tags, data));
    EXPECT_NE(TiffInfo(file).find("assoc-alpha"), std::string::npos) << c.name;
    TImageIO io;
    ASSERT_TRUE(interop::Load(io, file)) << c.name << ": " << io.AbortReason;
    ASSERT_TRUE(io.IEBitmap().GetHasAlphaChannel()) << c.name;
    const TRGB p = io.IEBitmap().GetPixels(1, 1);
    EXPECT_EQ(int(p.r), 170) << c.name;
    int rw = 0, rh = 0;
    tifftest::Bytes rgba;
    ASSERT_TRUE(LibtiffRGBA(file, dir, rw, rh, rgba)) << c.name;
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    if (c.libtiffAlpha) {
      std::string first;
      EXPECT_EQ(PremultipliedDifferences(io.IEBitmap(), rgba, 1, &first), 0) << c.name << ", first " << first;
    }
    const std::vector<std::uint8_t> ours = interop::OurRGBA(io.IEBitmap());
    std::vector<std::uint8_t> magick, pil;
    ASSERT_TRUE(interop::MagickRGBA(file, dir.File("magick.rgba"), magick));
    EXPECT_LE(RGBADiff(magick, ours), c.bits == 8 ? 0 : 1) << c.name;
    if (pillow && c.byPillow) {
      ASSERT_TRUE(PillowRGBA(file, dir, pil)) << c.name;
      EXPECT_EQ(RGBADiff(pil, ours), 0) << c.name;
    }
    // As libtiff's own writer lays it out (tiles, LZW with the predictor): the same.
    const tifftest::Bytes tiled = tifftest::Tiffcp(interop::FileBytes(file), "-c lzw:2 -t -w 16 -l 16");
    ASSERT_FALSE(tiled.empty()) << c.name;
    const std::string tiledFile = dir.File("assoc-tiled.tif");
    interop::SaveBytes(tiledFile, tiled);
    EXPECT_NE(TiffInfo(tiledFile).find("assoc-alpha"), std::string::npos) << c.name;
    TImageIO again;
    ASSERT_TRUE(interop::Load(again, tiledFile)) << c.name << ": " << again.AbortReason;
    EXPECT_EQ(RGBADiff(interop::OurRGBA(again.IEBitmap()), ours), 0) << c.name;
  }
}

// CMYK with an alpha sample: libtiff's RGBA reader drops CMYK's alpha (it
// gives every pixel 255), so the alpha is compared with ImageMagick's, which
// keeps it; the colour with our own reading of the same inks without alpha
// (CMYK goes through the press profile here, not libtiff's formula).
TEST(TiffInterop, CmykAlphaAgreesWithImageMagick) {
  PRAVIK_REQUIRE_TOOL("tiff2rgba");
  PRAVIK_REQUIRE_TOOL("convert");
  interop::ScratchDir dir;
  const int w = 8, h = 4;
  for (const std::uint32_t extra : {1u, 2u}) {
    tifftest::Bytes data, opaque;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Alpha a multiple of 5 and inks of 51: premultiplied they divide exactly.
        const int a = (x + 8 * y) * 5;
        for (int k = 0; k < 4; ++k) {
          const int ink = ((x + y + k) % 6) * 51;
          opaque.push_back(std::uint8_t(a == 0 ? 0 : ink));
          data.push_back(std::uint8_t(extra == 1 ? ink * a / 255 : a == 0 ? 0 : ink));
        }
        data.push_back(std::uint8_t(a));
      }
    auto tags = [&](int samples) {
      std::vector<tifftest::Tag> t = {{256, 4, {std::uint32_t(w)}}, {257, 4, {std::uint32_t(h)}},
                                      {258, 3, std::vector<std::uint32_t>(std::size_t(samples), 8)}, {259, 3, {1}},
                                      {262, 3, {5}}, {277, 3, {std::uint32_t(samples)}}, {278, 4, {std::uint32_t(h)}}};
      if (samples == 5) t.push_back({338, 3, {extra}});
      return t;
    };
    const std::string file = dir.File("cmyka.tif");
    interop::SaveBytes(file, tifftest::MakeTIFF(tags(5), data));
    TImageIO io, ref;
    ASSERT_TRUE(interop::Load(io, file)) << io.AbortReason;
    ASSERT_TRUE(io.IEBitmap().GetHasAlphaChannel());
    int rw = 0, rh = 0;
    tifftest::Bytes rgba;
    ASSERT_TRUE(LibtiffRGBA(file, dir, rw, rh, rgba));
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    std::vector<std::uint8_t> magick;
    ASSERT_TRUE(interop::MagickRGBA(file, dir.File("magick.rgba"), magick));
    ASSERT_EQ(magick.size(), std::size_t(w) * h * 4);
    const std::string plain = dir.File("cmyk.tif");
    interop::SaveBytes(plain, tifftest::MakeTIFF(tags(4), opaque));
    ASSERT_TRUE(interop::Load(ref, plain)) << ref.AbortReason;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int a = io.IEBitmap().GetAlpha(x, y);
        EXPECT_EQ(a, magick[(std::size_t(y) * w + x) * 4 + 3]) << extra << " at " << x << "," << y;
        if (a == 0) continue;
        const TRGB c = io.IEBitmap().GetPixels(x, y), e = ref.IEBitmap().GetPixels(x, y);
        EXPECT_TRUE(c.r == e.r && c.g == e.g && c.b == e.b) << extra << " at " << x << "," << y;
      }
  }
}

// Old-style JPEG built here as files carry it (one JPEG of our writer per
// tile or strip, wrapped with the interchange format or the table tags):
// libtiff's own old-style JPEG reading gives the same pixels.
TEST(TiffInterop, OldStyleJpegTilesAndStripsMatchLibtiff) {
  PRAVIK_REQUIRE_TOOL("tiff2rgba");
  PRAVIK_REQUIRE_TOOL("tiffinfo");
  interop::ScratchDir dir;
  const int w = 40, h = 40;
  struct Case {
    const char* name;
    tifftest::OldJpeg how;
    int cw, ch;  // cw 0: strips
    TIOJPEGCromaSubsampling sampling;
  };
  // libtiff reads table tags as one stream as tall as a column of chunks, so
  // tiles with table tags are left out (it misplaces their second row).
  const Case cases[] = {
      {"tiles, interchange format, 1x1", tifftest::OldJpeg::HeaderAndData, 16, 16, ioJPEG_NONE},
      {"tiles, interchange format, 2x2", tifftest::OldJpeg::HeaderAndData, 16, 16, ioJPEG_HIGH},
      {"strips, interchange format, 2x2", tifftest::OldJpeg::HeaderAndData, 0, 16, ioJPEG_HIGH},
      {"strips, table tags, 2x2", tifftest::OldJpeg::TablesInTags, 0, 16, ioJPEG_HIGH},
  };
  for (const Case& c : cases) {
    const int sub = c.sampling == ioJPEG_NONE ? 1 : 2;
    const int cw = c.cw > 0 ? c.cw : w, across = (w + cw - 1) / cw, down = (h + c.ch - 1) / c.ch;
    std::vector<tifftest::Bytes> jpegs;
    for (int ty = 0; ty < down; ++ty)
      for (int tx = 0; tx < across; ++tx) {
        TImageIO io;
        io.IEBitmap().Allocate(cw, c.ch, ie24RGB);
        for (int y = 0; y < c.ch; ++y)
          for (int x = 0; x < cw; ++x) {
            const int gx = tx * cw + x, gy = ty * c.ch + y;
            io.IEBitmap().SetPixels_ie24RGB(x, y, TRGB{std::uint8_t(gx * 6), std::uint8_t(255 - gy * 5), std::uint8_t((gx * gy) & 255)});
          }
        io.IOParams().JPEG_QUALITY = 90;
        io.IOParams().JPEG_CROMASUBSAMPLING = c.sampling;
        TMemoryStream out;
        io.SaveToStream(out, ioJPEG);
        ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
        jpegs.push_back(out.Bytes());
      }
    const std::string file = dir.File("ojpeg.tif");
    interop::SaveBytes(file, tifftest::MakeOldJpegTIFF(c.how, w, h, c.cw, c.ch, sub, sub, jpegs));
    const std::string info = TiffInfo(file);
    EXPECT_NE(info.find("Old-style JPEG"), std::string::npos) << c.name << "\n" << info;
    EXPECT_EQ(info.find("Tile Width") != std::string::npos, c.cw > 0) << c.name << "\n" << info;
    TImageIO io;
    ASSERT_TRUE(interop::Load(io, file)) << c.name << ": " << io.AbortReason;
    EXPECT_TRUE(io.Warning.empty()) << c.name << ": " << io.Warning;
    int rw = 0, rh = 0;
    tifftest::Bytes rgba;
    ASSERT_TRUE(LibtiffRGBA(file, dir, rw, rh, rgba)) << c.name;
    ASSERT_EQ(rw, io.IEBitmap().GetWidth()) << c.name;
    ASSERT_EQ(rh, io.IEBitmap().GetHeight()) << c.name;
    std::string first;
    EXPECT_EQ(PremultipliedDifferences(io.IEBitmap(), rgba, 1, &first), 0) << c.name << ", first " << first;
  }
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
