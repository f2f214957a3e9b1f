// The HEIF reader (HEIC and AVIF): boxes, items, metadata and the decoders behind them.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pravik::FuzzLoad(data, size, pravik::ioHEIF);
}
