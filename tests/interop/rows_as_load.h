// A reader's rows against its load of the same bytes: the same size, rows,
// failure and warning, read in bands of 1 to 5 rows so that bands cross the
// reader's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/quiet_progress.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"
#include "imageio/codec_table.h"

namespace pravik::interop {

// prepare sets what both reads are asked for (a reduced size, say).
inline void ExpectRowsAsLoad(const std::vector<std::uint8_t>& file, int fileType,
                             const std::function<void(TIOParamsVals&)>& prepare = nullptr) {
  TMemoryStream stream(file.data(), static_cast<std::int64_t>(file.size()));
  TIEBitmap whole;
  TIOParamsVals wholeParams, params;
  if (prepare) {
    prepare(wholeParams);
    prepare(params);
  }
  TIEQuietOutcome wholeOut, rowsOut;
  TProgressRec progress = wholeOut.Progress();
  IECodecFor(fileType).Read(stream, whole, wholeParams, progress, false);
  const std::unique_ptr<TIERowSource> rows = IECodecFor(fileType).OpenRows(
      std::make_unique<TMemoryStream>(file.data(), static_cast<std::int64_t>(file.size())), params, rowsOut.Progress());
  EXPECT_EQ(rowsOut.Abort, wholeOut.Abort);
  EXPECT_EQ(rowsOut.Reason, wholeOut.Reason);
  EXPECT_EQ(params.IMAGECOUNT(), wholeParams.IMAGECOUNT());
  // Everything that fails, fails before the picture is decoded: no rows then.
  ASSERT_EQ(rows == nullptr, wholeOut.Abort);
  if (rows == nullptr) return;
  ASSERT_EQ(rows->Width(), whole.GetWidth());
  ASSERT_EQ(rows->Height(), whole.GetHeight());
  ASSERT_EQ(rows->PixelFormat(), whole.GetPixelFormat());
  EXPECT_EQ(params.WIDTH, wholeParams.WIDTH);
  EXPECT_EQ(params.HEIGHT, wholeParams.HEIGHT);
  std::vector<std::vector<std::uint8_t>> band(5, std::vector<std::uint8_t>(rows->RowBytes()));
  std::vector<std::uint8_t*> pointers;
  for (auto& r : band) pointers.push_back(r.data());
  for (int y = 0, step = 1; y < rows->Height(); y += step, step = step % 5 + 1) {
    step = std::min(step, rows->Height() - y);
    ASSERT_TRUE(rows->Read(pointers.data(), step)) << "row " << y << ": " << rowsOut.Reason;
    for (int i = 0; i < step; ++i)
      ASSERT_EQ(std::memcmp(band[std::size_t(i)].data(), whole.GetScanLine(y + i), rows->RowBytes()), 0) << "row " << y + i;
  }
  EXPECT_FALSE(rowsOut.Abort);
  EXPECT_EQ(rowsOut.Warning, wholeOut.Warning);
}

}  // namespace pravik::interop
