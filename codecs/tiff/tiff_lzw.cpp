// The decoder copies each code's string from where it already stands in the
// output; it also keeps each entry as (prefix code, last byte, first byte,
// length) for a string that lies in an earlier call's output, written
// backwards from its end by one table walk. The encoder is the hashed LZW of the classic
// compressors (5003 slots), clearing the table before code 4094 is handed
// out, as libtiff-compatible writers do.
#include "codecs/tiff/tiff_lzw.h"

#include <algorithm>
#include <cstring>

#include "codecs/tiff/tiff_bits.h"
#include "imageio/base/lzw_copy.h"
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
  const std::int64_t base = emitted_;  // dest[0]'s place in the output
  std::int64_t done = 0, reach = 0;    // reach: how far eight-byte copies wrote
  if (pendingPos_ < pendingLen_) {
    const std::int64_t n = std::min<std::int64_t>(pendingLen_ - pendingPos_, count);
    std::memcpy(dest, pending_ + pendingPos_, static_cast<std::size_t>(n));
    pendingPos_ += static_cast<int>(n);
    done = n;
  }
  // The state in locals: stores through dest could otherwise alias it.
  std::uint64_t acc = acc_;
  int accBits = accBits_, width = width_, next = next_, prev = prev_;
  std::int64_t pos = pos_, prevAt = prevAt_;
  const std::uint8_t* const data = data_;
  const std::int64_t size = size_;
  TStatus status = status_;
  const auto nextCode = [&]() -> int {
    if (accBits < width) {
      if (pos + 4 <= size) {
        acc = (acc << 32) | (std::uint32_t(data[pos]) << 24) | (std::uint32_t(data[pos + 1]) << 16) |
              (std::uint32_t(data[pos + 2]) << 8) | data[pos + 3];
        pos += 4;
        accBits += 32;
      } else {
        while (accBits < width) {
          if (pos >= size) return -1;  // a partial code at the end is no code
          acc = (acc << 8) | data[pos++];
          accBits += 8;
        }
      }
    }
    accBits -= width;
    return static_cast<int>((acc >> accBits) & ((1u << width) - 1));
  };
  while (done < count && status == TStatus::More) {
    int code = nextCode();
    if (code == kClear) {
      width = 9;
      next = kFirstFree;
      prev = -1;
      while ((code = nextCode()) == kClear) {
      }
    }
    if (code < 0 || code == kEOI) {
      status = TStatus::End;
      break;
    }
    if (prev < 0) {
      // First code of the stream or after Clear: a single byte.
      if (code > 255) {
        status = TStatus::BadCode;
        break;
      }
      prevAt = base + done;
      dest[done++] = static_cast<std::uint8_t>(code);
      prev = code;
      continue;
    }
    if (code > next || (code == next && next >= kTableSize)) {
      status = TStatus::BadCode;
      break;
    }
    // A full table stops growing; decoding goes on with the entries there
    // (writers that clear late are still readable).
    if (next < kTableSize) {
      const int n = next++;
      prefix_[n] = static_cast<std::uint16_t>(prev);
      suffix_[n] = first_[code == n ? prev : code];
      first_[n] = first_[prev];
      length_[n] = static_cast<std::uint16_t>(length_[prev] + 1);
      at_[n] = prevAt;
      // Early change: the width grows when the next free code is one below
      // the largest code of the current width.
      if (next + 1 >= (1 << width) && width < kMaxWidth) ++width;
    }
    prevAt = base + done;
    if (code < 256) {
      dest[done++] = static_cast<std::uint8_t>(code);
    } else if (const int len = length_[code]; at_[code] >= base && done + len <= count) {
      reach = std::max(reach, done + ((len + 7) & ~7));
      done += IELZWCopyBack(dest, at_[code] - base, done, len, count);
    } else {
      done += Emit(code, dest + done, count - done);
    }
    prev = code;
  }
  status_ = status;
  acc_ = acc;
  accBits_ = accBits;
  width_ = width;
  next_ = next;
  prev_ = prev;
  pos_ = pos;
  prevAt_ = prevAt;
  // Bytes past the end of the data that a copy's last chunk wrote.
  if (reach > done) std::memset(dest + done, 0, static_cast<std::size_t>(std::min(reach, count) - done));
  emitted_ = base + done;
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
