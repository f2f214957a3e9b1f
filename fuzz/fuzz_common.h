// Shared body of the decoder fuzz targets: load the input through the front
// with one format's reader (or by content), swallowing the exceptions the
// front lets pass; anything else (a crash, a sanitizer report, a hang) is a bug.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

#include "image/bitmap.h"
#include "imageio/imageio.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

// fileType 0: detect by content.
inline int FuzzLoad(const std::uint8_t* data, std::size_t size, int fileType) {
  iegMaxDecodedBytes = std::int64_t(256) << 20;  // stay inside libFuzzer's memory limit
  TImageIO io;
  TReadOnlyMemoryStream stream(data, static_cast<std::int64_t>(size));
  try {
    if (fileType == 0) io.LoadFromStream(stream);
    else io.LoadFromStreamFormat(stream, fileType);
  } catch (const std::exception&) {
  }
  return 0;
}

// A reader's walk over every frame (at most 64 of them), as the frame walk
// of a conversion runs it.
using TFuzzFrameSink = std::function<bool(TIEBitmap& frame, int index, int count)>;
inline void FuzzEveryFrame(const std::uint8_t* data, std::size_t size,
                           void (*walk)(TStream&, TIOParamsVals&, TProgressRec&, const TFuzzFrameSink&)) {
  TIOParamsVals params;
  bool abort = false;
  TProgressRec progress;
  progress.AbortFlag = &abort;
  TReadOnlyMemoryStream in(data, static_cast<std::int64_t>(size));
  try {
    walk(in, params, progress, [](TIEBitmap&, int index, int) { return index < 64; });
  } catch (const std::exception&) {
  }
}

}  // namespace pravik
