// WebP, HEIC, AVIF and JPEG XL against the libraries' own tools: files the
// tools make decode as their decoders decode them (lossless ones exactly),
// our files decode with the tools (lossless ones exactly), the file's
// rotation and 10-bit samples are honoured, and camera data reaches a JPEG.
#include <cmath>
#include <cstring>
#include <string>

#include "interop/interop.h"

namespace pravik::interop {
namespace {

// A picture with gradients, an edge and a transparent corner, as PNG.
bool MakeSource(const std::string& png, bool alpha) {
  return Run("convert -size 48x32 gradient:'#d02010-#1040c0' \\( -size 48x32 xc:none -fill '#20c040' -draw "
             "'circle 24,16 24,4' \\) -composite " +
             std::string(alpha ? "\\( -size 48x32 xc:white -fill black -draw 'rectangle 0,0 11,7' \\) -alpha off "
                                 "-compose copy_opacity -composite "
                               : "-alpha off ") +
             "-depth 8 PNG32:'" + png + "'");
}

// Peak signal-to-noise ratio of the colours of pixels opaque in b, in dB.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3 || b[i | 3] != 255) continue;
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
    ++n;
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

struct Tool {
  const char* Name;
  const char* Ext;
  const char* Encode;    // {in} {out}: lossless
  const char* EncodeLossy;
  const char* Decode;    // {in} {out}: to PNG
  int Format;
};

const Tool kTools[] = {
    {"WebP", "webp", "cwebp -quiet -lossless -exact {in} -o {out}", "cwebp -quiet -q 80 {in} -o {out}",
     "dwebp -quiet {in} -o {out}", ioWEBP},
    {"AVIF", "avif", "avifenc -l {in} {out}", "avifenc --min 20 --max 30 {in} {out}", "avifdec -d 8 {in} {out}",
     ioAVIF},
    {"JPEG XL", "jxl", "cjxl -q 100 {in} {out}", "cjxl -d 1 {in} {out}", "djxl {in} {out}", ioJXL},
    {"HEIC", "heic", "heif-enc -L -p chroma=444 --matrix_coefficients=0 {in} -o {out}", "heif-enc -q 80 {in} -o {out}",
     "heif-convert {in} {out}", ioHEIF},
};

std::string Fill(std::string command, const std::string& in, const std::string& out) {
  command.replace(command.find("{in}"), 4, "'" + in + "'");
  command.replace(command.find("{out}"), 5, "'" + out + "'");
  return command + " >/dev/null 2>&1";
}

bool HaveToolFor(const Tool& t) {
  const std::string enc = t.Encode, dec = t.Decode;
  return HaveTool(enc.substr(0, enc.find(' '))) && HaveTool(dec.substr(0, dec.find(' ')));
}

TEST(ModernInterop, ToolFilesDecodeAsTheToolsDecodeThem) {
  ScratchDir dir;
  for (bool alpha : {false, true}) {
    const std::string src = dir.File(alpha ? "srca.png" : "src.png");
    ASSERT_TRUE(MakeSource(src, alpha));
    for (const Tool& t : kTools) {
      if (!HaveToolFor(t)) continue;
      for (bool lossless : {true, false}) {
        SCOPED_TRACE(std::string(t.Name) + (lossless ? " lossless" : " lossy") + (alpha ? " alpha" : ""));
        const std::string file = dir.File(std::string("t.") + t.Ext), ref = dir.File("ref.png");
        ASSERT_TRUE(Sh(Fill(lossless ? t.Encode : t.EncodeLossy, src, file)));
        ASSERT_TRUE(Sh(Fill(t.Decode, file, ref)));
        TImageIO io;
        ASSERT_TRUE(Load(io, file)) << io.AbortReason;
        EXPECT_EQ(io.IOParams().FILETYPE, t.Format);
        std::vector<std::uint8_t> theirs;
        ASSERT_TRUE(MagickRGBA(ref, dir.File("ref.rgba"), theirs));
        const std::vector<std::uint8_t> ours = OurRGBA(io.IEBitmap());
        if (lossless) {
          EXPECT_TRUE(SameRGBA(ours, theirs, 48));
        } else {
          EXPECT_GE(Psnr(ours, theirs), 45.0);
          EXPECT_TRUE(SameRGBA(ours, theirs, 48, 255, alpha));  // alpha as the tool decodes it
        }
      }
    }
  }
}

TEST(ModernInterop, OurFilesDecodeWithTheTools) {
  ScratchDir dir;
  const std::string src = dir.File("src.png");
  ASSERT_TRUE(MakeSource(src, true));
  TImageIO io;
  ASSERT_TRUE(Load(io, src));
  const std::vector<std::uint8_t> original = OurRGBA(io.IEBitmap());
  for (const Tool& t : kTools) {
    if (t.Format == ioHEIF || !HaveToolFor(t)) continue;
    for (int quality : {100, 80}) {
      SCOPED_TRACE(std::string(t.Name) + " quality " + std::to_string(quality));
      io.IOParams().WEBP_QUALITY = io.IOParams().AVIF_QUALITY = io.IOParams().JXL_QUALITY = quality;
      const std::string file = dir.File(std::string("ours.") + t.Ext), back = dir.File("back.png");
      io.SaveToFileFormat(file, t.Format);
      ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
      ASSERT_TRUE(Sh(Fill(t.Decode, file, back)));
      std::vector<std::uint8_t> theirs;
      ASSERT_TRUE(MagickRGBA(back, dir.File("back.rgba"), theirs));
      if (quality == 100) {
        EXPECT_TRUE(SameRGBA(theirs, original, 48));
      } else {
        EXPECT_GE(Psnr(theirs, original), 25.0);  // a small, sharp picture at quality 80
      }
    }
  }
}

TEST(ModernInterop, RotationAndTenBitSamplesAsTheFileSays) {
  PRAVIK_REQUIRE_TOOL("avifenc");
  PRAVIK_REQUIRE_TOOL("avifdec");
  ScratchDir dir;
  const std::string src = dir.File("src.png");
  ASSERT_TRUE(MakeSource(src, false));
  // irot 1: a quarter turn anticlockwise; the picture shows 32 x 48.
  const std::string turned = dir.File("turned.avif"), upright = dir.File("upright.png");
  ASSERT_TRUE(Sh("avifenc -l --irot 1 '" + src + "' '" + turned + "' >/dev/null 2>&1"));
  ASSERT_TRUE(Sh("convert '" + src + "' -rotate -90 '" + upright + "'"));
  TImageIO io;
  ASSERT_TRUE(Load(io, turned)) << io.AbortReason;
  EXPECT_EQ(io.IEBitmap().GetWidth(), 32);
  EXPECT_EQ(io.IEBitmap().GetHeight(), 48);
  std::vector<std::uint8_t> want;
  ASSERT_TRUE(MagickRGBA(upright, dir.File("upright.rgba"), want));
  EXPECT_TRUE(SameRGBA(OurRGBA(io.IEBitmap()), want, 32));

  // 10 bits: kept as 16-bit samples, within a step of the tool's 16-bit decode.
  const std::string deep = dir.File("deep.avif"), ref16 = dir.File("ref16.png"), raw = dir.File("ref16.rgb");
  ASSERT_TRUE(Sh("avifenc -l -d 10 '" + src + "' '" + deep + "' >/dev/null 2>&1"));
  ASSERT_TRUE(Sh("avifdec -d 16 '" + deep + "' '" + ref16 + "' >/dev/null 2>&1"));
  ASSERT_TRUE(Sh("convert '" + ref16 + "' -alpha off -depth 16 -endian MSB 'rgb:" + raw + "'"));
  const std::vector<std::uint8_t> theirs = FileBytes(raw);
  ASSERT_EQ(theirs.size(), 48u * 32u * 6u);
  TImageIO d;
  ASSERT_TRUE(Load(d, deep, true)) << d.AbortReason;
  ASSERT_EQ(d.IEBitmap().GetPixelFormat(), ie48RGB);
  int worst = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      const auto* a = reinterpret_cast<const TRGB48*>(d.IEBitmap().GetScanLine(y)) + x;
      const std::uint8_t* b = theirs.data() + (std::size_t(y) * 48 + x) * 6;
      const int r = b[0] << 8 | b[1], g = b[2] << 8 | b[3], bl = b[4] << 8 | b[5];
      worst = std::max({worst, std::abs(a->r - r), std::abs(a->g - g), std::abs(a->b - bl)});
    }
  EXPECT_LE(worst, 65);  // one 10-bit step is 64 in 16 bits
}

// The pictures taken straight from libde265 and dav1d and turned into RGB
// here are libheif's own RGB, at every chroma layout, at an even and an odd
// size: the same matrix and rounding, a level or two apart in a few
// strongly coloured pixels where libheif rounds its own way; the ones it
// turns, crops or converts itself are its own.
TEST(ModernInterop, HeifPicturesMatchLibheifsOwnDecoding) {
  PRAVIK_REQUIRE_TOOL("heif-enc");
  PRAVIK_REQUIRE_TOOL("avifenc");
  PRAVIK_REQUIRE_TOOL("heif-convert");
  ScratchDir dir;
  const std::string src = dir.File("src.png");
  // Odd: heif-enc crops an even picture back to it, libheif's own turn.
  ASSERT_TRUE(interop::Run("convert -size 151x101 gradient:'#d02010-#1040c0' -fill '#20c040' -draw 'circle 75,50 75,10' "
                  "-attenuate 0.4 +noise Uniform -depth 8 PNG24:'" + src + "'"));
  const char* const encodes[] = {
      "heif-enc -q 60 {in} -o {out}",           "heif-enc -q 60 -p chroma=422 {in} -o {out}",
      "heif-enc -q 60 -p chroma=444 {in} -o {out}", "avifenc -s 10 {in} {out}",
      "avifenc -s 10 -y 420 {in} {out}",          "avifenc -s 10 -y 422 {in} {out}",
      "avifenc -s 10 -y 420 --irot 1 {in} {out}", "avifenc -s 10 -y 420 -r limited {in} {out}",
      // tiles as phones write them (of 512 x 512)
      "/usr/bin/python3 '" PRAVIK_SOURCE_DIR "/tests/interop/heif_grid.py' {in} 64 {out} -q 60",
  };
  const std::string even = dir.File("even.png"), deep = dir.File("deep.png");
  ASSERT_TRUE(interop::Run("convert '" + src + "' -resize 152x102! PNG24:'" + even + "'"));
  // 16-bit samples, coded in 10 and 12 bits: their widening to 16 bits is
  // ours, so they are compared within the levels only.
  ASSERT_TRUE(interop::Run("convert '" + src + "' -depth 16 PNG48:'" + deep + "'"));
  const char* const deepEncodes[] = {
      "heif-enc -q 60 {in} -o {out}", "heif-enc -q 60 -b 12 -p chroma=444 {in} -o {out}",
      "avifenc -s 10 -d 10 -y 420 {in} {out}", "avifenc -s 10 -d 12 -y 444 {in} {out}",
  };
  const auto check = [&](const std::string& source, const char* encode, bool deepSource) {
    SCOPED_TRACE(std::string(encode) + " " + source);
    const std::string file = dir.File(std::string(encode).rfind("avifenc", 0) == 0 ? "t.avif" : "t.heic");
    const std::string ref = dir.File("ref.png");
    ASSERT_TRUE(Sh(Fill(encode, source, file)));
    ASSERT_TRUE(Sh(Fill("heif-convert {in} {out}", file, ref)));
    TImageIO io;
    ASSERT_TRUE(Load(io, file)) << io.AbortReason;
    EXPECT_EQ(io.IEBitmap().GetPixelFormat(), deepSource ? ie48RGB : ie24RGB);
    std::vector<std::uint8_t> theirs;
    ASSERT_TRUE(MagickRGBA(ref, dir.File("ref.rgba"), theirs));
    const std::vector<std::uint8_t> ours = OurRGBA(io.IEBitmap());
    EXPECT_TRUE(SameRGBA(ours, theirs, io.IEBitmap().GetWidth(), 3));
    if (deepSource) return;
    std::size_t apart = 0;
    for (std::size_t i = 0; i < ours.size() && ours.size() == theirs.size(); i += 4)
      apart += std::memcmp(&ours[i], &theirs[i], 4) != 0;
    EXPECT_LE(apart * 50, ours.size() / 4) << apart << " pixels differ";
  };
  for (const std::string& source : {src, even})
    for (const char* encode : encodes) check(source, encode, false);
  for (const char* encode : deepEncodes) check(deep, encode, true);
}

// Pictures of the kinds libheif 1.15 turns into RGB its own ways: other
// matrices and limited range (colour records written in by heif_props.py,
// as heif-enc writes none), turned, mirrored and cropped ones, grids turned,
// pictures with alpha. Read from their decoders' planes or through libheif,
// each is libheif's own RGB to the byte (heif-convert's), alpha too.
TEST(ModernInterop, HeifPicturesOfEveryKindAreLibheifsOwnBytes) {
  PRAVIK_REQUIRE_TOOL("heif-enc");
  PRAVIK_REQUIRE_TOOL("avifenc");
  PRAVIK_REQUIRE_TOOL("heif-convert");
  ScratchDir dir;
  const std::string src = dir.File("src.png"), withAlpha = dir.File("alpha.png");
  // Odd-sized, strongly coloured (chroma far from grey rounds at the edges).
  ASSERT_TRUE(interop::Run("convert -size 151x101 gradient:'#d02010-#1040c0' -fill '#20c040' -draw 'circle 75,50 75,10' "
                           "-attenuate 0.4 +noise Uniform -depth 8 PNG24:'" + src + "'"));
  ASSERT_TRUE(interop::Run("convert '" + src + "' \\( -size 151x101 gradient:white-black \\) -alpha off "
                           "-compose copy_opacity -composite PNG32:'" + withAlpha + "'"));
  const std::string props = "/usr/bin/python3 '" PRAVIK_SOURCE_DIR "/tests/interop/heif_props.py' ";
  const std::string grid = "/usr/bin/python3 '" PRAVIK_SOURCE_DIR "/tests/interop/heif_grid.py' {in} 64 {out} -q 60";
  const struct {
    std::string Encode;  // {in} {out}
    const char* Properties;
    bool Alpha;
  } cases[] = {
      {"heif-enc -q 60 {in} -o {out}", "nclx:1:1", false},     // BT.709
      {"heif-enc -q 60 {in} -o {out}", "nclx:6:0", false},     // limited range
      {"heif-enc -q 60 {in} -o {out}", "nclx:9:0:9", false},   // BT.2020, limited range
      {"heif-enc -q 60 {in} -o {out}", "nclx:0:0", false},     // coded as G, B, R, limited range
      {"heif-enc -q 60 {in} -o {out}", "nclx:2:1", false},     // unspecified: libheif's fixed BT.601 factors
      {"heif-enc -q 60 {in} -o {out}", "nclx:8:1", false},     // YCgCo: libheif's turn
      {"heif-enc -q 60 {in} -o {out}", "irot:1 imir:1 clap:101:71:-7:2:5:3", false},
      {"heif-enc -q 60 -p chroma=422 {in} -o {out}", "imir:0 irot:3", false},
      {"heif-enc -q 60 {in} -o {out}", "irot:2 clap:120:90:30:1:0:1", false},  // a crop past the edge
      {grid, "irot:1", false},                    // every tile held
      {grid, "irot:2 clap:121:81:-1:1:9:2", false},  // a row of tiles at a time, bottom up
      {"avifenc -s 10 -r limited --cicp 1/13/1 {in} {out}", "", false},
      {"avifenc -s 10 -y 444 -l {in} {out}", "", false},  // lossless: coded as G, B, R
      {"avifenc -s 10 -y 422 --irot 3 --imir 0 {in} {out}", "", false},
      {"heif-enc -q 60 {in} -o {out}", "", true},
      {"heif-enc -q 60 --premultiplied-alpha {in} -o {out}", "", true},
      {"avifenc -s 10 {in} {out}", "", true},
      {"avifenc -s 10 -r limited {in} {out}", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Encode + " " + c.Properties);
    const bool av1 = c.Encode.rfind("avifenc", 0) == 0;
    const std::string coded = dir.File(av1 ? "coded.avif" : "coded.heic"), file = dir.File(av1 ? "t.avif" : "t.heic");
    const std::string ref = dir.File("ref.png");
    ASSERT_TRUE(Sh(Fill(c.Encode, c.Alpha ? withAlpha : src, coded)));
    ASSERT_TRUE(Sh(props + "'" + coded + "' '" + file + "' " + c.Properties));
    ASSERT_TRUE(Sh(Fill("heif-convert {in} {out}", file, ref)));
    TImageIO io;
    ASSERT_TRUE(Load(io, file)) << io.AbortReason;
    EXPECT_EQ(io.IEBitmap().GetHasAlphaChannel(), c.Alpha);
    std::vector<std::uint8_t> theirs;
    ASSERT_TRUE(MagickRGBA(ref, dir.File("ref.rgba"), theirs));
    EXPECT_TRUE(SameRGBA(OurRGBA(io.IEBitmap()), theirs, io.IEBitmap().GetWidth()));
  }
  // Transforms libheif refuses are refused: two of a kind, a mirror of
  // deep samples, a crop wholly outside the picture.
  const std::string deep = dir.File("deep.png");
  ASSERT_TRUE(interop::Run("convert '" + src + "' -depth 16 PNG48:'" + deep + "'"));
  for (const auto& [source, properties] : {std::pair{src, "irot:1 irot:1"}, std::pair{src, "clap:50:50 imir:0 clap:20:20"},
                                           std::pair{deep, "imir:1"}, std::pair{src, "clap:40:40:500:1:0:1"}}) {
    SCOPED_TRACE(properties);
    const std::string coded = dir.File("coded.heic"), file = dir.File("t.heic");
    ASSERT_TRUE(Sh(Fill("heif-enc -q 60 {in} -o {out}", source, coded)));
    ASSERT_TRUE(Sh(props + "'" + coded + "' '" + file + "' " + properties));
    EXPECT_FALSE(Sh(Fill("heif-convert {in} {out}", file, dir.File("ref.png"))));
    TImageIO io;
    EXPECT_FALSE(Load(io, file));
  }
}

// A grid naming a tile that is no picture (its item made Exif here) makes
// libheif 1.15 end the process on an assertion: the file fails with a
// reason instead, and a grid that is sound still converts.
TEST(ModernInterop, AGridOfItemsThatAreNoPicturesFails) {
  PRAVIK_REQUIRE_TOOL("heif-enc");
  ScratchDir dir;
  const std::string src = dir.File("src.png"), grid = dir.File("grid.heic"), broken = dir.File("broken.heic");
  ASSERT_TRUE(interop::Run("convert -size 130x70 gradient:red-blue PNG24:'" + src + "'"));
  ASSERT_TRUE(Sh("/usr/bin/python3 '" PRAVIK_SOURCE_DIR "/tests/interop/heif_grid.py' '" + src + "' 64 '" + grid +
                 "' -q 60 >/dev/null 2>&1"));
  std::vector<std::uint8_t> bytes = FileBytes(grid);
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t tile = text.find("hvc1");  // the first tile's item type
  ASSERT_NE(tile, std::string::npos);
  std::memcpy(bytes.data() + tile, "Exif", 4);
  SaveBytes(broken, bytes);
  TImageIO sound;
  EXPECT_TRUE(Load(sound, grid)) << sound.AbortReason;
  TImageIO io;
  EXPECT_FALSE(Load(io, broken));
  EXPECT_NE(io.AbortReason.find("no pictures"), std::string::npos) << io.AbortReason;
}

TEST(ModernInterop, CameraDataOfAHeicReachesAJpeg) {
  PRAVIK_REQUIRE_TOOL("heif-enc");
  PRAVIK_REQUIRE_TOOL("exiftool");
  ScratchDir dir;
  const std::string jpg = dir.File("cam.jpg"), heic = dir.File("cam.heic"), out = dir.File("out.jpg");
  ASSERT_TRUE(Sh("convert -size 48x32 gradient:red-blue '" + jpg + "' && exiftool -q -overwrite_original -Make=Pravik "
                 "-Model=Lens -ExposureCompensation=-0.7 '" + jpg + "'"));
  ASSERT_TRUE(Sh("heif-enc -q 80 '" + jpg + "' -o '" + heic + "' >/dev/null 2>&1"));
  TImageIO io;
  ASSERT_TRUE(Load(io, heic)) << io.AbortReason;
  EXPECT_EQ(io.IOParams().EXIF_MAKE, "Pravik");
  io.SaveToFileJpeg(out);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  ASSERT_TRUE(Sh("exiftool -s3 -Make -Model -ExposureCompensation '" + out + "' > '" + dir.File("tags.txt") + "'"));
  const std::vector<std::uint8_t> tags = FileBytes(dir.File("tags.txt"));
  EXPECT_EQ(std::string(tags.begin(), tags.end()), "Pravik\nLens\n-0.7\n");
}

}  // namespace
}  // namespace pravik::interop
