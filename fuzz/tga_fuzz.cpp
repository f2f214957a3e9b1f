// The TGA reader: header, colour map, raw and run-length pixels, extension
// area; whole and as rows.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pravik::FuzzRowsMatchLoad(data, size, pravik::ioTGA);
  return pravik::FuzzLoad(data, size, pravik::ioTGA);
}
