// The camera raw reader: LibRaw's parsers and decoders behind our checks,
// whole and as rows (LibRaw's developed picture made into rows here).
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pravik::FuzzRowsMatchLoad(data, size, pravik::ioRAW);
  return pravik::FuzzLoad(data, size, pravik::ioRAW);
}
