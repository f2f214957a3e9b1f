// Rows are decoded into lists of changing elements (the columns where the
// colour changes, starting from white), which is what the two-dimensional
// modes are defined on; a row's bits are then set from the list. The
// decoding tables are indexed by the next 13 bits (the longest run code) and
// the next 7 bits (the longest mode code short of an extension).
#include "codecs/tiff/tiff_ccitt.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/tiff/tiff_bits.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

struct TCode {
  std::uint16_t bits;
  std::uint8_t length;
};

// ITU-T T.4 terminating codes (runs 0 to 63).
constexpr TCode kWhiteTerm[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4}, {0x13, 5}, {0x14, 5},
    {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6}, {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7},
    {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7}, {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8},
    {0x03, 8}, {0x1A, 8}, {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8}, {0x0B, 8}, {0x52, 8},
    {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8}, {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8},
    {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8}};
constexpr TCode kBlackTerm[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},  {0x05, 6},
    {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},  {0x17, 10}, {0x18, 10},
    {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11}, {0x17, 11}, {0x18, 11}, {0xCA, 12},
    {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12}, {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12},
    {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12}, {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12},
    {0x55, 12}, {0x56, 12}, {0x57, 12}, {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12},
    {0x38, 12}, {0x27, 12}, {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12},
    {0x67, 12}};
// Make-up codes for 64 to 1728 in steps of 64.
constexpr TCode kWhiteMakeup[27] = {
    {0x1B, 5}, {0x12, 5}, {0x17, 6}, {0x37, 7}, {0x36, 8}, {0x37, 8}, {0x64, 8}, {0x65, 8}, {0x68, 8},
    {0x67, 8}, {0xCC, 9}, {0xCD, 9}, {0xD2, 9}, {0xD3, 9}, {0xD4, 9}, {0xD5, 9}, {0xD6, 9}, {0xD7, 9},
    {0xD8, 9}, {0xD9, 9}, {0xDA, 9}, {0xDB, 9}, {0x98, 9}, {0x99, 9}, {0x9A, 9}, {0x18, 6}, {0x9B, 9}};
constexpr TCode kBlackMakeup[27] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12}, {0x6C, 13}, {0x6D, 13},
    {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13}, {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13},
    {0x77, 13}, {0x52, 13}, {0x53, 13}, {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13}};
// Make-up codes for 1792 to 2560, shared by both colours.
constexpr TCode kExtMakeup[13] = {{0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},
                                  {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12}};

constexpr int kRunBits = 13;
constexpr int kModeBits = 7;
constexpr std::uint32_t kEOL = 1;  // 000000000001
constexpr int kEOLLength = 12;

struct TRunEntry {
  std::int16_t run = -1;  // -1: no code starts with these bits
  std::uint8_t length = 0;
};

using TRunTable = std::array<TRunEntry, 1 << kRunBits>;

void Put(TRunTable& t, TCode c, int run) {
  const int shift = kRunBits - c.length;
  for (int i = 0; i < (1 << shift); ++i) t[static_cast<std::size_t>((c.bits << shift) | i)] = {static_cast<std::int16_t>(run), c.length};
}

TRunTable MakeRunTable(const TCode* term, const TCode* makeup) {
  TRunTable t{};
  for (int r = 0; r < 64; ++r) Put(t, term[r], r);
  for (int m = 0; m < 27; ++m) Put(t, makeup[m], 64 * (m + 1));
  for (int m = 0; m < 13; ++m) Put(t, kExtMakeup[m], 1792 + 64 * m);
  return t;
}

const TRunTable& RunTable(bool black) {
  static const TRunTable white = MakeRunTable(kWhiteTerm, kWhiteMakeup);
  static const TRunTable blackT = MakeRunTable(kBlackTerm, kBlackMakeup);
  return black ? blackT : white;
}

enum TMode : std::int8_t { mInvalid, mPass, mHorizontal, mV0, mVR1, mVR2, mVR3, mVL1, mVL2, mVL3, mExtension };
constexpr int kVerticalOffset[] = {0, 0, 0, 0, 1, 2, 3, -1, -2, -3, 0};

struct TModeEntry {
  TMode mode = mInvalid;
  std::uint8_t length = 0;
};

// Two-dimensional mode codes (T.4 Table 4); the extension code's first 7 bits.
const std::array<TModeEntry, 1 << kModeBits>& ModeTable() {
  static const auto table = [] {
    std::array<TModeEntry, 1 << kModeBits> t{};
    const struct {
      std::uint8_t bits, length;
      TMode mode;
    } codes[] = {{0x1, 4, mPass}, {0x1, 3, mHorizontal}, {0x1, 1, mV0},  {0x3, 3, mVR1},
                 {0x3, 6, mVR2},  {0x3, 7, mVR3},        {0x2, 3, mVL1}, {0x2, 6, mVL2},
                 {0x2, 7, mVL3},  {0x1, 7, mExtension}};
    for (const auto& c : codes) {
      const int shift = kModeBits - c.length;
      for (int i = 0; i < (1 << shift); ++i) t[static_cast<std::size_t>((c.bits << shift) | i)] = {c.mode, c.length};
    }
    return t;
  }();
  return table;
}

constexpr int kEndOfLine = -2;  // ReadRun: an end-of-line code (left unread)
constexpr int kNoCode = -1;     // ReadRun: bits that are no code (skipped)

}  // namespace

// ---- decoder -------------------------------------------------------------------------------

TCCITTDecoder::TCCITTDecoder(const std::uint8_t* data, std::int64_t size, int width, TCCITTScheme scheme)
    : data_(data), size_(size), bitSize_(size * 8), width_(std::max(width, 0)), scheme_(scheme) {
  ref_.reserve(static_cast<std::size_t>(width_) + 8);
  cur_.reserve(static_cast<std::size_t>(width_) + 8);
  ref_.assign(3, width_);  // an all-white reference row
}

std::uint32_t TCCITTDecoder::Peek(int bits) const {
  // Bits past the data read as 0, which looks like an end-of-line code.
  std::uint32_t v = 0;
  std::int64_t byte = bit_ >> 3;
  const int skip = static_cast<int>(bit_ & 7);
  for (int i = 0; i < 4; ++i, ++byte) v = (v << 8) | (byte < size_ ? data_[byte] : 0u);
  return (v << skip) >> (32 - bits);
}

int TCCITTDecoder::LeadingZeros(int limit) const {
  int n = 0;
  std::int64_t b = bit_;
  while (n < limit && b < bitSize_ && ((data_[b >> 3] >> (7 - (b & 7))) & 1) == 0) {
    ++n;
    ++b;
  }
  if (b >= bitSize_) return limit;  // zeros up to the end count as many as asked
  return n;
}

bool TCCITTDecoder::OnlyZerosLeft() const {
  std::int64_t b = bit_;
  while (b < bitSize_ && (b & 7) != 0) {
    if ((data_[b >> 3] >> (7 - (b & 7))) & 1) return false;
    ++b;
  }
  for (std::int64_t i = b >> 3; i < size_; ++i)
    if (data_[i] != 0) return false;
  return true;
}

// At an end-of-line code (11 or more zeros, then a one: fill bits allowed),
// moves past it. False when there is none here.
bool TCCITTDecoder::SkipEOL() {
  std::int64_t b = bit_;
  while (b < bitSize_ && ((data_[b >> 3] >> (7 - (b & 7))) & 1) == 0) ++b;
  if (b - bit_ < 11 || b >= bitSize_) return false;
  bit_ = b + 1;
  return true;
}

// A run of one colour: make-up codes and a terminating code, summed.
int TCCITTDecoder::ReadRun(bool black) {
  const TRunTable& table = RunTable(black);
  int total = 0;
  for (;;) {
    if (AtEnd()) return kEndOfLine;
    const TRunEntry& e = table[Peek(kRunBits)];
    if (e.run < 0) {
      const int zeros = LeadingZeros(12);
      if (zeros >= 11) return kEndOfLine;  // an end-of-line code takes precedence
      if (zeros >= 9) {
        Skip(zeros + 1);  // a zero prefix before a one that means nothing
        continue;
      }
      return kNoCode;
    }
    Skip(e.length);
    total += e.run;
    if (e.run < 64) return total;
    if (total > (1 << 24)) return kNoCode;
  }
}

void TCCITTDecoder::Change(int at) { cur_.push_back(at); }

// Uncompressed mode (T.4 4.2.2.6): codes of n zeros and a one. n below 5:
// n white pixels and a black one; n = 5: five white pixels; n from 6 to 10:
// n - 6 white pixels, the mode ends and the next bit is the colour that
// follows. Colours that differ from the current one become changing elements.
bool TCCITTDecoder::Uncompressed(int& a0, bool& black) {
  int pos = std::max(a0, 0);
  auto pixels = [&](int count, bool pixelBlack) {
    for (int i = 0; i < count && pos < width_; ++i, ++pos) {
      if (pixelBlack != black) {
        Change(pos);
        black = pixelBlack;
      }
    }
  };
  for (;;) {
    if (AtEnd()) return false;
    int zeros = 0;
    while (zeros < 11 && !AtEnd() && Peek(1) == 0) {
      Skip(1);
      ++zeros;
    }
    if (AtEnd() || zeros > 10) return false;
    Skip(1);
    if (zeros < 5) {
      pixels(zeros, false);
      pixels(1, true);
    } else if (zeros == 5) {
      pixels(5, false);
    } else {
      pixels(zeros - 6, false);
      const bool next = Peek(1) != 0;
      Skip(1);
      if (next != black && pos < width_) Change(pos);
      black = next;
      a0 = pos;
      return true;
    }
    if (pos >= width_) {
      a0 = pos;
      return true;
    }
  }
}

bool TCCITTDecoder::Decode1D() {
  int a0 = 0;
  bool black = false;
  while (a0 < width_) {
    const std::int64_t at = bit_;
    const int run = ReadRun(black);
    if (run == kEndOfLine) return false;
    if (run == kNoCode) {
      bit_ = at;
      // The one-dimensional extension code opens uncompressed mode.
      if (LeadingZeros(9) == 8 && Peek(12) == 0x00F) {
        Skip(12);
        if (!Uncompressed(a0, black)) return false;
        continue;
      }
      damaged_ = true;
      Skip(1);
      continue;
    }
    // A run past the row's end is cut there; the row is damaged.
    if (std::int64_t(a0) + run > width_) damaged_ = true;
    a0 = static_cast<int>(std::min<std::int64_t>(std::int64_t(a0) + run, width_));
    Change(a0);
    black = !black;
  }
  return true;
}

bool TCCITTDecoder::Decode2D() {
  // a0 starts on the imaginary white pixel before column 0.
  int a0 = -1;
  bool black = false;
  std::size_t i = 0;  // index of b1 in ref_
  const std::size_t cap = static_cast<std::size_t>(width_) * 2 + 8;
  while (a0 < width_) {
    if (cur_.size() > cap) {
      damaged_ = true;
      return false;
    }
    // b1: the first changing element right of a0 whose colour is opposite to
    // a0's (even indexes start black runs); b2 the one after it.
    while (i > 0 && ref_[i - 1] > a0) --i;
    while (ref_[i] <= a0 && i + 3 < ref_.size()) ++i;
    if ((i & 1) != static_cast<std::size_t>(black)) ++i;
    const int b1 = ref_[std::min(i, ref_.size() - 2)];
    const int b2 = ref_[std::min(i + 1, ref_.size() - 1)];
    if (AtEnd()) return false;
    const TModeEntry& m = ModeTable()[Peek(kModeBits)];
    const int start = std::max(a0, 0);
    switch (m.mode) {
      case mPass:
        Skip(m.length);
        a0 = std::max(b2, start);
        break;
      case mHorizontal: {
        Skip(m.length);
        const int r1 = ReadRun(black);
        if (r1 == kEndOfLine) return false;
        const int r2 = r1 < 0 ? r1 : ReadRun(!black);
        if (r2 == kEndOfLine) return false;
        if (r1 < 0 || r2 < 0) {
          damaged_ = true;
          break;
        }
        if (std::int64_t(start) + r1 + r2 > width_) damaged_ = true;
        const int a1 = static_cast<int>(std::min<std::int64_t>(std::int64_t(start) + r1, width_));
        const int a2 = static_cast<int>(std::min<std::int64_t>(std::int64_t(a1) + r2, width_));
        Change(a1);
        Change(a2);
        a0 = a2;
        break;
      }
      case mV0: case mVR1: case mVR2: case mVR3: case mVL1: case mVL2: case mVL3: {
        Skip(m.length);
        // Clipped to the row, and never left of a0.
        const int target = b1 + kVerticalOffset[m.mode];
        if (target < start || target > width_) damaged_ = true;
        const int a1 = std::clamp(target, start, width_);
        Change(a1);
        a0 = a1;
        black = !black;
        break;
      }
      case mExtension:
        if (Peek(10) == 0x00F) {
          Skip(10);
          if (!Uncompressed(a0, black)) return false;
          break;
        }
        [[fallthrough]];
      default:
        if (LeadingZeros(12) >= 11) return false;  // end of line: the row ends, the code stays
        damaged_ = true;
        Skip(1);
        break;
    }
  }
  return true;
}

void TCCITTDecoder::Render(std::uint8_t* row) const {
  const int bytes = (width_ + 7) / 8;
  std::memset(row, 0xFF, static_cast<std::size_t>(bytes));
  // Black runs are [cur_[2k], cur_[2k+1]).
  for (std::size_t k = 0; k < cur_.size(); k += 2) {
    const int from = std::min(cur_[k], width_);
    const int to = k + 1 < cur_.size() ? std::min(cur_[k + 1], width_) : width_;
    int x = from;
    while (x < to && (x & 7) != 0) {
      row[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
      ++x;
    }
    if (to - x >= 8) {
      std::memset(row + (x >> 3), 0, static_cast<std::size_t>((to - x) >> 3));
      x += (to - x) & ~7;
    }
    for (; x < to; ++x) row[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
  }
}

TCCITTDecoder::TRow TCCITTDecoder::DecodeRow(std::uint8_t* row) {
  cur_.clear();
  if (scheme_ == TCCITTScheme::MH && !first_) bit_ = (bit_ + 7) & ~std::int64_t(7);
  first_ = false;
  bool twoD = scheme_ == TCCITTScheme::T6;
  if (scheme_ == TCCITTScheme::T4 || scheme_ == TCCITTScheme::T4_2D) {
    while (SkipEOL()) {
    }
    if (scheme_ == TCCITTScheme::T4_2D) {
      twoD = Peek(1) == 0;  // the tag bit: 1 one-dimensional, 0 two-dimensional
      Skip(1);
    }
  }
  // The end of the data, fill zeros up to it, or T.6's end-of-facsimile block.
  if (OnlyZerosLeft() || (scheme_ == TCCITTScheme::T6 && LeadingZeros(12) >= 11)) {
    Render(row);
    return TRow::NoData;
  }
  const bool complete = twoD ? Decode2D() : Decode1D();
  Render(row);
  // This row is the next one's reference, with end markers for b1 and b2.
  ref_.assign(cur_.begin(), cur_.end());
  ref_.insert(ref_.end(), 3, width_);
  return complete ? TRow::Complete : TRow::Partial;
}

// ---- encoder -------------------------------------------------------------------------------

TCCITTEncoder::TCCITTEncoder(TStream& stream, bool& abortFlag, int width, TCCITTScheme scheme, int fillOrder)
    : stream_(stream), abort_(abortFlag), width_(std::max(width, 0)), scheme_(scheme), fillOrder_(fillOrder) {
  ref_.assign(3, width_);
  out_.reserve(4096);
}

TCCITTEncoder::~TCCITTEncoder() {
  if (!finished_) Finish();
}

void TCCITTEncoder::Bits(std::uint32_t code, int length) {
  acc_ = (acc_ << length) | code;
  accBits_ += length;
  while (accBits_ >= 8) {
    accBits_ -= 8;
    out_.push_back(static_cast<std::uint8_t>(acc_ >> accBits_));
  }
  if (out_.size() >= 4096) Flush();
}

void TCCITTEncoder::AlignByte() {
  if (accBits_ > 0) Bits(0, 8 - accBits_);
}

void TCCITTEncoder::Flush() {
  if (fillOrder_ == 2) TIFFReverseBits(out_.data(), static_cast<std::int64_t>(out_.size()));
  if (!out_.empty() && !abort_) SafeStreamWrite(stream_, abort_, out_.data(), static_cast<std::int64_t>(out_.size()));
  out_.clear();
}

void TCCITTEncoder::Run(int run, bool black) {
  const TCode* makeup = black ? kBlackMakeup : kWhiteMakeup;
  while (run >= 2560 + 64) {
    Bits(kExtMakeup[12].bits, kExtMakeup[12].length);
    run -= 2560;
  }
  if (run >= 64) {
    const int m = run / 64;  // 1 .. 40
    const TCode c = m <= 27 ? makeup[m - 1] : kExtMakeup[m - 28];
    Bits(c.bits, c.length);
    run -= m * 64;
  }
  const TCode t = black ? kBlackTerm[run] : kWhiteTerm[run];
  Bits(t.bits, t.length);
}

void TCCITTEncoder::Encode1D() {
  int a0 = 0;
  bool black = false;
  for (int c : cur_) {
    Run(c - a0, black);
    a0 = c;
    black = !black;
  }
  if (a0 < width_ || cur_.empty()) Run(width_ - a0, black);
}

void TCCITTEncoder::Encode2D() {
  std::vector<int>& cur = cur_;
  const std::size_t n = cur.size();
  cur.insert(cur.end(), 3, width_);
  int a0 = -1;
  bool black = false;
  std::size_t ia = 0, ib = 0;  // indexes of a1 in cur, b1 in ref
  while (a0 < width_) {
    while (ia < n && cur[ia] <= a0) ++ia;
    const int a1 = cur[ia];
    const int a2 = cur[ia + 1];
    while (ib > 0 && ref_[ib - 1] > a0) --ib;
    while (ref_[ib] <= a0 && ib + 3 < ref_.size()) ++ib;
    if ((ib & 1) != static_cast<std::size_t>(black)) ++ib;
    const int b1 = ref_[std::min(ib, ref_.size() - 2)];
    const int b2 = ref_[std::min(ib + 1, ref_.size() - 1)];
    if (b2 < a1) {
      Bits(0x1, 4);  // pass
      a0 = b2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      static constexpr TCode kV[7] = {{0x2, 7}, {0x2, 6}, {0x2, 3}, {0x1, 1}, {0x3, 3}, {0x3, 6}, {0x3, 7}};
      const TCode c = kV[a1 - b1 + 3];
      Bits(c.bits, c.length);
      a0 = a1;
      black = !black;
    } else {
      Bits(0x1, 3);  // horizontal
      const int start = std::max(a0, 0);
      Run(a1 - start, black);
      Run(a2 - a1, !black);
      a0 = a2;
    }
  }
  cur.resize(n);
}

void TCCITTEncoder::EncodeRow(const std::uint8_t* row) {
  // Changing elements of the row: where the colour differs from the pixel before.
  cur_.clear();
  bool black = false;
  for (int x = 0; x < width_; ++x) {
    const bool b = ((row[x >> 3] >> (7 - (x & 7))) & 1) != 0;
    if (b != black) {
      cur_.push_back(x);
      black = b;
    }
  }
  switch (scheme_) {
    case TCCITTScheme::MH:
      Encode1D();
      AlignByte();
      break;
    case TCCITTScheme::T4:
      Bits(kEOL, kEOLLength);  // readers find each row by its end-of-line code
      Encode1D();
      break;
    case TCCITTScheme::T4_2D: {
      // The first row has no reference: one-dimensional, tag bit 1.
      const bool first = rows_ == 0;
      Bits((kEOL << 1) | (first ? 1u : 0u), kEOLLength + 1);
      if (first) Encode1D(); else Encode2D();
      break;
    }
    case TCCITTScheme::T6:
      Encode2D();
      break;
  }
  ref_.assign(cur_.begin(), cur_.end());
  ref_.insert(ref_.end(), 3, width_);
  ++rows_;
}

void TCCITTEncoder::Finish() {
  if (finished_) return;
  finished_ = true;
  if (scheme_ == TCCITTScheme::T4_2D) Bits(kEOL, kEOLLength);
  if (scheme_ == TCCITTScheme::T6) {
    Bits(kEOL, kEOLLength);
    Bits(kEOL, kEOLLength);
  }
  AlignByte();
  Flush();
}

}  // namespace pravik
