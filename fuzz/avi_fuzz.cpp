// The video reader: FFmpeg's AVI demuxer and the accepted decoders behind our
// checks.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pravik::FuzzLoad(data, size, pravik::ioAVI);
}
