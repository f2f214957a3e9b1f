/*
 * Codes one row at a time in PackBits. The decoder reads a signed count byte, then either copies a
 * literal run or repeats one byte. The encoder writes runs of 4 or more equal bytes as repeats and
 * gathers everything between them into literal runs.
 */
#include "codecs/tiff/tiff_packbits.h"

#include <algorithm>
#include <cstring>

namespace pravik {

std::int64_t PackBitsDecodeRow(const std::uint8_t* src, std::int64_t size, std::int64_t& pos, std::uint8_t* row,
                               std::int64_t rowLen) {
  std::int64_t filled = 0;
  while (filled < rowLen && pos < size) {
    // A count of 0 to 127 starts a literal run of n+1 bytes. A count of -1 to -127 repeats the
    // next byte 1-n times.
    const int n = static_cast<std::int8_t>(src[pos++]);
    if (n >= 0) {
      // Literal run: a run cut by the end of the data copies what is there.
      const std::int64_t count = std::min<std::int64_t>(n + 1, size - pos);
      const std::int64_t kept = std::min(count, rowLen - filled);
      std::memcpy(row + filled, src + pos, static_cast<std::size_t>(kept));
      filled += kept;
      // This advances by the whole run even when the row kept only part of it, so the next row
      // starts after the run.
      pos += count;
    } else if (n != -128) {  // -128 is a no-op
      // A repeat header with no value byte after it ends decoding.
      if (pos >= size) break;
      const std::uint8_t value = src[pos++];
      const std::int64_t kept = std::min<std::int64_t>(1 - n, rowLen - filled);
      std::memset(row + filled, value, static_cast<std::size_t>(kept));
      filled += kept;
    }
  }
  return filled;
}

void PackBitsEncodeRow(const std::uint8_t* row, std::int64_t rowLen, std::vector<std::uint8_t>& out) {
  std::int64_t literalStart = 0, i = 0;
  auto flushLiterals = [&](std::int64_t end) {
    while (literalStart < end) {
      const std::int64_t n = std::min<std::int64_t>(128, end - literalStart);
      out.push_back(static_cast<std::uint8_t>(n - 1));
      out.insert(out.end(), row + literalStart, row + literalStart + n);
      literalStart += n;
    }
  };
  while (i < rowLen) {
    std::int64_t run = 1;
    while (i + run < rowLen && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 4) {
      flushLiterals(i);
      // For example, a run of 5 writes 0xFC (-4), which the decoder expands to 1-(-4) = 5 bytes.
      out.push_back(static_cast<std::uint8_t>(1 - run));
      out.push_back(row[i]);
      i += run;
      literalStart = i;
    } else {
      i += run;
    }
  }
  flushLiterals(rowLen);
}

}  // namespace pravik
