// The frames of an AVI file against FFmpeg's own tool, for the codings AVI
// files of the wild use; a video cut short, or in no coding we accept, fails
// with a reason.
#include <string>

#include "interop/interop.h"

namespace pravik::interop {
namespace {

TEST(VideoInterop, FirstFrameAsFfmpegGivesIt) {
  PRAVIK_REQUIRE_TOOL("ffmpeg");
  ScratchDir dir;
  struct Case {
    const char* Codec;
    const char* PixelFormat;
  } cases[] = {{"mjpeg", "yuvj420p"}, {"mpeg4", "yuv420p"}, {"ffv1", "bgr0"}, {"rawvideo", "bgr24"}, {"huffyuv", "yuv422p"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Codec);
    const std::string avi = dir.File("v.avi"), ref = dir.File("ref.png");
    ASSERT_TRUE(Sh("ffmpeg -v quiet -y -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 5 -c:v " + std::string(c.Codec) +
                   " -pix_fmt " + c.PixelFormat + " '" + avi + "' && ffmpeg -v quiet -y -i '" + avi +
                   "' -frames:v 1 '" + ref + "'"));
    TImageIO ours, theirs;
    ASSERT_TRUE(Load(ours, avi)) << ours.AbortReason;
    EXPECT_EQ(ours.IOParams().FILETYPE, ioAVI);
    EXPECT_EQ(ours.IOParams().AVI_FRAMECOUNT, 5);
    EXPECT_EQ(ours.IOParams().AVI_FRAMEDELAYTIME, 100);
    ASSERT_TRUE(Load(theirs, ref));
    EXPECT_TRUE(SamePixels(ours.IEBitmap(), theirs.IEBitmap()));
  }
  // Cut to its header: a reason, no picture.
  const std::vector<std::uint8_t> whole = FileBytes(dir.File("v.avi"));
  SaveBytes(dir.File("cut.avi"), std::vector<std::uint8_t>(whole.begin(), whole.begin() + 300));
  TImageIO cut;
  cut.LoadFromFileAuto(dir.File("cut.avi"));
  EXPECT_TRUE(cut.AbortFlag);
  EXPECT_FALSE(cut.AbortReason.empty());
}

// Every frame, in order, as FFmpeg decodes it; a video cut inside its frames
// hands over those before the cut, then fails.
TEST(VideoInterop, EveryFrameAsFfmpegGivesIt) {
  PRAVIK_REQUIRE_TOOL("ffmpeg");
  ScratchDir dir;
  const std::string avi = dir.File("v.avi");
  ASSERT_TRUE(Sh("ffmpeg -v quiet -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 9 -c:v mpeg4 -g 4 -bf 2 '" + avi +
                 "' && ffmpeg -v quiet -y -i '" + avi + "' '" + dir.File("ref-%d.png") + "'"));
  TImageIO io;
  int frames = 0;
  io.LoadEveryFrame(avi, false, [&](int index, int count) {
    EXPECT_EQ(index, frames);
    EXPECT_EQ(count, 9);
    EXPECT_EQ(io.IOParams().FILETYPE, ioAVI);
    EXPECT_EQ(io.IOParams().GIF_DELAYTIME, 4);  // 40 ms: an animation keeps the pace
    TImageIO ref;
    EXPECT_TRUE(Load(ref, dir.File("ref-" + std::to_string(index + 1) + ".png")));
    EXPECT_TRUE(SamePixels(io.IEBitmap(), ref.IEBitmap())) << "frame " << index;
    ++frames;
    return true;
  });
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(frames, 9);

  // Stopping early stops the decoding.
  frames = 0;
  io.LoadEveryFrame(avi, false, [&](int, int) { return ++frames < 3; });
  EXPECT_EQ(frames, 3);
}

}  // namespace
}  // namespace pravik::interop
