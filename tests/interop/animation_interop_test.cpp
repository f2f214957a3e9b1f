// Animations beyond GIF against the formats' own tools: animated WebP made by
// img2webp, each composed frame as its source picture, timed as webpmux
// tells; AVIF sequences made by avifenc, each frame as avifdec decodes it.
#include <sstream>
#include <string>
#include <vector>

#include "interop/interop.h"

namespace pravik::interop {
namespace {

// Three 8-bit frames in shades of grey (so that lossy coding's halved chroma
// costs nothing): a grey field with a white square, the same with a black
// square elsewhere (an encoder stores only what changed), and a gradient with
// a clear corner.
bool MakeFrames(const ScratchDir& dir) {
  return Run("convert -size 32x24 xc:gray50 -fill white -draw 'rectangle 4,4 12,12' -depth 8 '" + dir.File("f1.png") +
             "'") &&
         Run("convert -size 32x24 xc:gray50 -fill white -draw 'rectangle 4,4 12,12' -fill black -draw 'rectangle 10,6 20,18'"
             " -depth 8 '" + dir.File("f2.png") + "'") &&
         Run("convert -size 32x24 gradient:white-black \\( -size 32x24 xc:white -fill black -draw 'rectangle 0,0 7,5' \\)"
             " -alpha off -compose CopyOpacity -composite -depth 8 '" + dir.File("f3.png") + "'");
}

std::string Frames(const ScratchDir& dir) {
  return "'" + dir.File("f1.png") + "' -d 40 '" + dir.File("f2.png") + "' -d 70 '" + dir.File("f3.png") + "'";
}

struct Seen {
  int Count = 0, Delay = 0, Loops = 0;
  std::vector<std::uint8_t> Rgba;
};

std::vector<Seen> Walk(const std::string& file, TImageIO& io) {
  std::vector<Seen> seen;
  io.LoadEveryFrame(file, false, [&](int index, int count) {
    EXPECT_EQ(index, static_cast<int>(seen.size()));
    seen.push_back({count, io.IOParams().GIF_DELAYTIME, io.IOParams().GIF_LOOPCOUNT, OurRGBA(io.IEBitmap())});
    return true;
  });
  return seen;
}

// webpmux -info: the loop count and each frame's duration (milliseconds).
struct TMuxInfo {
  int Loops = -1;
  std::vector<int> Durations;
};

TMuxInfo MuxInfo(const std::string& webp) {
  TMuxInfo info;
  std::istringstream lines(Capture("webpmux -info '" + webp + "'"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t loop = line.find("Loop Count :");
    if (loop != std::string::npos) info.Loops = std::atoi(line.c_str() + loop + 12);
    std::istringstream f(line);
    std::string no, w, h, alpha, x, y;
    int duration = 0;
    // "  1:    32    24    no        0        0      120 ..."
    if (f >> no >> w >> h >> alpha >> x >> y >> duration && no.size() > 1 && no.back() == ':' &&
        std::isdigit(static_cast<unsigned char>(no[0])))
      info.Durations.push_back(duration);
  }
  return info;
}

// ImageMagick is no reference here: it composes every frame blended, also
// those the file says replace what is under them (frame 3's clear corner).
TEST(WebPAnimationInterop, EveryFrameAsItsSourceTimedAsWebpmuxSays) {
  PRAVIK_REQUIRE_TOOL("img2webp");
  PRAVIK_REQUIRE_TOOL("webpmux");
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  ASSERT_TRUE(MakeFrames(dir));
  // Lossy frames: the squares' edges ring a little; a frame composed wrong
  // differs by far more.
  const struct {
    const char* Coding;
    int Loops, GifLoops, Tolerance;
  } cases[] = {{"-lossless", 3, 2, 0}, {"-lossy -q 90", 0, 0, 24}, {"-mixed", 1, -1, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Coding);
    const std::string webp = dir.File("a.webp");
    ASSERT_TRUE(Sh("img2webp -loop " + std::to_string(c.Loops) + " " + c.Coding + " -d 120 " + Frames(dir) + " -o '" +
                    webp + "' 2>/dev/null"));
    const TMuxInfo mux = MuxInfo(webp);
    ASSERT_EQ(mux.Durations.size(), 3u);
    EXPECT_EQ(mux.Loops, c.Loops);
    TImageIO io;
    const std::vector<Seen> seen = Walk(webp, io);
    EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
    ASSERT_EQ(seen.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(seen[k].Count, 3);
      EXPECT_EQ(seen[k].Delay, (mux.Durations[k] + 5) / 10);
      EXPECT_EQ(seen[k].Loops, c.GifLoops);
      std::vector<std::uint8_t> source;
      ASSERT_TRUE(MagickRGBA(dir.File("f" + std::to_string(k + 1) + ".png"), dir.File("f.rgba"), source));
      EXPECT_TRUE(SameRGBA(seen[k].Rgba, source, 32, c.Tolerance));
    }
  }
}

// Into a GIF animation: every frame, the delays and the times it plays
// (ImageMagick counts plays as webpmux does).
TEST(WebPAnimationInterop, GifOfTheFramesKeepsTheirTiming) {
  PRAVIK_REQUIRE_TOOL("img2webp");
  PRAVIK_REQUIRE_TOOL("identify");
  ScratchDir dir;
  ASSERT_TRUE(MakeFrames(dir));
  const std::string webp = dir.File("a.webp"), gif = dir.File("a.gif");
  ASSERT_TRUE(Sh("img2webp -loop 5 -lossless -d 120 " + Frames(dir) + " -o '" + webp + "' 2>/dev/null"));
  ASSERT_TRUE(DocumentOfEveryFrame(webp, gif, ioGIF));
  EXPECT_EQ(Capture("identify -format '%T,' '" + gif + "'"), "12,4,7,");
  EXPECT_NE(Capture("identify -verbose '" + gif + "' | grep -m1 Iterations").find("Iterations: 5"), std::string::npos);
}

// ---- AVIF sequences ---------------------------------------------------------------------------

// Frame k of a sequence as avifdec decodes it.
bool AvifdecFrame(const std::string& avif, int k, const std::string& png, TImageIO& io) {
  return Sh("avifdec --index " + std::to_string(k) + " '" + avif + "' '" + png + "'") && Load(io, png);
}

// A sequence of 1, 3 and 2 tenths of a second, 8- or 10-bit.
bool MakeSequence(const ScratchDir& dir, const std::string& avif, int depth) {
  return MakeFrames(dir) && Sh("avifenc -s 10 -d " + std::to_string(depth) + " --fps 10 --duration 1 '" +
                                dir.File("f1.png") + "' --duration 3 '" + dir.File("f2.png") + "' --duration 2 '" +
                                dir.File("f3.png") + "' '" + avif + "'");
}

TEST(AvifSequenceInterop, EveryFrameAsAvifdecGivesItWithItsDuration) {
  PRAVIK_REQUIRE_TOOL("avifenc");
  PRAVIK_REQUIRE_TOOL("avifdec");
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  for (int depth : {8, 10}) {
    SCOPED_TRACE(depth);
    const std::string avif = dir.File("s.avifs");
    ASSERT_TRUE(MakeSequence(dir, avif, depth));
    TImageIO io;
    int frames = 0;
    const int delays[] = {10, 30, 20};
    io.LoadEveryFrame(avif, false, [&](int index, int count) {
      EXPECT_EQ(index, frames);
      EXPECT_EQ(count, 3);
      EXPECT_EQ(io.IOParams().FILETYPE, ioAVIF);
      EXPECT_EQ(io.IOParams().GIF_DELAYTIME, delays[index]);
      EXPECT_EQ(io.IOParams().GIF_LOOPCOUNT, 0);
      EXPECT_EQ(io.IEBitmap().GetPixelFormat(), depth > 8 ? ie48RGB : ie24RGB);
      TImageIO ref;
      EXPECT_TRUE(AvifdecFrame(avif, index, dir.File("ref.png"), ref));
      EXPECT_TRUE(SameRGBA(OurRGBA(io.IEBitmap()), OurRGBA(ref.IEBitmap()), 32)) << "frame " << index;
      ++frames;
      return true;
    });
    EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
    EXPECT_EQ(frames, 3);
  }
}

// avifenc writes the first frame as a still picture too: libheif reads it
// (its colour conversion may differ from libavif's by a step or two), the
// file counts the track's frames, and a later frame comes from the track.
TEST(AvifSequenceInterop, LoadsTakeTheStillOrTheFrameAskedFor) {
  PRAVIK_REQUIRE_TOOL("avifenc");
  PRAVIK_REQUIRE_TOOL("avifdec");
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  const std::string avif = dir.File("s.avifs");
  ASSERT_TRUE(MakeSequence(dir, avif, 8));
  for (int k : {0, 2}) {
    SCOPED_TRACE(k);
    TImageIO io, ref;
    io.IOParams().SetImageIndex(k);
    ASSERT_TRUE(Load(io, avif)) << io.AbortReason;
    EXPECT_EQ(io.IOParams().IMAGECOUNT(), 3);
    ASSERT_TRUE(AvifdecFrame(avif, k, dir.File("ref.png"), ref));
    EXPECT_TRUE(SameRGBA(OurRGBA(io.IEBitmap()), OurRGBA(ref.IEBitmap()), 32, k == 0 ? 3 : 0));
  }
  TImageIO past;
  past.IOParams().SetImageIndex(3);
  EXPECT_FALSE(Load(past, avif));
  EXPECT_NE(past.AbortReason.find("not found"), std::string::npos) << past.AbortReason;
}

// A sequence without a still picture (the still's meta box made a "free"
// box, so nothing moves, and the brand that promises one dropped): libheif
// refuses it, the sequence reader reads it.
// Cut inside its last frame, the frames before the cut come through.
TEST(AvifSequenceInterop, TrackOnlyFileAndACutOne) {
  PRAVIK_REQUIRE_TOOL("avifenc");
  PRAVIK_REQUIRE_TOOL("avifdec");
  PRAVIK_REQUIRE_TOOL("convert");
  ScratchDir dir;
  const std::string withStill = dir.File("s.avifs"), only = dir.File("only.avifs");
  ASSERT_TRUE(MakeSequence(dir, withStill, 8));
  std::vector<std::uint8_t> bytes = FileBytes(withStill);
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t meta = text.find("meta");
  ASSERT_NE(meta, std::string::npos);
  const std::size_t brand = text.find("avif", 12);
  ASSERT_LT(brand, 40u);
  std::copy_n("free", 4, bytes.begin() + static_cast<std::ptrdiff_t>(meta));
  std::copy_n("msf1", 4, bytes.begin() + static_cast<std::ptrdiff_t>(brand));
  SaveBytes(only, bytes);
  if (HaveTool("heif-info")) {
    EXPECT_FALSE(Sh("heif-info '" + only + "' 2>/dev/null"));
  }

  TImageIO io, ref;
  ASSERT_TRUE(Load(io, only)) << io.AbortReason;
  EXPECT_EQ(io.IOParams().FILETYPE, ioAVIF);
  EXPECT_EQ(io.IOParams().IMAGECOUNT(), 3);
  EXPECT_EQ(io.IOParams().GIF_DELAYTIME, 10);
  ASSERT_TRUE(AvifdecFrame(withStill, 0, dir.File("ref.png"), ref));
  EXPECT_TRUE(SameRGBA(OurRGBA(io.IEBitmap()), OurRGBA(ref.IEBitmap()), 32));
  int frames = 0;
  io.LoadEveryFrame(only, false, [&](int, int) { return ++frames > 0; });
  EXPECT_EQ(frames, 3);

  // The last bytes of the file are the last frame's. Its first frame loads,
  // with a warning.
  bytes.resize(bytes.size() - 6);
  SaveBytes(only, bytes);
  ASSERT_TRUE(Load(io, only)) << io.AbortReason;
  EXPECT_EQ(io.Warning, "AVIF sequence cut short");
  frames = 0;
  io.LoadEveryFrame(only, false, [&](int, int) { return ++frames > 0; });
  EXPECT_EQ(frames, 2);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_NE(io.AbortReason.find("AVIF"), std::string::npos) << io.AbortReason;
}

}  // namespace
}  // namespace pravik::interop
