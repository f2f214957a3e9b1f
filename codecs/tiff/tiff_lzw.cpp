// The decoder keeps each entry as (prefix code, last byte, first byte,
// length) and writes a string backwards from its end, so a code costs one
// table walk and no copy. The encoder is the hashed LZW of the classic
// compressors (5003 slots), clearing the table before code 4094 is handed
// out, as libtiff-compatible writers do.
#include "codecs/tiff/tiff_lzw.h"

#include <algorithm>
#include <cstring>

#include "codecs/tiff/tiff_bits.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

constexpr int kClear = 256;
constexpr int kEOI = 257;
constexpr int kFirstFree = 258;
constexpr int kMaxWidth = 12;

}  // namespace

// ---- decoder ----------------------------------------------------------------------------

TTIFFLZWDecoder::TTIFFLZWDecoder(const std::uint8_t* data, std::int64_t size) : data_(data), size_(size) {
  for (int i = 0; i < 256; ++i) {
    prefix_[i] = 0;
    length_[i] = 1;
    suffix_[i] = first_[i] = static_cast<std::uint8_t>(i);
  }
  Reset();
}

void TTIFFLZWDecoder::Reset() {
  width_ = 9;
  next_ = kFirstFree;
  prev_ = -1;
}

int TTIFFLZWDecoder::NextCode() {
  while (accBits_ < width_) {
    if (pos_ >= size_) return -1;  // a partial code at the end is no code
    acc_ = (acc_ << 8) | data_[pos_++];
    accBits_ += 8;
  }
  accBits_ -= width_;
  return static_cast<int>((acc_ >> accBits_) & ((1u << width_) - 1));
}

std::int64_t TTIFFLZWDecoder::Emit(int code, std::uint8_t* dest, std::int64_t room) {
  const int len = length_[code];
  if (len <= room) {
    std::uint8_t* p = dest + len - 1;
    while (code > 255) {
      *p-- = suffix_[code];
      code = prefix_[code];
    }
    *p = static_cast<std::uint8_t>(code);
    return len;
  }
  std::uint8_t* p = pending_ + len - 1;
  while (code > 255) {
    *p-- = suffix_[code];
    code = prefix_[code];
  }
  *p = static_cast<std::uint8_t>(code);
  std::memcpy(dest, pending_, static_cast<std::size_t>(room));
  pendingPos_ = static_cast<int>(room);
  pendingLen_ = len;
  return room;
}

std::int64_t TTIFFLZWDecoder::Decode(std::uint8_t* dest, std::int64_t count) {
  std::int64_t done = 0;
  if (pendingPos_ < pendingLen_) {
    const std::int64_t n = std::min<std::int64_t>(pendingLen_ - pendingPos_, count);
    std::memcpy(dest, pending_ + pendingPos_, static_cast<std::size_t>(n));
    pendingPos_ += static_cast<int>(n);
    done = n;
  }
  while (done < count && status_ == TStatus::More) {
    int code = NextCode();
    if (code == kClear) {
      Reset();
      while ((code = NextCode()) == kClear) {
      }
    }
    if (code < 0 || code == kEOI) {
      status_ = TStatus::End;
      break;
    }
    if (prev_ < 0) {
      // First code of the stream or after Clear: a single byte.
      if (code > 255) {
        status_ = TStatus::BadCode;
        break;
      }
      dest[done++] = static_cast<std::uint8_t>(code);
      prev_ = code;
      continue;
    }
    if (code > next_ || (code == next_ && next_ >= kTableSize)) {
      status_ = TStatus::BadCode;
      break;
    }
    // A full table stops growing; decoding goes on with the entries there
    // (writers that clear late are still readable).
    if (next_ < kTableSize) {
      const int n = next_++;
      prefix_[n] = static_cast<std::uint16_t>(prev_);
      suffix_[n] = first_[code == n ? prev_ : code];
      first_[n] = first_[prev_];
      length_[n] = static_cast<std::uint16_t>(length_[prev_] + 1);
      // Early change: the width grows when the next free code is one below
      // the largest code of the current width.
      if (next_ + 1 >= (1 << width_) && width_ < kMaxWidth) ++width_;
    }
    done += Emit(code, dest + done, count - done);
    prev_ = code;
  }
  return done;
}

bool TIFFLZWIsOldStyle(const std::uint8_t* data, std::int64_t size) {
  return size >= 2 && data[0] == 0 && (data[1] & 1) != 0;
}

// ---- encoder ----------------------------------------------------------------------------

TTIFFLZWEncoder::TTIFFLZWEncoder(TStream& stream, bool& abortFlag) : stream_(stream), abort_(abortFlag) {
  std::fill(std::begin(hashKey_), std::end(hashKey_), -1);
  out_.reserve(4096);
  Put(kClear);
}

TTIFFLZWEncoder::~TTIFFLZWEncoder() {
  if (!finished_) Finish();
}

void TTIFFLZWEncoder::Put(int code) {
  acc_ = (acc_ << width_) | static_cast<std::uint64_t>(code);
  accBits_ += width_;
  while (accBits_ >= 8) {
    accBits_ -= 8;
    out_.push_back(static_cast<std::uint8_t>(acc_ >> accBits_));
  }
  if (out_.size() >= 4096) Flush();
}

void TTIFFLZWEncoder::Flush() {
  if (!out_.empty() && !abort_) SafeStreamWrite(stream_, abort_, out_.data(), static_cast<std::int64_t>(out_.size()));
  out_.clear();
}

void TTIFFLZWEncoder::Encode(const std::uint8_t* data, std::int64_t count) {
  std::int64_t i = 0;
  if (prefix_ < 0 && count > 0) prefix_ = data[i++];
  for (; i < count; ++i) {
    const int c = data[i];
    const std::int32_t key = (c << 12) + prefix_;
    int h = (c << 4) ^ prefix_;  // 5003 slots: a 4-bit shift spreads the 20-bit keys
    const int step = h == 0 ? 1 : kHashSize - h;
    bool found = false;
    while (hashKey_[h] >= 0) {
      if (hashKey_[h] == key) {
        prefix_ = hashCode_[h];
        found = true;
        break;
      }
      h -= step;
      if (h < 0) h += kHashSize;
    }
    if (found) continue;
    Put(prefix_);
    prefix_ = c;
    hashKey_[h] = key;
    hashCode_[h] = static_cast<std::uint16_t>(next_++);
    if (next_ == 4094) {
      // Clear before the decoder's table would need its last entries.
      std::fill(std::begin(hashKey_), std::end(hashKey_), -1);
      Put(kClear);
      next_ = kFirstFree;
      width_ = 9;
    } else if (next_ > (1 << width_) - 1) {
      ++width_;
    }
  }
}

void TTIFFLZWEncoder::Finish() {
  if (finished_) return;
  finished_ = true;
  if (prefix_ >= 0) {
    Put(prefix_);
    // The decoder adds an entry for this code too, so its table may fill or
    // its width grow before it reads End of Information.
    if (next_ + 1 == 4094) {
      Put(kClear);
      width_ = 9;
    } else if (next_ + 1 > (1 << width_) - 1 && width_ < kMaxWidth) {
      ++width_;
    }
  }
  Put(kEOI);
  if (accBits_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - accBits_)));
  accBits_ = 0;
  Flush();
}

// ---- hooks --------------------------------------------------------------------------------

namespace {

struct TDecompState {
  std::vector<std::uint8_t> data;  // the strip, bit-reversed for fill order 2
  std::unique_ptr<TTIFFLZWDecoder> decoder;
  std::vector<std::uint8_t> row;
};

}  // namespace

const std::uint8_t* TIFFLZWDecompress(const std::uint8_t* data, std::int64_t size, int rowLen, void*& state,
                                      int fillOrder) {
  auto* s = static_cast<TDecompState*>(state);
  if (data == nullptr) {
    delete s;
    state = nullptr;
    return nullptr;
  }
  if (s == nullptr) {
    s = new TDecompState;
    state = s;
    s->data.assign(data, data + std::max<std::int64_t>(size, 0));
    if (fillOrder == 2) TIFFReverseBits(s->data.data(), static_cast<std::int64_t>(s->data.size()));
    s->decoder = std::make_unique<TTIFFLZWDecoder>(s->data.data(), static_cast<std::int64_t>(s->data.size()));
  }
  if (rowLen < 0) return nullptr;
  s->row.assign(static_cast<std::size_t>(rowLen), 0);
  s->decoder->Decode(s->row.data(), rowLen);
  if (s->decoder->Status() == TTIFFLZWDecoder::TStatus::BadCode) return nullptr;
  return s->row.data();
}

void TIFFLZWCompress(const std::uint8_t* data, int length, TStream& stream, void*& state, bool& abortFlag) {
  auto* e = static_cast<TTIFFLZWEncoder*>(state);
  if (data == nullptr) {
    if (e != nullptr) e->Finish();
    delete e;
    state = nullptr;
    return;
  }
  if (e == nullptr) {
    e = new TTIFFLZWEncoder(stream, abortFlag);
    state = e;
  }
  e->Encode(data, length);
}

}  // namespace pravik
