// The HEIF reader (HEIC and AVIF): boxes, items, metadata and the decoders
// behind them, whole and as rows (pictures taken straight from their
// decoders, grids a row of tiles at a time).
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pravik::FuzzRowsMatchLoad(data, size, pravik::ioHEIF);
  return pravik::FuzzLoad(data, size, pravik::ioHEIF);
}
