// libFuzzer target: the JPEG 2000 reader (JP2 files and code streams) through
// the load front; whole and as rows.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pravik::FuzzRowsMatchLoad(data, size, pravik::ioJP2);
  return pravik::FuzzLoad(data, size, pravik::ioJP2);
}
