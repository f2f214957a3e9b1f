// The BMP reader on any input, whole and as rows.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pravik::FuzzRowsMatchLoad(data, size, pravik::ioBMP);
  return pravik::FuzzLoad(data, size, pravik::ioBMP);
}
