// The video reader: FFmpeg's AVI demuxer and the accepted decoders behind our
// checks, for the first frame (whole and as rows) and then for every frame
// in turn.
#if PRAVIK_HAVE_VIDEO
#include "codecs/video/video.h"
#endif
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#if PRAVIK_HAVE_VIDEO
  pravik::FuzzRowsMatchLoad(data, size, pravik::ioAVI);
#endif
  pravik::FuzzLoad(data, size, pravik::ioAVI);
#if PRAVIK_HAVE_VIDEO
  pravik::FuzzEveryFrame(data, size, pravik::AVIReadEveryFrame);
#endif
  return 0;
}
