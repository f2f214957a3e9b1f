// PSD against ImageMagick and Pillow, which decode PSD independently of us:
// every mode our writer produces is read by both (where they read that mode)
// with the same samples, and the corpus files' merged images agree with
// ImageMagick's; so do 32-bit documents, merged images stored over white and
// CMYK documents with their own profile, built here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/psd/psd.h"
#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"
#include "imageio/imageio.h"
#include "interop/interop.h"

namespace pravik::interop {
namespace {

const char* const kPython = "/usr/bin/python3";

bool HavePillow() { return Run(std::string(kPython) + " -c 'import PIL' 2>/dev/null"); }

// Pillow's decode of the merged image: its mode and raw bytes (tobytes), and
// for "P" the palette's first entries.
struct TPillowImage {
  std::string Mode;
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Bytes, Palette;
};

bool PillowRead(const std::string& file, const std::string& scratch, TPillowImage& out) {
  const std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\n"
      "pal = bytes(im.getpalette()[:768]) if im.mode == 'P' else b''\n"
      "data = im.tobytes()\n"
      "with open(sys.argv[2], 'wb') as f:\n"
      "    f.write(('%s %d %d %d %d\\n' % (im.mode, im.size[0], im.size[1], len(data), len(pal))).encode())\n"
      "    f.write(data); f.write(pal)\n";
  SaveBytes(scratch + ".py", std::vector<std::uint8_t>(script.begin(), script.end()));
  if (!Run(std::string(kPython) + " '" + scratch + ".py' '" + file + "' '" + scratch + "' 2>/dev/null")) return false;
  std::ifstream in(scratch, std::ios::binary);
  std::string line;
  if (!std::getline(in, line)) return false;
  std::istringstream head(line);
  std::size_t data = 0, pal = 0;
  head >> out.Mode >> out.Width >> out.Height >> data >> pal;
  out.Bytes.resize(data);
  out.Palette.resize(pal);
  in.read(reinterpret_cast<char*>(out.Bytes.data()), std::streamsize(data));
  in.read(reinterpret_cast<char*>(out.Palette.data()), std::streamsize(pal));
  return bool(in);
}

// What a reader's raw samples of our image should be, per pixel format:
// 1-bit rows packed (1 = white), grey bytes, indexes, red-green-blue, ink
// amounts (ImageMagick's cmyk: and Pillow's CMYK), L with a and b offset by 128.
std::vector<std::uint8_t> ExpectedSamples(TIEBitmap& b) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < b.GetHeight(); ++y) {
    const std::uint8_t* row = b.GetScanLine(y);
    switch (b.GetPixelFormat()) {
      case ie1g: out.insert(out.end(), row, row + (b.GetWidth() + 7) / 8); break;
      case ie8g: case ie8p: out.insert(out.end(), row, row + b.GetWidth()); break;
      case ieCMYK:
        for (int i = 0; i < b.GetWidth() * 4; ++i) out.push_back(std::uint8_t(255 - row[i]));
        break;
      case ieCIELab:
        for (int x = 0; x < b.GetWidth(); ++x)
          out.insert(out.end(), {row[3 * x], std::uint8_t(row[3 * x + 1] + 128), std::uint8_t(row[3 * x + 2] + 128)});
        break;
      default:
        for (int x = 0; x < b.GetWidth(); ++x) {
          const TRGB p = b.GetPixels(x, y);
          out.insert(out.end(), {p.r, p.g, p.b});
        }
    }
  }
  return out;
}

// ImageMagick's raw samples of the merged image, in the same layout.
bool MagickSamples(const std::string& file, TIEPixelFormat format, const std::string& scratch,
                   std::vector<std::uint8_t>& out) {
  const std::string source = "'" + file + "[0]' ";
  std::string command;
  switch (format) {
    case ie8g: command = source + "-depth 8 gray:'" + scratch + "'"; break;
    case ieCMYK: command = source + "-depth 8 cmyk:'" + scratch + "'"; break;
    // The raw channels as stored: L, and a and b offset by half the range.
    case ieCIELab: command = source + "-set colorspace sRGB -depth 8 rgb:'" + scratch + "'"; break;
    default: command = source + "-depth 8 rgb:'" + scratch + "'";
  }
  if (!Run("convert " + command + " 2>/dev/null")) return false;
  out = FileBytes(scratch);
  return true;
}

void Scribble(TIEBitmap& bmp) {
  const int len = int((std::int64_t(bmp.GetWidth()) * bmp.GetBitCount() + 7) / 8);
  for (int y = 0; y < bmp.GetHeight(); ++y) {
    std::uint8_t* row = bmp.GetScanLine(y);
    // Runs and noise, so the PackBits rows hold both kinds of packet.
    for (int i = 0; i < len; ++i) row[i] = i % 20 < 8 ? std::uint8_t(y * 9) : std::uint8_t(i * 37 + y * 11);
  }
}

TEST(PSDInterop, OurFilesReadByImageMagickAndPillow) {
  PRAVIK_REQUIRE_TOOL("convert");
  const bool pillow = HavePillow();
  ScratchDir dir;
  struct Case {
    const char* what;
    TIEPixelFormat format;
    bool alpha;
    bool magick, pil;  // which readers take the mode
  };
  // ImageMagick 6 refuses every indexed PSD (its own too); Pillow has no
  // 16-bit PSD modes.
  const Case cases[] = {
      {"bitmap", ie1g, false, true, true},        {"grey", ie8g, false, true, true},
      {"grey 16", ie16g, false, true, false},     {"indexed", ie8p, false, false, true},
      {"RGB", ie24RGB, false, true, true},        {"RGB with alpha", ie24RGB, true, true, true},
      {"RGB 16", ie48RGB, false, true, false},    {"CMYK", ieCMYK, false, true, true},
      {"Lab", ieCIELab, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TImageIO io;
    TIEBitmap& bmp = io.IEBitmap();
    bmp.Allocate(45, 13, c.format);  // 45: a 1-bit row ends inside a byte
    Scribble(bmp);
    if (c.format == ie8p)
      for (int i = 0; i < 256; ++i) bmp.SetPalette(i, CreateRGB(std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2)));
    if (c.alpha)
      for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 45; ++x) bmp.SetAlpha(x, y, std::uint8_t(x * 5 + y));
    const std::string file = dir.File("ours.psd");
    io.SaveToFilePSD(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;

    if (c.magick) {
      if (c.format == ie16g || c.format == ie48RGB) {
        // 16-bit samples compared as words.
        TPam pam;
        ASSERT_TRUE(interop::Run("convert '" + file + "[0]' pam:'" + dir.File("m.pam") + "' 2>/dev/null"));
        ASSERT_TRUE(ReadPam(dir.File("m.pam"), pam));
        ASSERT_EQ(pam.Maxval, 65535);
        for (int y = 0; y < 13; ++y)
          for (int x = 0; x < 45; ++x) {
            if (c.format == ie16g) {
              ASSERT_EQ(pam.At(x, y, 0), bmp.GetPixels_ie16g(x, y)) << x << "," << y;
            } else {
              const TRGB48 p = bmp.GetPixels_ie48RGB(x, y);
              ASSERT_EQ(pam.At(x, y, 0), p.r) << x << "," << y;
              ASSERT_EQ(pam.At(x, y, 1), p.g);
              ASSERT_EQ(pam.At(x, y, 2), p.b);
            }
          }
      } else if (c.format == ie1g) {
        TPixels theirs;
        ASSERT_TRUE(MagickRead(file + "[0]", dir.File("m.pam"), theirs));
        EXPECT_EQ(MaxDifference(bmp, theirs), 0);
      } else if (c.alpha) {
        // The merged image is stored over white with its transparency, and
        // ImageMagick takes the white out again: the colours come back as
        // near as the stored byte lets them (255 / 2a either side).
        TPixels theirs;
        ASSERT_TRUE(MagickRead(file + "[0]", dir.File("m.pam"), theirs));
        ASSERT_TRUE(theirs.HasAlpha);
        for (int y = 0; y < 13; ++y)
          for (int x = 0; x < 45; ++x) {
            const int a = bmp.GetAlpha(x, y);
            ASSERT_EQ(theirs.AlphaAt(x, y), a) << x << "," << y;
            if (a == 0) continue;
            const TRGB p = bmp.GetPixels(x, y), q = theirs.At(x, y);
            const double near = 255.0 / (2 * a) + 1;
            ASSERT_NEAR(q.r, p.r, near) << x << "," << y;
            ASSERT_NEAR(q.g, p.g, near);
            ASSERT_NEAR(q.b, p.b, near);
          }
      } else {
        std::vector<std::uint8_t> theirs;
        ASSERT_TRUE(MagickSamples(file, c.format, dir.File("m.raw"), theirs));
        EXPECT_EQ(theirs, ExpectedSamples(bmp));
      }
      if (c.alpha) {
        // The alpha travels in the layer (frame 1), not in the merged image.
        TPixels layer;
        ASSERT_TRUE(MagickRead(file + "[1]", dir.File("l.pam"), layer));
        ASSERT_TRUE(layer.HasAlpha);
        for (int y = 0; y < 13; ++y)
          for (int x = 0; x < 45; ++x) ASSERT_EQ(layer.AlphaAt(x, y), bmp.GetAlpha(x, y)) << x << "," << y;
      }
    }
    if (c.pil && pillow) {
      TPillowImage theirs;
      ASSERT_TRUE(PillowRead(file, dir.File("p.bin"), theirs));
      EXPECT_EQ(theirs.Width, 45);
      EXPECT_EQ(theirs.Height, 13);
      std::vector<std::uint8_t> expected = ExpectedSamples(bmp);
      if (c.format == ie1g) {
        // Pillow takes the stored bits as they are (1 = white), where the
        // format and ImageMagick say 1 = black: it sees every bit inverted.
        const int perRow = (45 + 7) / 8;
        for (std::size_t i = 0; i < expected.size(); ++i) {
          expected[i] = std::uint8_t(~expected[i]);
          if (int(i % perRow) == perRow - 1) expected[i] &= std::uint8_t(0xFF00 >> (45 & 7));
        }
      } else if (c.alpha) {
        // Pillow shows the merged image as stored: over white, with its alpha.
        expected.clear();
        for (int y = 0; y < 13; ++y)
          for (int x = 0; x < 45; ++x) {
            const TRGB p = bmp.GetPixels(x, y);
            const int a = bmp.GetAlpha(x, y);
            const auto matte = [&](int v) { return std::uint8_t((2 * (v * a + 255 * (255 - a)) + 255) / 510); };
            expected.insert(expected.end(), {matte(p.r), matte(p.g), matte(p.b), std::uint8_t(a)});
          }
      } else if (c.format == ieCIELab) {
        // Pillow's LAB bytes hold a and b as signed values, as ieCIELab does.
        expected.clear();
        for (int y = 0; y < 13; ++y) expected.insert(expected.end(), bmp.GetScanLine(y), bmp.GetScanLine(y) + 45 * 3);
      }
      EXPECT_EQ(theirs.Bytes, expected) << "Pillow mode " << theirs.Mode;
      if (c.format == ie8p) {
        ASSERT_EQ(theirs.Palette.size(), 768u);
        for (int i = 0; i < 256; ++i) {
          const TRGB p = bmp.GetPalette(i);
          ASSERT_EQ(theirs.Palette[3 * i], p.r) << i;
          ASSERT_EQ(theirs.Palette[3 * i + 1], p.g) << i;
          ASSERT_EQ(theirs.Palette[3 * i + 2], p.b) << i;
        }
      }
    }
  }
}

// A layer list: ImageMagick lists the merged image and each layer at its
// place, with its pixels; Pillow lists the layers by name and box. (Pillow
// passes over a layer that has a user mask, so the mask goes to
// ImageMagick only.)
TEST(PSDInterop, LayersAsTheReadersList) {
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  for (const bool withMask : {false, true}) {
    SCOPED_TRACE(withMask ? "with a user mask" : "plain layers");
    TIEBitmap image(12, 9, ie24RGB);
    std::vector<TPSDLayer> layers(withMask ? 3 : 2);
    layers[0].Bitmap = std::make_unique<TIEBitmap>(12, 9, ie24RGB);
    layers[0].Bitmap->Fill(0x204060);
    layers[0].Name = "back";
    layers[1].Bitmap = std::make_unique<TIEBitmap>(5, 3, ie24RGB);
    layers[1].Bitmap->Fill(0x0000FF);  // red (TColor order)
    layers[1].Bitmap->SetAlpha(4, 2, 0);
    layers[1].Left = 6;
    layers[1].Top = 4;
    layers[1].Name = "red";
    if (withMask) {
      layers[2].IsMask = true;
      layers[2].Left = 6;
      layers[2].Top = 4;
      layers[2].Bitmap = std::make_unique<TIEBitmap>(5, 3, ie8g);
      layers[2].Bitmap->Fill(255);
      layers[2].Bitmap->SetPixels_ie8(0, 0, 0);  // the mask hides this pixel
    }
    TIOParamsVals params;
    TProgressRec progress;
    TMemoryStream out;
    IEWritePSD(out, params, progress, image, &layers);
    const std::string file = dir.File("layers.psd");
    SaveBytes(file, out.Bytes());

    ASSERT_TRUE(Sh("identify -format '%w %h %X %Y\n' '" + file + "' > '" + dir.File("frames.txt") + "' 2>/dev/null"));
    const std::vector<std::uint8_t> frames = FileBytes(dir.File("frames.txt"));
    EXPECT_EQ(std::string(frames.begin(), frames.end()), "12 9 +0 +0\n12 9 +0 +0\n5 3 +6 +4\n");
    TPixels red;
    ASSERT_TRUE(MagickRead(file + "[2]", dir.File("red.pam"), red));
    EXPECT_EQ(red.At(0, 0), CreateRGB(255, 0, 0));
    EXPECT_EQ(red.AlphaAt(0, 0), withMask ? 0 : 255);
    EXPECT_EQ(red.AlphaAt(1, 0), 255);
    EXPECT_EQ(red.AlphaAt(4, 2), 0);

    if (withMask || !HavePillow()) continue;
    const std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
        "print(';'.join('%s %s %d,%d,%d,%d' % ((l[0], l[1]) + tuple(l[2])) for l in im.layers))\n";
    SaveBytes(dir.File("layers.py"), std::vector<std::uint8_t>(script.begin(), script.end()));
    ASSERT_TRUE(Sh(std::string(kPython) + " '" + dir.File("layers.py") + "' '" + file + "' > '" + dir.File("p.txt") + "'"));
    const std::vector<std::uint8_t> listed = FileBytes(dir.File("p.txt"));
    EXPECT_EQ(std::string(listed.begin(), listed.end()), "back RGB 0,0,12,9;red RGBA 6,4,11,7\n");
  }
}

// ImageMagick's PSD files (a layer per image, RLE rows) read by us.
TEST(PSDInterop, ImageMagickFilesReadByUs) {
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  struct Case {
    const char* what;
    const char* options;
    bool alpha;
  };
  const Case cases[] = {
      {"RGB", "", false},
      {"RGB with alpha", "-alpha set -channel A -fx 'i/w' +channel", true},
      {"RGB with alpha, ZIP layer channels", "-alpha set -channel A -fx 'i/w' +channel -compress Zip", true},
      {"grey", "-colorspace Gray", false},
      {"uncompressed", "-compress None", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIEBitmap source;
    MakePicture(source, 37, 11);
    const std::string file = dir.File("theirs.psd");
    ASSERT_TRUE(MagickWrite(RGBBytes(source), "rgb", 37, 11, dir.File("in.rgb"), c.options, file));
    TImageIO io;
    ASSERT_TRUE(Load(io, file)) << io.AbortReason;
    EXPECT_EQ(io.Warning, "");
    if (!c.alpha) {
      TPixels theirs;
      ASSERT_TRUE(MagickRead(file + "[0]", dir.File("m.pam"), theirs));
      EXPECT_EQ(MaxDifference(io.IEBitmap(), theirs), 0);
      continue;
    }
    // With transparency ImageMagick writes 16-bit samples, and a merged
    // image whose colours it mattes: the layer (frame 1) holds the colours
    // and the alpha we take. 16-bit samples: we keep the high byte,
    // ImageMagick rounds.
    TPixels layer;
    ASSERT_TRUE(MagickRead(file + "[1]", dir.File("l.pam"), layer));
    ASSERT_TRUE(io.IEBitmap().GetHasAlphaChannel());
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 37; ++x) {
        ASSERT_NEAR(io.IEBitmap().GetAlpha(x, y), layer.AlphaAt(x, y), 1) << x << "," << y;
        const TRGB a = io.IEBitmap().GetPixels(x, y), b = layer.At(x, y);
        ASSERT_NEAR(a.r, b.r, 1) << x << "," << y;
        ASSERT_NEAR(a.g, b.g, 1);
        ASSERT_NEAR(a.b, b.b, 1);
      }
  }
}

// The corpus files ImageMagick decodes: our merged image has its pixels.
TEST(PSDInterop, CorpusMergedImagesAgreeWithImageMagick) {
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  const std::string corpus = std::string(PRAVIK_SHARED_DIR) + "/corpus/pillow/";
  for (const char* name : {"hopper.psd", "hopper_merged.psd", "five_channels.psd", "negative_layer_count.psd",
                           "negative_top_left_layer.psd", "rgba.psd", "psd-oob-write.psd", "psd-oob-write-overflow.psd",
                           "psd-oob-write-x.psd", "psd-oob-write-y.psd",
                           "timeout-dedc7a4ebd856d79b4359bbcc79e8ef231ce38f6.psd"}) {
    SCOPED_TRACE(name);
    const std::string file = corpus + name;
    if (!std::ifstream(file)) GTEST_SKIP() << "corpus not present";
    TImageIO io;
    ASSERT_TRUE(Load(io, file)) << io.AbortReason;
    TPixels theirs;
    ASSERT_TRUE(MagickRead(file + "[0]", dir.File("m.pam"), theirs));
    ASSERT_EQ(io.IEBitmap().GetWidth(), theirs.Width);
    EXPECT_EQ(MaxDifference(io.IEBitmap(), theirs, true), 0);
  }
}

// ---- documents built here --------------------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

void BE(Bytes& b, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// A sample of depth 8, 16 or 32 (then a float), big-endian.
void Sample(Bytes& b, int depth, double v) {
  if (depth == 32) {
    const float f = float(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    BE(b, bits, 4);
  } else {
    BE(b, std::uint32_t(v), depth / 8);
  }
}

// A version 1 document with the planes (stored bytes) as its raw merged
// image; with transparency a negative layer count and one 1 x 1 layer,
// which is not the picture.
Bytes Document(int mode, int depth, int width, int height, const std::vector<Bytes>& planes, bool transparent) {
  Bytes b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  BE(b, std::uint32_t(planes.size()), 2);
  BE(b, std::uint32_t(height), 4);
  BE(b, std::uint32_t(width), 4);
  BE(b, std::uint32_t(depth), 2);
  BE(b, std::uint32_t(mode), 2);
  BE(b, 0, 4);  // colour data
  BE(b, 0, 4);  // resources
  if (!transparent) {
    BE(b, 0, 4);
  } else {
    Bytes info;
    BE(info, 0xFFFF, 2);  // -1 layers
    BE(info, 0, 4);
    BE(info, 0, 4);
    BE(info, 1, 4);
    BE(info, 1, 4);
    BE(info, 1, 2);  // one channel: 0, raw
    BE(info, 0, 2);
    BE(info, 2 + std::uint32_t(depth / 8), 4);
    info.insert(info.end(), {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 255, 0, 0, 0});
    BE(info, 12, 4);  // extra: no mask, no blending ranges, empty name
    BE(info, 0, 4);
    BE(info, 0, 4);
    info.insert(info.end(), {0, 0, 0, 0});
    BE(info, 0, 2);
    Sample(info, depth, 0);
    if (info.size() & 1) info.push_back(0);
    BE(b, std::uint32_t(info.size() + 8), 4);
    BE(b, std::uint32_t(info.size()), 4);
    b.insert(b.end(), info.begin(), info.end());
    BE(b, 0, 4);
  }
  BE(b, 0, 2);  // raw
  for (const Bytes& p : planes) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// 32-bit grey and RGB: our 16-bit words are ImageMagick's, beyond 0..1 too;
// with a merged transparency, its colours without the white as well.
TEST(PSDInterop, FloatDocumentsAsImageMagickReadsThem) {
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  constexpr int W = 23, H = 3;
  struct Case {
    const char* what;
    int mode;
    bool transparent;
  };
  for (const Case& c : {Case{"grey", 1, false}, Case{"RGB", 3, false}, Case{"RGB with transparency", 3, true}}) {
    SCOPED_TRACE(c.what);
    const int colours = c.mode == 1 ? 1 : 3;
    std::vector<Bytes> planes(std::size_t(colours + (c.transparent ? 1 : 0)));
    for (int p = 0; p < int(planes.size()); ++p)
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          double v = (x * 7 + y * 5 + p * 3) % 23 / 18.0 - 0.1;  // -0.1 to 1.12
          // Over white at alpha a a sample is at least 1 - a (ImageMagick
          // wraps what the white would take below 0).
          if (c.transparent && p < colours) v = 1.0 - (0.2 + x / 40.0) * (1.0 - std::max(v, 0.0));
          if (c.transparent && p == colours) v = 0.2 + x / 40.0;
          Sample(planes[std::size_t(p)], 32, v);
        }
    const std::string file = dir.File("f.psd");
    SaveBytes(file, Document(c.mode, 32, W, H, planes, c.transparent));
    TImageIO io;
    ASSERT_TRUE(Load(io, file, true)) << io.AbortReason;
    TIEBitmap& ours = io.IEBitmap();
    TPam pam;
    ASSERT_TRUE(interop::Run("convert '" + file + "[0]' -depth 16 pam:'" + dir.File("m.pam") + "' 2>/dev/null"));
    ASSERT_TRUE(ReadPam(dir.File("m.pam"), pam));
    ASSERT_EQ(pam.Width, W);
    ASSERT_EQ(pam.Maxval, 65535);
    ASSERT_EQ(pam.Depth, colours + (c.transparent ? 1 : 0));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        if (c.mode == 1) {
          ASSERT_EQ(ours.GetPixels_ie16g(x, y), pam.At(x, y, 0));
          continue;
        }
        const TRGB48 p = ours.GetPixels_ie48RGB(x, y);
        const int tolerance = c.transparent ? 1 : 0;  // its doubles against our integers
        ASSERT_NEAR(p.r, pam.At(x, y, 0), tolerance);
        ASSERT_NEAR(p.g, pam.At(x, y, 1), tolerance);
        ASSERT_NEAR(p.b, pam.At(x, y, 2), tolerance);
        if (c.transparent) {
          ASSERT_EQ(ours.GetAlpha(x, y), pam.At(x, y, 3) >> 8);
        }
      }
  }
}

// A merged image stored over white, every stored value at a few alphas, 8
// and 16 bits: ImageMagick takes the white out as we do (where the result
// is in range: below it ImageMagick wraps, we clamp to 0).
TEST(PSDInterop, MergedImageWithoutTheWhiteAsImageMagick) {
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  const int alphas[] = {1, 77, 150, 254};
  for (int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    constexpr int W = 256, H = 4;
    std::vector<Bytes> planes(4);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int scale = depth == 16 ? 257 : 1;
        Sample(planes[0], depth, x * scale);
        Sample(planes[1], depth, std::max(255 - x / 2, 255 - alphas[y]) * scale);
        Sample(planes[2], depth, std::max(x, 255 - alphas[y]) * scale);
        Sample(planes[3], depth, alphas[y] * scale);
      }
    const std::string file = dir.File("m.psd");
    SaveBytes(file, Document(3, depth, W, H, planes, true));
    TImageIO io;
    ASSERT_TRUE(Load(io, file)) << io.AbortReason;
    TPixels theirs;
    ASSERT_TRUE(MagickRead(file + "[0]", dir.File("m.pam"), theirs));
    ASSERT_TRUE(theirs.HasAlpha);
    int compared = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        const TRGB p = io.IEBitmap().GetPixels(x, y), q = theirs.At(x, y);
        ASSERT_EQ(io.IEBitmap().GetAlpha(x, y), theirs.AlphaAt(x, y));
        ASSERT_NEAR(p.g, q.g, 1);
        ASSERT_NEAR(p.b, q.b, 1);
        if (x >= 255 - alphas[y]) {
          ASSERT_NEAR(p.r, q.r, 1);
          ++compared;
        } else {
          ASSERT_EQ(p.r, 0) << "what the white would take below 0 is 0";
        }
      }
    EXPECT_GT(compared, 0);
  }
  // The case the white made too light: 164 at alpha 150 is 100.
  std::vector<Bytes> planes(4);
  for (int p = 0; p < 3; ++p) Sample(planes[std::size_t(p)], 8, 164);
  Sample(planes[3], 8, 150);
  const std::string file = dir.File("one.psd");
  SaveBytes(file, Document(3, 8, 1, 1, planes, true));
  TImageIO io;
  ASSERT_TRUE(Load(io, file)) << io.AbortReason;
  EXPECT_EQ(io.IEBitmap().GetPixels(0, 0), CreateRGB(100, 100, 100));
  TPixels theirs;
  ASSERT_TRUE(MagickRead(file + "[0]", dir.File("one.pam"), theirs));
  EXPECT_EQ(theirs.At(0, 0), CreateRGB(100, 100, 100));
}

// A CMYK document carrying its own profile (ghostscript's, not the press
// one): our colours are ImageMagick's through that profile.
TEST(PSDInterop, CMYKDocumentsOwnProfileAsImageMagick) {
  PRAVIK_REQUIRE_TOOL("convert");
  const std::string cmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  const std::string srgb = "/usr/share/color/icc/colord/sRGB.icc";
  if (!std::ifstream(cmyk) || !std::ifstream(srgb)) GTEST_SKIP() << "ghostscript's and colord's profiles not installed";
  ScratchDir dir;
  const std::string file = dir.File("cmyk.psd");
  ASSERT_TRUE(interop::Run("convert -size 64x16 gradient:red-blue -fx 'u*(1-j/40)' -profile '" + srgb + "' -profile '" + cmyk +
                  "' '" + file + "' 2>/dev/null"));
  TImageIO io;
  ASSERT_TRUE(Load(io, file)) << io.AbortReason;
  TPixels theirs, press;
  ASSERT_TRUE(interop::Run("convert '" + file + "[0]' -profile '" + srgb + "' -depth 8 pam:'" + dir.File("m.pam") + "' 2>/dev/null"));
  ASSERT_TRUE(ParsePam(dir.File("m.pam"), theirs));
  ASSERT_EQ(theirs.Width, 64);
  // lcms2 at 16 bits here, ImageMagick's own rounding there.
  EXPECT_LE(MaxDifference(io.IEBitmap(), theirs), 4);
}

}  // namespace
}  // namespace pravik::interop
