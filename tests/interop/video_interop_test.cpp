// The first frame of an AVI file against FFmpeg's own tool, for the codings
// AVI files of the wild use; a video cut short, or in no coding we accept,
// fails with a reason.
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

}  // namespace
}  // namespace pravik::interop
