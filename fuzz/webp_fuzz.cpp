// The WebP reader: still and animated files, their metadata chunks, and every
// frame of an animation composed in turn.
#if PRAVIK_HAVE_WEBP
#include "codecs/webp/webp.h"
#endif
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every frame is composed on the whole canvas: under the sanitizers a
  // canvas of tens of megapixels takes most of the timeout for each frame
  // and adds nothing that a smaller one does not reach.
  pravik::FuzzLoad(data, size, pravik::ioWEBP, std::int64_t(64) << 20);
#if PRAVIK_HAVE_WEBP
  pravik::FuzzEveryFrame(data, size, pravik::WEBPReadEveryFrame);
#endif
  return 0;
}
