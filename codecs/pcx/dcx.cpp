// Multi-page PCX (DCX): one page is read, a one-page file is written.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/pcx/pcx.h"
#include "codecs/pcx/pcx_private.h"
#include "image/bitmap.h"
#include "imageio/base/kit.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

constexpr std::uint32_t kDcxMagic = 987654321;  // 0x3ADE68B1
constexpr int kDcxMaxPages = 1024;
constexpr std::int64_t kDcxHeaderSize = 4 + 4 * kDcxMaxPages;

}  // namespace

bool IEDCXTryStream(TStream& stream) {
  const std::int64_t pos = stream.GetPosition();
  std::uint8_t b[8];
  const bool ok = stream.Read(b, 8) == 8 &&
                  IELE32(b) == kDcxMagic;
  stream.Seek(pos, soBeginning);
  return ok;
}

void ReadDcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                   bool preview) {
  const std::int64_t start = stream.GetPosition();
  std::vector<std::int64_t> pages;
  std::int64_t size = 0;
  {
    TIEReader r(stream, kDcxHeaderSize, 4096);
    size = stream.GetSize() - start;
    if (r.U32LE() != kDcxMagic || r.Failed()) return progress.Fail("not a DCX file");
    // The table ends at a 0 entry, or where the file ends for a cut table.
    while (static_cast<int>(pages.size()) < kDcxMaxPages && r.Fits(4)) {
      const std::uint32_t offset = r.U32LE();
      if (offset == 0) break;
      pages.push_back(offset);
    }
  }
  if (pages.empty()) return progress.Fail("DCX file without pages");
  params.SetImageCount(static_cast<int>(pages.size()));
  const int index = std::clamp(params.DCX_IMAGEINDEX, 0, static_cast<int>(pages.size()) - 1);
  const std::int64_t offset = pages[static_cast<std::size_t>(index)];
  if (offset < 4 || offset >= size) return progress.Fail("DCX page offset past the end of the file");
  // The page ends where the next page (in file order) starts.
  std::int64_t next = size;
  for (const std::int64_t o : pages)
    if (o > offset) next = std::min(next, o);
  stream.Seek(start + offset, soBeginning);
  ReadPcxStream(stream, bitmap, params, next - offset, progress, preview);
}

void WriteDcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TIEAbortFlag abortFlag(progress);
  {
    // The full table, as DCX readers expect: the one page right after it.
    TIEWriter w(stream, abortFlag.Get());
    w.U32LE(kDcxMagic);
    w.U32LE(static_cast<std::uint32_t>(kDcxHeaderSize));
    w.Fill(0, kDcxHeaderSize - 8);
  }
  if (abortFlag) return;
  WritePcxStream(stream, bitmap, params, progress);
}

}  // namespace pravik
