// The DICOM reader: GDCM's parsers and decoders behind our checks (GDCM is
// not fuzzed upstream: this is its only fuzzing here).
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pravik::FuzzLoad(data, size, pravik::ioDICOM);
}
