// PackBits rows from raw data (first byte: row length), then the rows
// encoded again must decode to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/tiff/tiff_packbits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pravik;
  if (size < 1) return 0;
  // The first byte picks the row length, from 1 (byte 0) to 766 (byte 255); the four extra bytes
  // of row hold 0xA5 as a guard that a decode must leave untouched.
  const std::int64_t rowLen = 1 + data[0] * 3;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rowLen) + 4, 0xA5), code, back(static_cast<std::size_t>(rowLen));
  std::int64_t pos = 0;
  const std::int64_t n = static_cast<std::int64_t>(size) - 1;
  // Stops after 256 rows or once pos reaches n, the code bytes after the length byte.
  for (int r = 0; r < 256 && pos < n; ++r) {
    const std::int64_t got = PackBitsDecodeRow(data + 1, n, pos, row.data(), rowLen);
    for (int k = 0; k < 4; ++k)
      if (row[static_cast<std::size_t>(rowLen + k)] != 0xA5) std::abort();
    code.clear();
    PackBitsEncodeRow(row.data(), got, code);
    // Re-encoding the got bytes must stay within PackBitsMaxEncoded's bound.
    if (static_cast<std::int64_t>(code.size()) > PackBitsMaxEncoded(got)) std::abort();
    std::int64_t p2 = 0;
    if (PackBitsDecodeRow(code.data(), static_cast<std::int64_t>(code.size()), p2, back.data(), got) != got) std::abort();
    // The comparison is skipped when a decode yielded no bytes.
    if (got > 0 && std::memcmp(back.data(), row.data(), static_cast<std::size_t>(got)) != 0) std::abort();
  }
  return 0;
}
