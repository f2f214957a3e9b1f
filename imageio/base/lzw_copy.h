// LZW decoders that keep every code as where its string already stands in
// the output (a new code is the previous code's string where it was just
// written, plus the byte after it): emitting a code is a copy from earlier in
// the output instead of a walk through the table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pravik {

// Copies len bytes from out + from to out + at (from < at), stopping at total;
// returns how many were written. Eight bytes at a time where the source lies
// at least eight bytes behind (a chunk then reads only bytes written before
// it): whole chunks when they fit before total (up to seven bytes past the
// string, which the next strings overwrite; a stream that ends early must
// have them cleared by the caller), else the last chunk ending exactly at the
// end. Short strings thus copy without a loop whose length varies.
inline int IELZWCopyBack(std::uint8_t* out, std::int64_t from, std::int64_t at, int len, std::int64_t total) {
  if (at - from >= 8) {
    if (at + ((len + 7) & ~7) <= total) {
      for (int k = 0; k < len; k += 8) std::memcpy(out + at + k, out + from + k, 8);
      return len;
    }
    const int n = static_cast<int>(std::min<std::int64_t>(len, total - at));
    if (n >= 8) {
      for (int k = 0; k + 8 < n; k += 8) std::memcpy(out + at + k, out + from + k, 8);
      std::memcpy(out + at + n - 8, out + from + n - 8, 8);
      return n;
    }
  }
  const int n = static_cast<int>(std::min<std::int64_t>(len, total - at));
  for (int k = 0; k < n; ++k) out[at + k] = out[from + k];  // may overlap: byte by byte
  return n;
}

}  // namespace pravik
