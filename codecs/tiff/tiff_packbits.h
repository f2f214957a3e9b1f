// PackBits: the byte-oriented run-length coder of TIFF (compression 32773),
// also used for the rows of PSD files. Each row is coded on its own.
#pragma once

#include <cstdint>
#include <vector>

namespace pravik {

// Decodes from src[pos, size) until rowLen bytes are in row or the data ends;
// pos moves past what was consumed. Bytes a run would put beyond the row are
// dropped (their data is still consumed, so the next row starts after it).
// Returns the number of row bytes written (the rest of the row is untouched).
std::int64_t PackBitsDecodeRow(const std::uint8_t* src, std::int64_t size, std::int64_t& pos, std::uint8_t* row,
                               std::int64_t rowLen);

// Appends the PackBits code of one row to out: runs of 4 or more equal bytes
// (at most 128) as repeat runs, everything else as literal runs of at most 128.
void PackBitsEncodeRow(const std::uint8_t* row, std::int64_t rowLen, std::vector<std::uint8_t>& out);

// The most bytes PackBitsEncodeRow appends for a row of rowLen bytes.
inline std::int64_t PackBitsMaxEncoded(std::int64_t rowLen) { return rowLen + (rowLen + 127) / 128; }

}  // namespace pravik
