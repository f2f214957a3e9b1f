// The GIF reader through the load front: the first image, then the
// composition of every frame (index past the last), which walks the disposal
// and canvas code as well; then the every-frame walk both ways, the frames as
// stored going into an animation as a copy of the file would.
#include <exception>

#include "codecs/gif/gif.h"
#include "fuzz/fuzz_common.h"
#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pravik;
  // Four walks over every frame, one of them writing an animation: canvases
  // of tens of megapixels took the whole timeout under the sanitizers.
  FuzzLoad(data, size, ioGIF, std::int64_t(64) << 20);
  TImageIO io;
  io.IOParams().GIF_IMAGEINDEX = 1 << 20;
  TReadOnlyMemoryStream stream(data, static_cast<std::int64_t>(size));
  try {
    io.LoadFromStreamGIF(stream);
  } catch (const std::exception&) {
  }
  for (bool asStored : {false, true}) {
    TIOParamsVals params;
    bool abort = false;
    TProgressRec progress;
    progress.AbortFlag = &abort;
    TMemoryStream out;
    auto anim = GIFAnimationCreate(out);
    TReadOnlyMemoryStream in(data, static_cast<std::int64_t>(size));
    try {
      GIFReadEveryFrame(in, params, progress, asStored, [&](TIEBitmap& frame, int, int) {
        if (!asStored) return true;
        bool writeAbort = false;
        TProgressRec writing;
        writing.AbortFlag = &writeAbort;
        GIFAnimationAdd(*anim, out, frame, params, writing);
        return true;
      });
      bool closeAbort = false;
      TProgressRec closing;
      closing.AbortFlag = &closeAbort;
      GIFAnimationClose(*anim, out, closing);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
