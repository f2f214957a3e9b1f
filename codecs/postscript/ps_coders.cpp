// Run-length and ASCII85 coders, the page fit and the DSC date: shared by the
// PostScript and PDF writers.
#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>

#include "codecs/postscript/ps.h"

namespace pravik {

using u8 = std::uint8_t;
using i64 = std::int64_t;

i64 IEPSRunLengthEncode(const u8* src, i64 len, std::vector<u8>& dest) {
  const std::size_t start = dest.size();
  i64 j = 0;
  while (j < len) {
    i64 c = 1;
    while (j + c < len && c < 128 && src[j + c] == src[j]) ++c;
    if (c >= 2) {
      dest.push_back(static_cast<u8>(257 - c));
      dest.push_back(src[j]);
      j += c;
      continue;
    }
    // A literal ends before a pair of equal bytes, keeping the pair's first
    // byte; the rest of the pair starts the next run.
    i64 p = j + 1;
    while (p < len && src[p] != src[p - 1] && p - j < 128) ++p;
    dest.push_back(static_cast<u8>(p - j - 1));
    dest.insert(dest.end(), src + j, src + p);
    j = p;
  }
  dest.push_back(128);
  return static_cast<i64>(dest.size() - start);
}

i64 IEASCII85EncodeBlock(const u8* src, i64 len, std::vector<u8>& dest, i64& count) {
  const std::size_t start = dest.size();
  // Blocks are appended row by row: growing to exactly what each needs would
  // copy the whole page on every row.
  const std::size_t needed = start + static_cast<std::size_t>(len / 4 * 5 + len / 60 * 2 + 12);
  if (dest.capacity() < needed) dest.reserve(std::max(needed, dest.capacity() * 2));
  int onLine = 0;
  for (i64 i = 0; i < len; i += 4) {
    const int n = static_cast<int>(std::min<i64>(4, len - i));
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | (k < n ? src[i + k] : 0u);
    if (n == 4 && v == 0) {
      dest.push_back('z');
      ++onLine;
      ++count;
    } else {
      std::array<u8, 5> d{};
      for (int k = 4; k >= 0; --k) {
        d[static_cast<std::size_t>(k)] = static_cast<u8>(v % 85 + 33);
        v /= 85;
      }
      dest.insert(dest.end(), d.begin(), d.begin() + n + 1);
      onLine += n + 1;
      count += n + 1;
    }
    if (onLine > 74) {
      dest.push_back('\r');
      dest.push_back('\n');
      onLine = 0;
    }
  }
  for (u8 b : {u8('~'), u8('>'), u8('\r'), u8('\n')}) dest.push_back(b);
  return static_cast<i64>(dest.size() - start);
}

void IEFitResample(int oldWidth, int oldHeight, int maxWidth, int maxHeight, int& newWidth, int& newHeight) {
  if (oldWidth == 0 || oldHeight == 0) return;
  const double s = std::min(static_cast<double>(maxWidth) / oldWidth, static_cast<double>(maxHeight) / oldHeight);
  newWidth = std::max(1, static_cast<int>(std::trunc(oldWidth * s)));
  newHeight = std::max(1, static_cast<int>(std::trunc(oldHeight * s)));
}

std::tm IELocalTime(i64 unixTime) {
  const std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

std::string IEPSDate(i64 unixTime) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = IELocalTime(unixTime);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays[tm.tm_wday % 7], kMonths[tm.tm_mon % 12],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return buf;
}

}  // namespace pravik
