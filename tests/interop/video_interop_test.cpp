// The frames of an AVI file against FFmpeg's own tool, for the codings AVI
// files of the wild use; a video cut short, or in no coding we accept, fails
// with a reason. The first frame as rows is the load's, byte for byte.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/base/progress.h"
#include "imageio/base/quiet_progress.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"
#include "imageio/codec_table.h"
#include "interop/interop.h"
#include "interop/rows_as_load.h"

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

// One small AVI per accepted coding that FFmpeg can write (and read back:
// not QuickTime RLE, which its AVI muxer labels as raw video), converted and
// compared with FFmpeg's own first frame; codings are accepted by what they
// are, whatever their decoder is called (DivX 3's is "msmpeg4"). A coding not
// on the list is refused, naming it.
TEST(VideoInterop, EveryAcceptedCodingFfmpegWritesReads) {
  PRAVIK_REQUIRE_TOOL("ffmpeg");
  ScratchDir dir;
  const std::string encoders = Capture("ffmpeg -hide_banner -encoders 2>/dev/null");
  constexpr const char* kSmall = "64x48:rate=5";
  struct Case {
    const char* Encoder;
    const char* Source;  // size and rate: some codings take only a few
  } cases[] = {
      {"mjpeg", kSmall},      {"rawvideo", kSmall},   {"mpeg4", kSmall},     {"msmpeg4v2", kSmall},
      {"msmpeg4", kSmall},    {"libx264", kSmall},    {"mpeg1video", "64x48:rate=25"},
      {"mpeg2video", "64x48:rate=25"},                {"cinepak", kSmall},   {"msvideo1", kSmall},
      {"huffyuv", kSmall},    {"ffvhuff", kSmall},    {"utvideo", kSmall},   {"png", kSmall},
      {"zlib", kSmall},       {"dvvideo", "720x576:rate=25"},                {"h263", "128x96:rate=5"},
      {"wmv1", kSmall},       {"wmv2", kSmall},       {"libvpx", kSmall},    {"libvpx-vp9", kSmall},
      {"jpegls", kSmall},     {"ffv1", kSmall},       {"zmbv", kSmall},      {"magicyuv", kSmall},
  };
  int tried = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Encoder);
    if (encoders.find(" " + std::string(c.Encoder) + " ") == std::string::npos) continue;  // not in this FFmpeg
    const std::string avi = dir.File(std::string(c.Encoder) + ".avi"), ref = dir.File(std::string(c.Encoder) + ".png");
    ASSERT_TRUE(Sh("ffmpeg -v quiet -y -f lavfi -i testsrc=size=" + std::string(c.Source) + " -t 1 -c:v " +
                   c.Encoder + " '" + avi + "' && ffmpeg -v quiet -y -i '" + avi + "' -frames:v 1 '" + ref + "'"));
    TImageIO ours;
    ASSERT_TRUE(Load(ours, avi)) << ours.AbortReason;
    EXPECT_EQ(ours.IOParams().FILETYPE, ioAVI);
    TPixels reference;
    ASSERT_TRUE(MagickRead(ref, dir.File("ref.pam"), reference));
    ASSERT_EQ(ours.IEBitmap().GetWidth(), reference.Width);
    EXPECT_EQ(MaxDifference(ours.IEBitmap(), reference), 0);
    ++tried;
  }
  EXPECT_GE(tried, 20);  // Debian's FFmpeg writes all but a few

  for (const char* refused : {"asv1", "snow"}) {
    SCOPED_TRACE(refused);
    const std::string avi = dir.File(std::string(refused) + ".avi");
    ASSERT_TRUE(Sh("ffmpeg -v quiet -y -f lavfi -i testsrc=size=64x48:rate=5 -t 1 -c:v " + std::string(refused) +
                   " -strict -2 '" + avi + "'"));
    TImageIO io;
    io.LoadFromFileAuto(avi);
    EXPECT_TRUE(io.AbortFlag);
    EXPECT_EQ(io.AbortReason, "AVI video coding not supported (" + std::string(refused) + ")");
  }
}

// Sampled, planar and packed frames, odd sizes and heights of several of the
// reader's bands; the frame also as FFmpeg turns it into 24-bit colour.
TEST(VideoInterop, FirstFrameAsRowsIsTheLoad) {
  PRAVIK_REQUIRE_TOOL("ffmpeg");
  ScratchDir dir;
  struct Case {
    const char* Codec;
    const char* PixelFormat;
    const char* Size;
  } cases[] = {
      {"mjpeg", "yuvj420p", "67x45"},    {"mjpeg", "yuvj422p", "99x161"},   {"mjpeg", "yuvj444p", "64x130"},
      {"mpeg4", "yuv420p", "98x131"},    {"ffv1", "yuv420p", "67x161"},     {"ffv1", "yuv422p", "31x129"},
      {"ffv1", "yuv444p", "45x67"},      {"ffv1", "bgr0", "67x45"},         {"rawvideo", "bgr24", "68x65"},
      {"huffyuv", "yuv422p", "66x130"},  {"ffv1", "yuv420p10le", "67x97"}, {"ffv1", "gray", "33x70"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Codec) + " " + c.PixelFormat + " " + c.Size);
    const std::string avi = dir.File("v.avi"), ref = dir.File("ref.png");
    ASSERT_TRUE(Sh("ffmpeg -v quiet -y -f lavfi -i testsrc=size=" + std::string(c.Size) + ":rate=5 -frames:v 3 -c:v " +
                   c.Codec + " -pix_fmt " + c.PixelFormat + " '" + avi + "' && ffmpeg -v quiet -y -i '" + avi +
                   "' -frames:v 1 -pix_fmt rgb24 '" + ref + "'"));
    ExpectRowsAsLoad(FileBytes(avi), ioAVI);
    TImageIO ours, theirs;
    ASSERT_TRUE(Load(ours, avi)) << ours.AbortReason;
    ASSERT_TRUE(Load(theirs, ref));
    EXPECT_TRUE(SamePixels(ours.IEBitmap(), theirs.IEBitmap()));
  }
}

// A file cut or damaged: the rows fail or come with what the load gives.
TEST(VideoInterop, DamagedFilesAsRowsAsTheLoad) {
  PRAVIK_REQUIRE_TOOL("ffmpeg");
  ScratchDir dir;
  const std::string avi = dir.File("v.avi");
  ASSERT_TRUE(Sh("ffmpeg -v quiet -y -f lavfi -i testsrc=size=96x150:rate=5 -frames:v 2 -c:v mjpeg '" + avi + "'"));
  const std::vector<std::uint8_t> file = FileBytes(avi);
  const auto cut = [&file](std::size_t keep) { return std::vector<std::uint8_t>(file.begin(), file.begin() + keep); };
  // The first frame's coded data: from its first JPEG marker.
  const std::uint8_t soi[] = {0xFF, 0xD8, 0xFF};
  const std::size_t start = std::search(file.begin(), file.end(), soi, soi + 3) - file.begin();
  ASSERT_LT(start + 2000, file.size());
  std::vector<std::uint8_t> scribbled = file;
  for (std::size_t i = start + 1200; i < start + 1400; ++i) scribbled[i] = static_cast<std::uint8_t>(i * 37);
  const struct {
    const char* What;
    std::vector<std::uint8_t> File;
  } cases[] = {
      {"cut in its header", cut(300)},
      {"cut before the first frame's data", cut(start)},
      {"cut inside the first frame", cut(start + 1500)},
      {"coded data scribbled over", scribbled},
      {"not a RIFF file", std::vector<std::uint8_t>(file.begin() + 8, file.end())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ExpectRowsAsLoad(c.File, ioAVI);
  }
  // A frame decoded from data the file's end cut short is kept, and said to be damaged.
  SaveBytes(dir.File("cut.avi"), cut(start + 1500));
  TImageIO io;
  ASSERT_TRUE(Load(io, dir.File("cut.avi"))) << io.AbortReason;
  EXPECT_EQ(io.Warning, "damaged AVI frame data");
}

}  // namespace
}  // namespace pravik::interop
