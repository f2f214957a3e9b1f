// HEIC and AVIF told apart by the brands of the "ftyp" box. Kept apart from
// the reader: builds without libheif still recognise the files (and read them
// through the platform's codecs where it has them).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codecs/heif/heif.h"
#include "imageio/base/kit.h"
#include "imageio/base/stream.h"

namespace pravik {

THEIFBrand HEIFBrandOf(TStream& stream) {
  std::uint8_t head[64] = {};
  const std::int64_t got = IEPeek(stream, head, sizeof head);
  if (got < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) return THEIFBrand::None;
  const std::uint32_t box = std::uint32_t(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
  const std::int64_t end = std::min<std::int64_t>({got, box < 16 ? 16 : box, std::int64_t(sizeof head)});
  bool heic = false, avif = false;
  auto brand = [&](const std::uint8_t* b) {
    static const char* kHeic[] = {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1"};
    for (const char* h : kHeic) heic = heic || std::memcmp(b, h, 4) == 0;
    avif = avif || std::memcmp(b, "avif", 4) == 0 || std::memcmp(b, "avis", 4) == 0;
  };
  brand(head + 8);
  for (std::int64_t at = 16; at + 4 <= end; at += 4) brand(head + at);
  // An AV1 file names mif1 too; its own brand decides.
  if (avif) return THEIFBrand::AVIF;
  return heic ? THEIFBrand::HEIC : THEIFBrand::None;
}

bool HEIFTryStream(TStream& stream) { return HEIFBrandOf(stream) == THEIFBrand::HEIC; }
bool AVIFTryStream(TStream& stream) { return HEIFBrandOf(stream) == THEIFBrand::AVIF; }

}  // namespace pravik
