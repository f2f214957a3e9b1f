// The video reader: FFmpeg's AVI demuxer and the accepted decoders behind our
// checks, for the first frame and then for every frame in turn.
#include <exception>

#if PRAVIK_HAVE_VIDEO
#include "codecs/video/video.h"
#endif
#include "fuzz/fuzz_common.h"
#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pravik;
  FuzzLoad(data, size, ioAVI);
#if PRAVIK_HAVE_VIDEO
  TIOParamsVals params;
  bool abort = false;
  TProgressRec progress;
  progress.AbortFlag = &abort;
  TReadOnlyMemoryStream in(data, static_cast<std::int64_t>(size));
  try {
    AVIReadEveryFrame(in, params, progress, [](TIEBitmap&, int index, int) { return index < 64; });
  } catch (const std::exception&) {
  }
#endif
  return 0;
}
