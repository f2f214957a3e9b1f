// Animations beyond GIF against the formats' own tools: animated WebP made by
// img2webp, each composed frame as its source picture, timed as webpmux
// tells.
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

}  // namespace
}  // namespace pravik::interop
