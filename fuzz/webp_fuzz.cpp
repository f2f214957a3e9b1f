// The WebP reader: still and animated files, their metadata chunks, and every
// frame of an animation composed in turn.
#if PRAVIK_HAVE_WEBP
#include "codecs/webp/webp.h"
#endif
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pravik::FuzzLoad(data, size, pravik::ioWEBP);
#if PRAVIK_HAVE_WEBP
  pravik::FuzzEveryFrame(data, size, pravik::WEBPReadEveryFrame);
#endif
  return 0;
}
