// The TIFF LZW decoder on raw data, in pieces of a size the input picks;
// then what it decoded, encoded again, must decode to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/tiff/tiff_lzw.h"
#include "imageio/base/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pravik;
  if (size < 1) return 0;
  const std::int64_t piece = 1 + data[0] * 17;
  std::vector<std::uint8_t> decoded(1 << 20);
  std::int64_t done = 0;
  {
    TTIFFLZWDecoder d(data + 1, static_cast<std::int64_t>(size) - 1);
    while (done < static_cast<std::int64_t>(decoded.size()) && d.Status() == TTIFFLZWDecoder::TStatus::More)
      done += d.Decode(decoded.data() + done, std::min<std::int64_t>(piece, static_cast<std::int64_t>(decoded.size()) - done));
  }
  TMemoryStream out;
  bool abort = false;
  {
    TTIFFLZWEncoder e(out, abort);
    e.Encode(decoded.data(), done);
  }
  std::vector<std::uint8_t> back(static_cast<std::size_t>(done) + 1);
  TTIFFLZWDecoder d(out.Bytes().data(), static_cast<std::int64_t>(out.Bytes().size()));
  if (d.Decode(back.data(), static_cast<std::int64_t>(back.size())) != done) std::abort();
  if (std::memcmp(back.data(), decoded.data(), static_cast<std::size_t>(done)) != 0) std::abort();
  return 0;
}
