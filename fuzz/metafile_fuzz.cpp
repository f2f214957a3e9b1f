// What the metafile reader hands GDI: when a file is accepted, its records
// must be whole, end with an end record exactly at the end, and agree with
// the header's size fields (GDI trusts all three).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/metafile/metafile.h"
#include "imageio/base/kit.h"

namespace {

void CheckWmf(const std::vector<std::uint8_t>& b) {
  if (b.size() < 24 || pravik::IELE32(b.data() + 6) * std::size_t(2) != b.size()) std::abort();
  std::size_t at = 18;
  for (;;) {
    if (b.size() - at < 6) std::abort();
    const std::uint32_t words = pravik::IELE32(b.data() + at);
    if (words < 3 || words > (b.size() - at) / 2 || words > pravik::IELE32(b.data() + 12)) std::abort();
    at += std::size_t(words) * 2;
    if (pravik::IELE16(b.data() + at - words * 2 + 4) == 0) break;
  }
  if (at != b.size()) std::abort();
}

void CheckEmf(const std::vector<std::uint8_t>& b) {
  if (b.size() < 88 || pravik::IELE32(b.data() + 48) != b.size()) std::abort();
  std::size_t at = pravik::IELE32(b.data() + 4);
  std::uint32_t records = 1;
  for (;;) {
    if (at > b.size() || b.size() - at < 8) std::abort();
    const std::uint32_t type = pravik::IELE32(b.data() + at), size = pravik::IELE32(b.data() + at + 4);
    if (size < 8 || size % 4 != 0 || size > b.size() - at) std::abort();
    at += size;
    ++records;
    if (type == 14) break;
  }
  if (at != b.size() || pravik::IELE32(b.data() + 52) != records) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pravik::TMetafilePlay play;
  if (pravik::IEMetafileForPlay(std::vector<std::uint8_t>(data, data + size), play) != nullptr) return 0;
  if (play.Enhanced) CheckEmf(play.Bits);
  else CheckWmf(play.Bits);
  return 0;
}
