// The CCITT decoder on raw data (first bytes: scheme and width), then a round
// trip: the rows it decoded, encoded again, must decode to the same rows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/tiff/tiff_ccitt.h"
#include "imageio/base/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pravik;
  if (size < 3) return 0;
  const TCCITTScheme scheme = static_cast<TCCITTScheme>(data[0] % 4);
  const int width = 1 + ((data[1] | (data[2] << 8)) % 3000);
  const int rowLen = (width + 7) / 8;
  const std::uint8_t* code = data + 3;
  const std::int64_t codeSize = static_cast<std::int64_t>(size) - 3;
  std::vector<std::uint8_t> rows;
  {
    TCCITTDecoder d(code, codeSize, width, scheme);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowLen) + 4, 0xA5);
    for (int y = 0; y < 64; ++y) {
      if (d.DecodeRow(row.data()) == TCCITTDecoder::TRow::NoData) break;
      for (int k = 0; k < 4; ++k)
        if (row[static_cast<std::size_t>(rowLen + k)] != 0xA5) std::abort();  // wrote past the row
      rows.insert(rows.end(), row.begin(), row.begin() + rowLen);
    }
  }
  const int height = static_cast<int>(rows.size() / static_cast<std::size_t>(rowLen));
  if (height == 0) return 0;
  // Padding bits of the last byte are not pixels.
  const std::uint8_t pad = static_cast<std::uint8_t>(width % 8 ? 0xFF << (8 - width % 8) : 0xFF);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* r = rows.data() + static_cast<std::size_t>(y) * rowLen;
    for (int i = 0; i < rowLen; ++i) r[i] = static_cast<std::uint8_t>(~r[i]);  // to 1 = black
    r[rowLen - 1] &= pad;
  }
  TMemoryStream out;
  bool abort = false;
  {
    TCCITTEncoder e(out, abort, width, scheme);
    for (int y = 0; y < height; ++y) e.EncodeRow(rows.data() + static_cast<std::size_t>(y) * rowLen);
  }
  TCCITTDecoder d(out.Bytes().data(), static_cast<std::int64_t>(out.Bytes().size()), width, scheme);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rowLen));
  for (int y = 0; y < height; ++y) {
    if (d.DecodeRow(row.data()) != TCCITTDecoder::TRow::Complete) std::abort();
    for (int i = 0; i < rowLen; ++i) {
      std::uint8_t v = static_cast<std::uint8_t>(~row[static_cast<std::size_t>(i)]);
      if (i == rowLen - 1) v &= pad;
      if (v != rows[static_cast<std::size_t>(y) * rowLen + i]) std::abort();  // the round trip lost pixels
    }
  }
  return 0;
}
