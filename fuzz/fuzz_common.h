// Shared body of the decoder fuzz targets: load the input through the front
// with one format's reader (or by content), swallowing the exceptions the
// front lets pass; anything else (a crash, a sanitizer report, a hang) is a bug.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "imageio/imageio.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/quiet_progress.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"
#include "imageio/codec_table.h"

namespace pravik {

// fileType 0: detect by content. maxDecodedBytes stays inside libFuzzer's
// memory limit; it also holds for the calls that follow in the same input.
inline int FuzzLoad(const std::uint8_t* data, std::size_t size, int fileType,
                    std::int64_t maxDecodedBytes = std::int64_t(256) << 20) {
  iegMaxDecodedBytes = maxDecodedBytes;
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

// The format's row reader against its load step, as the converter runs
// both: the same rows, failure and warning, or an abort (a bug, as a crash
// is). A picture the reader leaves to the whole load is only opened.
inline void FuzzRowsMatchLoad(const std::uint8_t* data, std::size_t size, int fileType) {
  iegMaxDecodedBytes = std::int64_t(256) << 20;
  const TIECodec& codec = IECodecFor(fileType);
  TIEQuietOutcome whole, streamed;
  try {
    TReadOnlyMemoryStream in(data, static_cast<std::int64_t>(size));
    TIEBitmap bitmap;
    TIOParamsVals params;
    TProgressRec progress = whole.Progress();
    codec.Read(in, bitmap, params, progress, false);
    TIOParamsVals rowParams;
    const std::unique_ptr<TIERowSource> rows = codec.OpenRows(
        std::make_unique<TMemoryStream>(data, static_cast<std::int64_t>(size)), rowParams, streamed.Progress());
    if (rows == nullptr) {
      if (streamed.Abort && (!whole.Abort || streamed.Reason != whole.Reason)) std::abort();
      return;
    }
    if (whole.Abort && bitmap.IsEmpty()) std::abort();  // failed before any row, and the rows opened
    if (rows->Width() != bitmap.GetWidth() || rows->Height() != bitmap.GetHeight() ||
        rows->PixelFormat() != bitmap.GetPixelFormat())
      std::abort();
    std::vector<std::uint8_t> row(rows->RowBytes());
    bool read = true;
    for (int y = 0; y < rows->Height() && (read = rows->ReadRow(row.data())); ++y)
      if (std::memcmp(row.data(), bitmap.GetScanLine(y), row.size()) != 0) std::abort();
    if (read == whole.Abort || streamed.Abort != whole.Abort || streamed.Reason != whole.Reason ||
        streamed.Warning != whole.Warning)
      std::abort();
  } catch (const std::exception&) {
  }
}

}  // namespace pravik
