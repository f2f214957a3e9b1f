// Animations beyond GIF: every frame of an animated WebP composed on its
// canvas, with its delay and the loop count as GIF counts it; and the boxes
// that tell an AVIF sequence from a still AVIF picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if PRAVIK_HAVE_WEBP
#include <webp/encode.h>
#include <webp/mux.h>
#endif

#if PRAVIK_HAVE_AVIFS
#include "codecs/avifs/avifs.h"
#endif
#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/base/kit.h"
#include "imageio/base/params.h"
#include "imageio/base/stream.h"
#include "imageio/imageio.h"
#include "unit/imageio/imageio_test_util.h"

namespace pravik {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ScratchDir;
using testing::WriteBytes;

// What the walk saw of each frame.
struct Seen {
  int Index = 0, Count = 0, Width = 0, Height = 0, Delay = 0, Loops = 0;
  bool Alpha = false;
  TRGB Centre{}, Corner{};
  std::uint8_t CornerAlpha = 255;
};

std::vector<Seen> Walk(TImageIO& io, const std::string& file, int stopAfter = 1000) {
  std::vector<Seen> seen;
  io.LoadEveryFrame(file, false, [&](int index, int count) {
    TIEBitmap& b = io.IEBitmap();
    const TIOParamsVals& p = io.IOParams();
    Seen s{index, count, b.GetWidth(), b.GetHeight(), p.GIF_DELAYTIME, p.GIF_LOOPCOUNT, b.GetHasAlphaChannel()};
    s.Centre = b.GetPixels(b.GetWidth() / 2, b.GetHeight() / 2);
    s.Corner = b.GetPixels(0, 0);
    if (s.Alpha) s.CornerAlpha = b.GetAlpha(0, 0);
    seen.push_back(s);
    return static_cast<int>(seen.size()) < stopAfter;
  });
  return seen;
}

bool Same(TRGB a, TRGB b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

#if PRAVIK_HAVE_WEBP

// ---- animated WebP ----------------------------------------------------------------------------

constexpr int kW = 24, kH = 16;

struct Frame {
  std::uint32_t Fill;    // 0xAARRGGBB over the canvas
  std::uint32_t Centre;  // a square in the middle, drawn over the fill
  int Ms;                // how long it shows
};

// Red; red with a green square (the encoder stores only the square); a clear
// frame with a blue square. Lossless, so every pixel is known.
const Frame kFrames[] = {
    {0xFFFF0000, 0xFFFF0000, 100},
    {0xFFFF0000, 0xFF00FF00, 250},
    {0x00000000, 0xFF0000FF, 200},
};

Bytes AnimatedWebP(int loops) {
  WebPAnimEncoderOptions options;
  EXPECT_TRUE(WebPAnimEncoderOptionsInit(&options));
  options.anim_params.loop_count = loops;
  WebPAnimEncoder* enc = WebPAnimEncoderNew(kW, kH, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  config.exact = 1;
  int at = 0;
  for (const Frame& f : kFrames) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.use_argb = 1;
    pic.width = kW;
    pic.height = kH;
    WebPPictureAlloc(&pic);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool square = x >= 8 && x < 16 && y >= 4 && y < 12;
        pic.argb[y * pic.argb_stride + x] = square ? f.Centre : f.Fill;
      }
    EXPECT_TRUE(WebPAnimEncoderAdd(enc, &pic, at, &config));
    WebPPictureFree(&pic);
    at += f.Ms;
  }
  WebPAnimEncoderAdd(enc, nullptr, at, nullptr);
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(enc, &data));
  WebPAnimEncoderDelete(enc);
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  return out;
}

TRGB Rgb(std::uint32_t argb) { return CreateRGB(std::uint8_t(argb >> 16), std::uint8_t(argb >> 8), std::uint8_t(argb)); }

TEST(WebPAnimation, EveryFrameComposedWithItsDelayAndTheLoopCount) {
  // WebP counts plays (0: forever), GIF repeats after the first (-1: once).
  const struct {
    int WebPLoops, GifLoops;
  } cases[] = {{0, 0}, {1, -1}, {4, 3}};
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.WebPLoops);
    const std::string file = dir.File("anim.webp");
    WriteBytes(file, AnimatedWebP(c.WebPLoops));
    TImageIO io;
    const std::vector<Seen> seen = Walk(io, file);
    EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
    ASSERT_EQ(seen.size(), std::size(kFrames));
    for (std::size_t k = 0; k < seen.size(); ++k) {
      SCOPED_TRACE(k);
      const Seen& s = seen[k];
      EXPECT_EQ(s.Index, int(k));
      EXPECT_EQ(s.Count, 3);
      EXPECT_EQ(s.Width, kW);  // the canvas, though frame 2 stores only its square
      EXPECT_EQ(s.Height, kH);
      EXPECT_EQ(s.Delay, kFrames[k].Ms / 10);
      EXPECT_EQ(s.Loops, c.GifLoops);
      EXPECT_TRUE(Same(s.Centre, Rgb(kFrames[k].Centre)));
      const bool clear = (kFrames[k].Fill >> 24) == 0;
      EXPECT_EQ(s.Alpha, clear);
      if (clear) EXPECT_EQ(s.CornerAlpha, 0);
      else EXPECT_TRUE(Same(s.Corner, Rgb(kFrames[k].Fill)));
    }
  }
}

TEST(WebPAnimation, LoadTakesTheFrameAskedForAndCountsAllAndTheWalkStopsWhenAsked) {
  ScratchDir dir;
  const std::string file = dir.File("anim.webp");
  WriteBytes(file, AnimatedWebP(0));
  TImageIO io;
  io.LoadFromFileAuto(file);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(io.IOParams().FILETYPE, ioWEBP);
  EXPECT_EQ(io.IOParams().IMAGECOUNT(), 3);
  EXPECT_EQ(io.IOParams().GIF_DELAYTIME, 10);
  EXPECT_TRUE(Same(io.IEBitmap().GetPixels(kW / 2, kH / 2), Rgb(kFrames[0].Centre)));

  EXPECT_EQ(Walk(io, file, 2).size(), 2u);
  EXPECT_FALSE(io.AbortFlag);

  // A frame by its index: composed over the ones before it.
  io.IOParams().SetImageIndex(1);
  io.LoadFromFileAuto(file);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(io.IOParams().GIF_DELAYTIME, 25);
  EXPECT_TRUE(Same(io.IEBitmap().GetPixels(kW / 2, kH / 2), Rgb(kFrames[1].Centre)));
  EXPECT_TRUE(Same(io.IEBitmap().GetPixels(0, 0), Rgb(kFrames[1].Fill)));
  io.IOParams().SetImageIndex(3);
  io.LoadFromFileAuto(file);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "WebP frame 4 not found (the animation has 3)");
}

TEST(WebPAnimation, StillFileIsOneFrame) {
  ScratchDir dir;
  TImageIO io;
  io.IEBitmap().Allocate(9, 7, ie24RGB);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) io.IEBitmap().SetPixels_ie24RGB(x, y, CreateRGB(10, 200, 30));
  io.IOParams().WEBP_QUALITY = 100;
  TMemoryStream still;
  io.SaveToStream(still, ioWEBP);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  const std::string file = dir.File("still.webp");
  WriteBytes(file, still.Bytes());
  const std::vector<Seen> seen = Walk(io, file);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Count, 1);
  EXPECT_EQ(seen[0].Width, 9);
  EXPECT_TRUE(Same(seen[0].Centre, CreateRGB(10, 200, 30)));
}

// Where the file's ANMF chunks start.
std::vector<std::size_t> FrameChunks(const Bytes& file) {
  std::vector<std::size_t> at;
  for (std::size_t c = 12; c + 8 <= file.size(); c += 8 + ((IELE32(file.data() + c + 4) + 1) & ~1u))
    if (std::memcmp(file.data() + c, "ANMF", 4) == 0) at.push_back(c);
  return at;
}

// A frame whose data cannot be decoded ends the walk with a reason; the
// frames before it were handed over.
TEST(WebPAnimation, DamagedLaterFrameEndsTheWalkAfterTheFramesBeforeIt) {
  Bytes file = AnimatedWebP(0);
  // The last frame's lossless data (behind its ANMF fields and VP8L chunk
  // header and signature): its transform and code bits made nonsense.
  const std::vector<std::size_t> frames = FrameChunks(file);
  ASSERT_EQ(frames.size(), 3u);
  const std::size_t bits = frames[2] + 8 + 16 + 8 + 5;
  ASSERT_LT(bits + 4, file.size());
  std::memset(file.data() + bits, 0xFF, file.size() - bits);
  ScratchDir dir;
  WriteBytes(dir.File("cut.webp"), file);
  TImageIO io;
  const std::vector<Seen> seen = Walk(io, dir.File("cut.webp"));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_NE(io.AbortReason.find("WebP"), std::string::npos) << io.AbortReason;
}

// An animation cut short keeps the frames that arrived whole, with a
// warning, in a load and in the walk; cut inside its first frame, it fails.
TEST(WebPAnimation, CutAnimationKeepsItsWholeFrames) {
  const Bytes whole = AnimatedWebP(2);
  const std::vector<std::size_t> frames = FrameChunks(whole);
  ASSERT_EQ(frames.size(), 3u);
  const struct {
    const char* Name;
    std::size_t Length;
    std::size_t Frames;  // 0: the file fails
  } cases[] = {
      {"inside the last frame", whole.size() - 3, 2},
      {"at the last frame's header", frames[2] + 4, 2},
      {"inside the first frame", frames[0] + 30, 0},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.File("cut.webp");
    WriteBytes(file, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(c.Length)));
    TImageIO io;
    io.LoadFromFileAuto(file);
    EXPECT_EQ(io.AbortFlag, c.Frames == 0) << io.AbortReason;
    if (c.Frames == 0) {
      EXPECT_EQ(io.AbortReason, "bad WebP data");
      continue;
    }
    EXPECT_EQ(io.Warning, "WebP animation cut short");
    EXPECT_EQ(io.IOParams().IMAGECOUNT(), int(c.Frames));
    const std::vector<Seen> seen = Walk(io, file);
    EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
    ASSERT_EQ(seen.size(), c.Frames);
    EXPECT_EQ(seen.back().Loops, 1);
    EXPECT_TRUE(Same(seen.back().Centre, Rgb(kFrames[c.Frames - 1].Centre)));
  }
}

#endif  // PRAVIK_HAVE_WEBP

#if PRAVIK_HAVE_AVIFS

// ---- which AVIF files hold a sequence ---------------------------------------------------------

void Box(Bytes& out, const char* type, const Bytes& payload) {
  const std::uint32_t size = static_cast<std::uint32_t>(payload.size() + 8);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(size >> shift));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), payload.begin(), payload.end());
}

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes Ftyp(const char* major, const char* compatible) {
  Bytes p = Text(major);
  p.insert(p.end(), 4, 0);  // minor version
  const Bytes c = Text(compatible);
  p.insert(p.end(), c.begin(), c.end());
  return p;
}

Bytes Meta(bool pitm) {
  Bytes p(4, 0);  // version and flags
  Box(p, "hdlr", Bytes(25, 0));
  if (pitm) Box(p, "pitm", Bytes{0, 0, 0, 0, 0, 1});
  Box(p, "iinf", Bytes(6, 0));
  return p;
}

TAVIFSequence SequenceOf(const Bytes& file) {
  TReadOnlyMemoryStream stream(file.data(), std::int64_t(file.size()));
  stream.Seek(0, soBeginning);
  const TAVIFSequence s = AVIFSequenceOf(stream);
  EXPECT_EQ(stream.GetPosition(), 0);
  return s;
}

TEST(AvifSequence, BoxesTellASequenceFromAStill) {
  const struct {
    const char* Name;
    const char* Major;
    const char* Compatible;
    int Meta;  // 0 none, 1 without pitm, 2 with pitm
    bool Moov, LargeMdat;
    TAVIFSequence Expected;
  } cases[] = {
      {"sequence with a still", "avis", "avifavismsf1mif1", 2, true, false, TAVIFSequence::WithStill},
      {"sequence only", "avis", "avismsf1", 1, true, false, TAVIFSequence::Only},
      {"no meta box at all", "avis", "msf1", 0, true, false, TAVIFSequence::Only},
      {"avis among the compatible brands", "avif", "mif1avis", 2, true, false, TAVIFSequence::WithStill},
      {"track behind a 64-bit mdat", "avis", "avis", 1, true, true, TAVIFSequence::Only},
      {"still picture", "avif", "avifmif1miaf", 2, false, false, TAVIFSequence::None},
      {"avis brand but no track", "avis", "avis", 2, false, false, TAVIFSequence::None},
      {"a track without the brand", "avif", "mif1", 2, true, false, TAVIFSequence::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes file;
    Box(file, "ftyp", Ftyp(c.Major, c.Compatible));
    if (c.Meta > 0) Box(file, "meta", Meta(c.Meta == 2));
    if (c.LargeMdat) {
      // size 1: a 64-bit size follows the type.
      const Bytes head{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 20};
      file.insert(file.end(), head.begin(), head.end());
      file.insert(file.end(), 4, 0);
    }
    if (c.Moov) Box(file, "moov", Bytes(16, 0));
    EXPECT_EQ(SequenceOf(file), c.Expected);
  }
}

// Sizes that point past the end, below the header or nowhere end the scan:
// what was not reached does not count.
TEST(AvifSequence, BadBoxSizesEndTheScan) {
  Bytes head;
  Box(head, "ftyp", Ftyp("avis", "avis"));
  const struct {
    const char* Name;
    Bytes Box;
  } cases[] = {
      {"meta larger than the file", {0, 0, 0x10, 0, 'm', 'e', 't', 'a', 0, 0, 0, 0}},
      {"size below its header", {0, 0, 0, 4, 'f', 'r', 'e', 'e'}},
      {"64-bit size past the end", {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"64-bit size with the top bit", {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"header cut short", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes file = head;
    file.insert(file.end(), c.Box.begin(), c.Box.end());
    Box(file, "moov", Bytes(8, 0));
    EXPECT_EQ(SequenceOf(file), TAVIFSequence::None);
  }
  // A size of 0 runs to the end: the box is the last one.
  Bytes file = head;
  const Bytes last{0, 0, 0, 0, 'm', 'o', 'o', 'v', 1, 2, 3};
  file.insert(file.end(), last.begin(), last.end());
  EXPECT_EQ(SequenceOf(file), TAVIFSequence::Only);
}

#endif  // PRAVIK_HAVE_AVIFS

}  // namespace
}  // namespace pravik
