// Animated WebP (made by img2webp) and AVIF sequences (made by avifenc) on the
// command line: every frame to files of their own, or into one GIF that
// keeps the frames' timing, read back by ImageMagick.
#include "cli/cli_fixture.h"
#include "interop/interop.h"

namespace pravik::clitest {
namespace {

namespace ip = ::pravik::interop;

// Frame k's picture: 0.png, 1.png ...
std::string Frame(const fs::path& dir, int k) { return Quote((dir / std::to_string(k)).replace_extension("png").string()); }

// Three frames of one red field with a square that moves.
void MakeFrames(const fs::path& dir) {
  for (int k = 0; k < 3; ++k) {
    const std::string square = std::to_string(4 + 6 * k) + ",4 " + std::to_string(10 + 6 * k) + ",12";
    ASSERT_TRUE(ip::Run("convert -size 32x24 xc:red -fill blue -draw 'rectangle " + square + "' " + Frame(dir, k)));
  }
}

// 120, 40 and 70 ms; played 4 times.
fs::path MakeWebP(const fs::path& dir) {
  MakeFrames(dir);
  const fs::path webp = dir / "anim.webp";
  EXPECT_TRUE(ip::Run("img2webp -loop 4 -lossless -d 120 " + Frame(dir, 0) + " -d 40 " + Frame(dir, 1) + " -d 70 " +
                      Frame(dir, 2) + " -o " + Quote(webp.string()) + " 2>/dev/null"));
  return webp;
}

// 1, 3 and 2 tenths of a second.
fs::path MakeAvifs(const fs::path& dir) {
  MakeFrames(dir);
  const fs::path avifs = dir / "seq.avifs";
  EXPECT_TRUE(ip::Run("avifenc -s 10 --fps 10 --duration 1 " + Frame(dir, 0) + " --duration 3 " + Frame(dir, 1) +
                      " --duration 2 " + Frame(dir, 2) + " " + Quote(avifs.string())));
  return avifs;
}

std::string Timings(const fs::path& gif) {
  return ip::Capture("identify -format '%T %wx%h,' " + Quote(gif.string()) + " 2>/dev/null");
}

TEST_F(Cli, AnimatedWebPAndAvifSequenceKeepEveryFrame) {
  PRAVIK_REQUIRE_TOOL("convert");
  PRAVIK_REQUIRE_TOOL("img2webp");
  PRAVIK_REQUIRE_TOOL("avifenc");
  const fs::path webp = MakeWebP(Make("w")), avifs = MakeAvifs(Make("a"));
  const struct {
    fs::path Source;
    const char* Stem;
    const char* Timings;
    const char* Iterations;
  } cases[] = {
      {webp, "anim", "12 32x24,4 32x24,7 32x24,", "Iterations: 4"},
      {avifs, "seq", "10 32x24,30 32x24,20 32x24,", "Iterations: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stem);
    const fs::path png = Make(std::string(c.Stem) + "-png"), gif = Make(std::string(c.Stem) + "-gif");
    RunResult r = Run({"-f", "png", "--frames", "all", "-o", png.string(), c.Source.string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::string stem = c.Stem;
    EXPECT_EQ(Names(png), (std::vector<std::string>{stem + "-1.png", stem + "-2.png", stem + "-3.png"}));
    // The last frame's square is where that frame put it (AV1 is lossy).
    EXPECT_TRUE(ip::Run("compare -metric AE -fuzz 10% " + Quote((png / (stem + "-3.png")).string()) + " " +
                        Frame(c.Source.parent_path(), 2) + " null: 2>/dev/null"));

    r = Run({"-f", "gif", "-o", gif.string(), c.Source.string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_FALSE(Has(r.Err, "warning")) << r.Err;
    const fs::path out = gif / (stem + ".gif");
    EXPECT_EQ(Timings(out), c.Timings);
    EXPECT_TRUE(Has(ip::Capture("identify -verbose " + Quote(out.string()) + " | grep -m1 Iterations"), c.Iterations));
  }
}

// An AVIF sequence cut inside its last frame: the frames before the cut
// convert, with a warning that names the frame lost. Cut inside its first
// frame, it could not be read (it is still an AVIF file).
TEST_F(Cli, CutAvifSequenceKeepsTheFramesBeforeTheCut) {
  PRAVIK_REQUIRE_TOOL("convert");
  PRAVIK_REQUIRE_TOOL("avifenc");
  const fs::path avifs = MakeAvifs(dir_);
  const std::string bytes = ReadAll(avifs);
  const fs::path cut = dir_ / "cut.avifs", out = Make("out");
  WriteAll(cut, bytes.substr(0, bytes.size() - 6));
  RunResult r = Run({"-f", "gif", "-o", out.string(), cut.string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Has(r.Err, "converted with a warning")) << r.Err;
  EXPECT_TRUE(Has(r.Err, "frame 3 of 3 could not be read")) << r.Err;
  EXPECT_EQ(Timings(out / "cut.gif"), "10 32x24,30 32x24,");

  const std::size_t media = bytes.rfind("mdat");
  ASSERT_NE(media, std::string::npos);
  WriteAll(cut, bytes.substr(0, media + 12));
  r = Run({"-f", "gif", "-y", "-o", out.string(), cut.string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Err, "cut.avifs: could not be read: AVIF sequence cut short")) << r.Err;
}

}  // namespace
}  // namespace pravik::clitest
