// AVIF sequences: the boxes that route a file to libheif or libavif, the
// first frame as a load takes it, and every frame of the track in turn.
#if PRAVIK_HAVE_AVIFS
#include "codecs/avifs/avifs.h"
#endif
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pravik::FuzzLoad(data, size, pravik::ioAVIF);
#if PRAVIK_HAVE_AVIFS
  pravik::FuzzEveryFrame(data, size, pravik::AVIFSReadEveryFrame);
#endif
  return 0;
}
