#include "codecs/metafile/metafile.h"

#include <cstdint>
#include <cstring>

#include "imageio/base/kit.h"
#include "imageio/base/progress.h"

namespace pravik {

bool IEWMFTryStream(TStream& stream) {
  std::uint8_t h[22] = {};
  const std::int64_t got = IEPeek(stream, h, sizeof h);
  if (got >= 22 && IELE32(h) == 0x9AC6CDD7u) return true;
  // A plain metafile: type 1 (memory) or 2 (disk), a header of 9 words,
  // version 0x0100 or 0x0300.
  if (got < 18) return false;
  const std::uint16_t type = IELE16(h), words = IELE16(h + 2), version = IELE16(h + 4);
  return (type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300);
}

bool IEEMFTryStream(TStream& stream) {
  std::uint8_t h[44] = {};
  return IEPeek(stream, h, sizeof h) == 44 && IELE32(h) == 1 && std::memcmp(h + 40, " EMF", 4) == 0;
}

void MetafileNotDrawnHere(TStream&, TIEBitmap&, TIOParamsVals&, TProgressRec& progress, bool) {
  progress.Fail("Windows metafiles are read by the Windows edition");
}

}  // namespace pravik
