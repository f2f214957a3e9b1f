// The WBMP reader.
#include "fuzz/fuzz_common.h"
#include "imageio/base/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Feeds the whole input to the shared loader as WBMP data.
  return pravik::FuzzLoad(data, size, pravik::ioWBMP);
}
