#include "codecs/png/deflate_walk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace pravik::pngio {

namespace {

constexpr int kMaxBits = 15;  // longest Huffman code deflate allows
static_assert(std::endian::native == std::endian::little, "the bit reader loads words as they lie in memory");

// Bits least significant first, as deflate packs them; reading past the end
// fails rather than making up bits.
class TBitReader {
 public:
  TBitReader(const std::uint8_t* p, std::size_t n) : p_(p), bits_(std::uint64_t(n) * 8) {}

  bool Read(int count, std::uint32_t& value) {
    if (count < 0 || pos_ + static_cast<std::uint64_t>(count) > bits_) return false;
    value = Peek(count);
    pos_ += static_cast<std::uint64_t>(count);
    return true;
  }
  // Up to 32 bits from here; bits past the end read as 0 (Skip then fails).
  std::uint32_t Peek(int count) const {
    std::uint64_t v = 0;
    const std::uint64_t byte = pos_ >> 3;
    const std::uint64_t total = bits_ >> 3;
    if (byte + 8 <= total) {
      std::memcpy(&v, p_ + byte, 8);  // little-endian targets only (see the assertion above)
    } else {
      for (std::uint64_t i = 0; i < 5 && byte + i < total; ++i) v |= std::uint64_t(p_[byte + i]) << (8 * i);
    }
    v >>= (pos_ & 7);
    return static_cast<std::uint32_t>(v & ((std::uint64_t(1) << count) - 1));
  }
  bool Skip(std::uint64_t count) {
    if (pos_ + count > bits_) return false;
    pos_ += count;
    return true;
  }
  void AlignToByte() { pos_ = (pos_ + 7) & ~std::uint64_t(7); }
  std::uint64_t Pos() const { return pos_; }

 private:
  const std::uint8_t* p_;
  std::uint64_t bits_;
  std::uint64_t pos_ = 0;
};

// A canonical Huffman code as one lookup table over its longest code's
// length: entry = symbol << 4 | code length (0: no code there).
class THuffman {
 public:
  bool Build(const std::uint8_t* lengths, int count) {
    std::array<int, kMaxBits + 1> perLength{};
    maxLen_ = 0;
    for (int s = 0; s < count; ++s) {
      perLength[lengths[s]]++;
      maxLen_ = std::max<int>(maxLen_, lengths[s]);
    }
    if (maxLen_ == 0) return true;  // no codes: decoding fails if one is needed
    // Over-subscribed codes are not deflate.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = left * 2 - perLength[len];
      if (left < 0) return false;
    }
    std::array<std::uint32_t, kMaxBits + 2> next{};
    std::uint32_t code = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code = (code + static_cast<std::uint32_t>(perLength[len - 1] * (len > 1))) << 1;
      next[len] = code;
    }
    table_.assign(std::size_t(1) << maxLen_, 0);
    for (int s = 0; s < count; ++s) {
      const int len = lengths[s];
      if (len == 0) continue;
      const std::uint32_t c = next[len]++;
      std::uint32_t reversed = 0;
      for (int i = 0; i < len; ++i) reversed |= ((c >> i) & 1u) << (len - 1 - i);
      for (std::uint32_t fill = reversed; fill < table_.size(); fill += 1u << len)
        table_[fill] = static_cast<std::uint16_t>(s << 4 | len);
    }
    return true;
  }

  bool Decode(TBitReader& in, int& symbol) const {
    if (maxLen_ == 0) return false;
    const std::uint16_t e = table_[in.Peek(maxLen_)];
    if ((e & 15) == 0 || !in.Skip(e & 15)) return false;
    symbol = e >> 4;
    return true;
  }

 private:
  std::vector<std::uint16_t> table_;
  int maxLen_ = 0;
};

// Extra bits of length symbols 257..285 and distance symbols 0..29.
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool FixedCodes(THuffman& lit, THuffman& dist) {
  std::uint8_t lengths[288];
  std::fill(lengths, lengths + 144, 8);
  std::fill(lengths + 144, lengths + 256, 9);
  std::fill(lengths + 256, lengths + 280, 7);
  std::fill(lengths + 280, lengths + 288, 8);
  std::uint8_t d[30];
  std::fill(d, d + 30, 5);
  return lit.Build(lengths, 288) && dist.Build(d, 30);
}

bool DynamicCodes(TBitReader& in, THuffman& lit, THuffman& dist) {
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::uint32_t hlit, hdist, hclen;
  if (!in.Read(5, hlit) || !in.Read(5, hdist) || !in.Read(4, hclen)) return false;
  const int nlit = static_cast<int>(hlit) + 257, ndist = static_cast<int>(hdist) + 1;
  if (nlit > 286 || ndist > 30) return false;
  std::uint8_t clLengths[19] = {};
  for (std::uint32_t i = 0; i < hclen + 4; ++i) {
    std::uint32_t v;
    if (!in.Read(3, v)) return false;
    clLengths[kOrder[i]] = static_cast<std::uint8_t>(v);
  }
  THuffman cl;
  if (!cl.Build(clLengths, 19)) return false;
  std::uint8_t lengths[286 + 30] = {};
  for (int n = 0; n < nlit + ndist;) {
    int sym;
    if (!cl.Decode(in, sym)) return false;
    if (sym < 16) {
      lengths[n++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    // 16: repeat the previous length 3-6 times; 17, 18: runs of zeros.
    struct Repeat {
      int bits, base;
    };
    static constexpr Repeat kRepeat[3] = {{2, 3}, {3, 3}, {7, 11}};
    const Repeat r = kRepeat[sym - 16];
    std::uint32_t extra;
    if (!in.Read(r.bits, extra)) return false;
    const int times = r.base + static_cast<int>(extra);
    if (sym == 16 && n == 0) return false;
    const std::uint8_t value = sym == 16 ? lengths[n - 1] : 0;
    if (n + times > nlit + ndist) return false;
    std::fill(lengths + n, lengths + n + times, value);
    n += times;
  }
  if (lengths[256] == 0) return false;  // no end-of-block code
  return lit.Build(lengths, nlit) && dist.Build(lengths + nlit, ndist);
}

// Walks the symbols of a Huffman block to its end-of-block code.
bool SkipSymbols(TBitReader& in, const THuffman& lit, const THuffman& dist) {
  for (;;) {
    int sym;
    if (!lit.Decode(in, sym)) return false;
    if (sym < 256) continue;
    if (sym == 256) return true;
    if (sym > 285) return false;
    int d;
    if (!in.Skip(kLengthExtra[sym - 257]) || !dist.Decode(in, d) || d >= 30 || !in.Skip(kDistExtra[d])) return false;
  }
}

}  // namespace

bool DeflateReopen(std::vector<std::uint8_t>& data, std::size_t from) {
  if (from > data.size()) return false;
  TBitReader in(data.data() + from, data.size() - from);
  THuffman lit, dist;
  // Each block ends the walk or is passed over; every step reads at least
  // three bits, so the walk ends.
  for (;;) {
    const std::uint64_t header = in.Pos();
    std::uint32_t final, type;
    if (!in.Read(1, final) || !in.Read(2, type)) return false;
    if (type == 0) {
      in.AlignToByte();
      std::uint32_t len, nlen;
      if (!in.Read(16, len) || !in.Read(16, nlen) || (len ^ 0xFFFFu) != nlen || !in.Skip(std::uint64_t(len) * 8))
        return false;
    } else if (type == 1) {
      if (!FixedCodes(lit, dist) || !SkipSymbols(in, lit, dist)) return false;
    } else if (type == 2) {
      if (!DynamicCodes(in, lit, dist) || !SkipSymbols(in, lit, dist)) return false;
    } else {
      return false;
    }
    if (final == 0) continue;
    // The final block found: clear its bit, drop what follows its end, and
    // end with an empty stored block (its three header bits are 0).
    const std::uint64_t end = in.Pos();
    data[from + (header >> 3)] &= static_cast<std::uint8_t>(~(1u << (header & 7)));
    std::size_t size = from + static_cast<std::size_t>((end + 7) >> 3);
    data.resize(size);
    const int used = static_cast<int>(end & 7);
    if (used != 0) data[size - 1] &= static_cast<std::uint8_t>((1u << used) - 1);  // padding bits to 0
    if (used == 0 || used > 5) data.push_back(0);  // the stored header does not fit in this byte
    for (std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) data.push_back(b);
    return true;
  }
}

}  // namespace pravik::pngio
