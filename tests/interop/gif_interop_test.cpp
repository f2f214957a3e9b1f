// GIF files written by us and read by ImageMagick and giflib, written by them
// and read by us: pixels, transparency and interlace compared.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/imageio.h"
#include "imageio/base/params.h"
#include "interop/interop.h"

namespace pravik::interop {
namespace {

// Frame k of an animation as ImageMagick composes it on the logical screen.
bool MagickFrame(const std::string& gif, const ScratchDir& dir, int k, TPixels& out) {
  // convert writes every coalesced frame as frame-0.pam, frame-1.pam and so on, from the %d in the
  // name, and only frame k is parsed. Each call runs convert again for all the frames.
  return interop::Run("convert '" + gif + "' -coalesce -depth 8 '" + dir.File("frame-%d.pam") + "' 2>/dev/null") &&
         ParsePam(dir.File("frame-" + std::to_string(k) + ".pam"), out);
}

// Runs a command whose standard output is the file wanted.
bool RunTo(const std::string& command, const std::string& file) { return Sh(command + " > '" + file + "'"); }

// giflib's decode (gif2rgb): red, green, blue bytes per pixel, no alpha.
bool GiflibPixels(const std::string& gif, const std::string& rgb, int w, int h, TPixels& out) {
  if (!interop::Run("gif2rgb -1 -o '" + rgb + "' '" + gif + "' 2>/dev/null")) return false;
  const std::vector<std::uint8_t> data = FileBytes(rgb);
  // The output must hold exactly three bytes per pixel. For example, 203x77 needs 46893 bytes; any
  // other size returns false.
  if (data.size() != std::size_t(w) * h * 3) return false;
  out.Width = w;
  out.Height = h;
  out.Colour.resize(std::size_t(w) * h);
  // giflib's output has no alpha, so every pixel is marked opaque. A Same comparison with alpha
  // then also requires the other image to be fully opaque.
  out.Alpha.assign(out.Colour.size(), 255);
  for (std::size_t i = 0; i < out.Colour.size(); ++i)
    out.Colour[i] = CreateRGB(data[3 * i], data[3 * i + 1], data[3 * i + 2]);
  return true;
}

// Equal colours wherever either side is opaque, equal alpha everywhere.
::testing::AssertionResult Same(const TPixels& a, const TPixels& b, bool compareAlpha = true) {
  // A size mismatch is reported first. After that, only the first differing pixel is reported, as
  // coordinates computed from the flat index.
  if (a.Width != b.Width || a.Height != b.Height)
    return ::testing::AssertionFailure() << "size " << a.Width << "x" << a.Height << " vs " << b.Width << "x"
                                         << b.Height;
  for (std::size_t i = 0; i < a.Colour.size(); ++i) {
    const int x = int(i % a.Width), y = int(i / a.Width);
    if (compareAlpha && a.Alpha[i] != b.Alpha[i])
      return ::testing::AssertionFailure() << "alpha at (" << x << ", " << y << "): " << int(a.Alpha[i]) << " vs "
                                           << int(b.Alpha[i]);
    // When alpha is compared, pixels that are fully transparent in a skip the colour check. Their
    // alpha already matched, so they are transparent in b as well. With compareAlpha false, every
    // colour is checked.
    if ((a.Alpha[i] != 0 || !compareAlpha) && !(a.Colour[i] == b.Colour[i]))
      return ::testing::AssertionFailure() << "colour at (" << x << ", " << y << "): " << int(a.Colour[i].r) << ","
                                           << int(a.Colour[i].g) << "," << int(a.Colour[i].b) << " vs "
                                           << int(b.Colour[i].r) << "," << int(b.Colour[i].g) << ","
                                           << int(b.Colour[i].b);
  }
  return ::testing::AssertionSuccess();
}

// GIF_IMAGEINDEX chooses the frame. EXPECT_FALSE records a failed load but does not stop it, so
// the bitmap's pixels are returned either way. The optional failed flag lets a caller react.
TPixels LoadOurs(const std::string& file, int index = 0, bool* failed = nullptr) {
  TImageIO io;
  io.IOParams().GIF_IMAGEINDEX = index;
  io.LoadFromFileGIF(file);
  if (failed != nullptr) *failed = io.AbortFlag;
  EXPECT_FALSE(io.AbortFlag) << file << ": " << io.AbortReason;
  return OurPixels(io.IEBitmap());
}

// k colours in diagonal bands (exact palettes), or a smooth picture (k = 0).
void Picture(TIEBitmap& b, int w, int h, int k) {
  // With k > 0 the work goes to Bands. Otherwise red and green follow x and y, and blue is (x*y*7)
  // % 251. For example, pixel (202, 76) gives 253, 251, 46. This yields far more than 256 colours,
  // so saving must quantize.
  if (k > 0) return Bands(b, w, h, k);
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixels_ie24RGB(x, y, CreateRGB(std::uint8_t(x * 255 / w), std::uint8_t(y * 255 / h),
                                          std::uint8_t((x * y * 7) % 251)));
}

struct WriteCase {
  const char* name;
  // A value of 0 means the smooth picture, which must be quantized; any other value is the exact
  // number of palette colours.
  int colours;  // 0: the smooth picture (quantized)
  int bits;
  bool interlaced;
  bool alpha;  // a pattern of transparent pixels (alpha 0 and 90) and opaque ones (200, 255)
};

// Entry 5 (smooth, interlaced, with transparency) is also used by WeReadWhatGiflibWrites, so the
// order of entries matters.
const WriteCase kWriteCases[] = {
    {"converter settings, alpha channel", 120, 8, true, true},
    {"converter settings, no alpha", 200, 8, true, false},
    {"1 bit", 2, 1, false, false},
    {"4 bits with transparency", 9, 4, false, true},
    {"smooth picture, 8 bits", 0, 8, false, false},
    {"smooth picture, interlaced, transparency", 0, 8, true, true},
};

std::uint8_t AlphaPattern(int x, int y) {
  // The pattern cycles every five pixels. For example, (0,0) gives 0, (0,1) gives 90, (0,2) gives
  // 200 and (1,0) gives 255. Two of every five values are below 128, so they become transparent in
  // a GIF.
  switch ((x * 3 + y) % 5) {
    case 0: return 0;
    case 1: return 90;
    case 2: return 200;
    default: return 255;
  }
}

// Writes one case with the converter's parameter style and returns the file.
std::string WriteOurs(const WriteCase& c, const ScratchDir& dir, TPixels& source) {
  TImageIO io;
  // 203 × 77 = 15631 pixels.
  const int w = 203, h = 77;  // odd sizes; enough pixels to fill the code table
  Picture(io.IEBitmap(), w, h, c.colours);
  if (c.alpha)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) io.IEBitmap().SetAlpha(x, y, AlphaPattern(x, y));
  // The source is captured before saving, with its alpha, as the reference for transparency and
  // exact colours.
  source = OurPixels(io.IEBitmap());
  TIOParamsVals& p = io.IOParams();
  p.BITSPERSAMPLE = c.bits;
  // Transparency is requested for every case, including the ones without alpha.
  p.GIF_TRANSPARENT = true;
  p.GIF_INTERLACED = c.interlaced;
  // Every case writes the same file name, so each case overwrites the previous one's file.
  const std::string file = dir.File("ours.gif");
  io.SaveToFileGIF(file);
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  return file;
}

TEST(GifInterop, ImageMagickReadsWhatWeWrite) {
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    TPixels source;
    const std::string file = WriteOurs(c, dir, source);
    TPixels magick;
    ASSERT_TRUE(MagickRead(file, dir.File("im.pam"), magick));
    // Our own decode is the reference for quantized colours; the source is
    // for exact palettes and for transparency (alpha below half only).
    const TPixels ours = LoadOurs(file);
    EXPECT_TRUE(Same(magick, ours));
    for (std::size_t i = 0; i < source.Alpha.size(); ++i) {
      // GIF transparency has one bit: source alpha 0 or 90 must read as 0, and 200 or 255 must
      // read as 255.
      ASSERT_EQ(magick.Alpha[i], source.Alpha[i] < 128 ? 0 : 255) << "pixel " << i;
      // Only the exact palettes are compared with the source. Quantized colours were checked
      // against our own decode above.
      if (c.colours > 0 && magick.Alpha[i] == 255) {
        ASSERT_EQ(magick.Colour[i], source.Colour[i]) << "pixel " << i;
      }
    }
    std::string interlace;
    ASSERT_TRUE(RunTo("identify -format '%[interlace]' '" + file + "'", dir.File("il.txt")));
    // Only the first word of identify's output is read.
    std::ifstream(dir.File("il.txt")) >> interlace;
    EXPECT_EQ(interlace, c.interlaced ? "GIF" : "None");
  }
}

TEST(GifInterop, GiflibReadsWhatWeWrite) {
  PRAVIK_REQUIRE_TOOL("gif2rgb");
  PRAVIK_REQUIRE_TOOL("giftext");
  ScratchDir dir;
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    TPixels source;
    const std::string file = WriteOurs(c, dir, source);
    ASSERT_TRUE(RunTo("giftext '" + file + "'", dir.File("text.txt")));
    std::ifstream text(dir.File("text.txt"));
    const std::string dump((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    // giftext reports how the file ended and its interlace flag, so the structure is checked
    // separately from the pixels.
    EXPECT_NE(dump.find("GIF file terminated normally"), std::string::npos);
    EXPECT_NE(dump.find(c.interlaced ? "Image is Interlaced" : "Image is Non Interlaced"), std::string::npos);
    TPixels giflib;
    // The source's size is passed as the expected size, so a GIF with other dimensions fails the
    // byte count.
    ASSERT_TRUE(GiflibPixels(file, dir.File("out.rgb"), source.Width, source.Height, giflib));
    // gif2rgb shows the transparent slot's colour: compare colours where opaque.
    const TPixels ours = LoadOurs(file);
    // Only pixels we decode as opaque are compared.
    for (std::size_t i = 0; i < ours.Colour.size(); ++i)
      if (ours.Alpha[i] == 255) {
        ASSERT_EQ(giflib.Colour[i], ours.Colour[i]) << "pixel " << i;
      }
  }
}

TEST(GifInterop, WeReadWhatImageMagickWrites) {
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  struct Case {
    const char* name;
    // The output file name is appended to the command, quoted, when it runs.
    std::string command;  // writes $OUT
    int frames;
  };
  const Case cases[] = {
      {"256 colours", "convert -size 120x90 plasma:fractal -seed 3 -colors 256", 1},
      {"interlaced", "convert -size 97x41 gradient:red-blue -colors 60 -interlace GIF", 1},
      {"two colours", "convert -size 33x17 pattern:checkerboard -monochrome", 1},
      {"transparent colour", "convert -size 40x30 gradient:yellow-navy -colors 20 -transparent '#FFFF00'", 1},
      {"animation with disposals",
       "convert -size 30x20 xc:red "
       "\\( -size 10x10 xc:blue -set page +5+5 -set dispose Background \\) "
       "\\( -size 12x6 xc:none -fill lime -draw 'rectangle 0,0 5,5' -set page +14+9 -set dispose Previous \\) "
       "\\( -size 6x6 xc:white -set page +22+2 \\)",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File("im.gif");
    ASSERT_TRUE(interop::Run(c.command + " '" + file + "'"));
    for (int k = 0; k < c.frames; ++k) {
      SCOPED_TRACE(k);
      TPixels magick;
      // A single frame is read directly. Animation frames are read coalesced, so our load of index
      // k must give the frame as composed on the logical screen.
      ASSERT_TRUE(c.frames == 1 ? MagickRead(file, dir.File("im.pam"), magick) : MagickFrame(file, dir, k, magick));
      EXPECT_TRUE(Same(LoadOurs(file, k), magick));
    }
  }
}

TEST(GifInterop, WeReadWhatGiflibWrites) {
  PRAVIK_REQUIRE_TOOL("gif2rgb");
  PRAVIK_REQUIRE_TOOL("gifbuild");
  ScratchDir dir;
  // giflib's own encoder from raw colours (it reduces them to 256).
  const int w = 150, h = 110;
  {
    std::ofstream raw(dir.File("in.rgb"), std::ios::binary);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // (x ^ y) * 3 can exceed 255; the char conversion keeps only its low byte.
        const char px[3] = {char(x * 255 / w), char((x ^ y) * 3), char(y * 255 / h)};
        raw.write(px, 3);
      }
  }
  const std::string gif = dir.File("giflib.gif");
  ASSERT_TRUE(
      RunTo("gif2rgb -1 -s " + std::to_string(w) + " " + std::to_string(h) + " '" + dir.File("in.rgb") + "'", gif));
  TPixels giflib;
  ASSERT_TRUE(GiflibPixels(gif, dir.File("out.rgb"), w, h, giflib));
  // Alpha is compared too, so our decode of giflib's file must be fully opaque.
  EXPECT_TRUE(Same(LoadOurs(gif), giflib));

  // Our interlaced, transparent file dumped to text and rebuilt by giflib.
  TPixels source;
  const std::string ours = WriteOurs(kWriteCases[5], dir, source);
  const std::string text = dir.File("dump.txt"), rebuilt = dir.File("rebuilt.gif");
  // gifbuild -d dumps our file as text, and the second call builds a new GIF from that text.
  ASSERT_TRUE(RunTo("gifbuild -d '" + ours + "'", text));
  ASSERT_TRUE(RunTo("gifbuild '" + text + "'", rebuilt));
  // The bytes must differ; otherwise the comparison below would only load the same file twice.
  ASSERT_NE(FileBytes(rebuilt), FileBytes(ours));  // another encoder's bytes
  EXPECT_TRUE(Same(LoadOurs(rebuilt), LoadOurs(ours)));
}

// Same picture: equal alpha everywhere, equal colours where anything shows.
::testing::AssertionResult SameComposed(const TPixels& a, const TPixels& b) {
  // Alpha is always compared here, and colours wherever a is not fully transparent. The failure
  // message gives only the position.
  if (a.Width != b.Width || a.Height != b.Height)
    return ::testing::AssertionFailure() << "sizes " << a.Width << "x" << a.Height << " and " << b.Width << "x"
                                         << b.Height;
  for (std::size_t i = 0; i < a.Colour.size(); ++i)
    if (a.Alpha[i] != b.Alpha[i] || (a.Alpha[i] != 0 && !(a.Colour[i] == b.Colour[i])))
      return ::testing::AssertionFailure() << "pixel " << i % a.Width << "," << i / a.Width << " differs";
  return ::testing::AssertionSuccess();
}

// Frames as stored go into a new animation unchanged: a viewer shows the same
// frames, with the same delays, disposals, positions and loops.
TEST(GifInterop, FramesAsStoredMakeTheSameAnimation) {
  PRAVIK_REQUIRE_TOOL("convert");
  PRAVIK_REQUIRE_TOOL("identify");
  ScratchDir dir;
  const std::string source = dir.File("source.gif"), copy = dir.File("copy.gif");
  // Per MakeMagickAnimation: four frames, loop 3, delays 10, 20, 30 and 40.
  ASSERT_TRUE(MakeMagickAnimation(source));
  TImageIO io;
  io.BeginDocument(copy, ioGIF);
  // The true argument is the mode the test title calls frames as stored. Each frame is added to
  // the document, and the loading stops as soon as adding one aborts.
  io.LoadEveryFrame(source, true, [&](int, int count) {
    EXPECT_EQ(count, 4);
    io.AddToDocument();
    return !io.AbortFlag;
  });
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  // The document is closed only after every frame has been added, and abort is checked at both
  // steps.
  io.EndDocument();
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;

  // Each frame gives one line: delay, disposal and page geometry. The two files' texts must then
  // match exactly.
  const std::string format = " -format '%T %D %g\\n' ";
  const std::string theirs = dir.File("theirs.txt"), ours = dir.File("ours.txt");
  ASSERT_TRUE(Sh("identify" + format + "'" + source + "' > '" + theirs + "'"));
  ASSERT_TRUE(Sh("identify" + format + "'" + copy + "' > '" + ours + "'"));
  const auto text = [](const std::string& f) {
    const std::vector<std::uint8_t> b = FileBytes(f);
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(text(ours), text(theirs));
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    TPixels a, b;
    // Different prefixes keep the PAM files of the two animations apart.
    ASSERT_TRUE(MagickCoalesced(source, dir.File("s"), k, a));
    ASSERT_TRUE(MagickCoalesced(copy, dir.File("c"), k, b));
    EXPECT_TRUE(SameComposed(a, b));
  }
  // The loop count, as our reader and ImageMagick's see it.
  TImageIO src, back;
  src.LoadFromFile(source);
  back.LoadFromFile(copy);
  // The source is made with -loop 3, so a loop value other than -1 must be read before the copy is
  // compared with it.
  EXPECT_NE(src.IOParams().GIF_LOOPCOUNT, -1);
  EXPECT_EQ(back.IOParams().GIF_LOOPCOUNT, src.IOParams().GIF_LOOPCOUNT);
  // grep -m1 keeps the first Iterations line only. If grep finds no match, the pipeline's exit
  // status fails the assertion.
  ASSERT_TRUE(Sh("identify -verbose '" + source + "' | grep -m1 Iterations: > '" + theirs + "'"));
  ASSERT_TRUE(Sh("identify -verbose '" + copy + "' | grep -m1 Iterations: > '" + ours + "'"));
  // A non-empty line keeps the comparison below from passing on two empty files.
  EXPECT_NE(text(theirs), "");
  EXPECT_EQ(text(ours), text(theirs));
}

// Composed frames are what ImageMagick's -coalesce shows.
TEST(GifInterop, ComposedFramesEqualCoalesce) {
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  const std::string source = dir.File("source.gif");
  ASSERT_TRUE(MakeMagickAnimation(source));
  TImageIO io;
  int frames = 0;
  // The false argument gives the frames as composed. Each callback runs convert again and compares
  // frame k with ImageMagick's coalesced frame.
  io.LoadEveryFrame(source, false, [&](int k, int) {
    TPixels theirs;
    EXPECT_TRUE(MagickCoalesced(source, dir.File("s"), k, theirs));
    EXPECT_TRUE(SameComposed(OurPixels(io.IEBitmap()), theirs)) << "frame " << k;
    // The delays made by MakeMagickAnimation are 10, 20, 30 and 40, so frame k must have a delay
    // of 10 × (k + 1).
    EXPECT_EQ(io.IOParams().GIF_DELAYTIME, 10 * (k + 1));
    ++frames;
    return true;
  });
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  // The counter shows the callback ran for all four frames, not just that no check failed.
  EXPECT_EQ(frames, 4);
}

}  // namespace
}  // namespace pravik::interop
