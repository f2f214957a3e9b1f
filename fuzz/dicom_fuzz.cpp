// The DICOM reader: GDCM's parsers and decoders behind our checks (GDCM is
// not fuzzed upstream: this is its only fuzzing here), whole and, where the
// reader decodes a frame itself, as rows.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pravik::FuzzRowsMatchLoad(data, size, pravik::ioDICOM);
  return pravik::FuzzLoad(data, size, pravik::ioDICOM);
}
