/*
 * Reads and edits an EXIF block in place. TIfd0 checks the block's header, byte order and first
 * IFD, then finds entries and reads or writes 16-bit values in the block's own byte order.
 * Orientation is read or overwritten inside its own entry. The thumbnail is dropped by zeroing
 * IFD0's link to the next IFD.
 */
#include "imageio/base/exif_block.h"

#include <cstring>

namespace pravik {

namespace {

// TIFF offsets count from here, so an IFD offset of 8 puts IFD0 at byte 14.
constexpr std::int64_t kTiffStart = 6;  // after "Exif", 0, 0
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShort = 3;

// IFD0 of the TIFF stream inside an EXIF block.
class TIfd0 {
 public:
  TIfd0(std::uint8_t* data, std::int64_t length) : p_(data), n_(length) {
    // Any failed check leaves ok_ false, so Entry returns -1 and the public functions find
    // nothing.
    if (data == nullptr || length < kTiffStart + 8 || std::memcmp(data, "Exif\0\0", 6) != 0) return;
    const std::uint8_t* t = data + kTiffStart;
    if (t[0] == 'I' && t[1] == 'I') big_ = false;
    else if (t[0] == 'M' && t[1] == 'M') big_ = true;
    else return;
    if (U16(kTiffStart + 2) != 42) return;
    const std::int64_t ifd = kTiffStart + U32(kTiffStart + 4);
    if (ifd < kTiffStart + 8 || ifd + 2 > n_) return;
    count_ = U16(ifd);
    // Each entry is 12 bytes and a 4-byte link follows. For example, 10 entries at offset 14 need
    // a length of at least 14 + 2 + 120 + 4 = 140. Later reads stay inside this range.
    if (ifd + 2 + 12 * count_ + 4 > n_) return;
    entries_ = ifd + 2;
    ok_ = true;
  }

  bool Ok() const { return ok_; }
  // The position of the entry with tag, or -1.
  std::int64_t Entry(std::uint16_t tag) const {
    for (int i = 0; ok_ && i < count_; ++i)
      if (U16(entries_ + 12 * i) == tag) return entries_ + 12 * i;
    return -1;
  }
  // The offset of the 4-byte link to the next IFD; in EXIF that is IFD1, which holds the
  // thumbnail.
  std::int64_t NextLink() const { return entries_ + 12 * count_; }

  std::uint16_t U16(std::int64_t at) const {
    return big_ ? static_cast<std::uint16_t>(p_[at] << 8 | p_[at + 1])
                : static_cast<std::uint16_t>(p_[at + 1] << 8 | p_[at]);
  }
  std::uint32_t U32(std::int64_t at) const {
    return big_ ? (std::uint32_t(U16(at)) << 16 | U16(at + 2)) : (std::uint32_t(U16(at + 2)) << 16 | U16(at));
  }
  void PutU16(std::int64_t at, std::uint16_t v) {
    p_[at + (big_ ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
    p_[at + (big_ ? 1 : 0)] = static_cast<std::uint8_t>(v);
  }

 private:
  std::uint8_t* p_;
  std::int64_t n_;
  bool big_ = false, ok_ = false;
  int count_ = 0;
  std::int64_t entries_ = 0;
};

// An Orientation entry that holds its one SHORT in the entry itself.
bool UsableOrientation(const TIfd0& ifd, std::int64_t entry) {
  // A SHORT with count 1 sits left-justified in the 4-byte value field, at entry + 8 in either
  // byte order.
  return entry >= 0 && ifd.U16(entry + 2) == kShort && ifd.U32(entry + 4) == 1;
}

}  // namespace

int IEExifBlockOrientation(const std::uint8_t* data, std::int64_t length) {
  const TIfd0 ifd(const_cast<std::uint8_t*>(data), length);
  const std::int64_t entry = ifd.Entry(kOrientationTag);
  if (!UsableOrientation(ifd, entry)) return 0;
  const int value = ifd.U16(entry + 8);
  // Values outside 1..8 are reported the same way as a missing tag.
  return value >= 1 && value <= 8 ? value : 0;
}

bool IEExifBlockSetOrientation(std::uint8_t* data, std::int64_t length, int value) {
  TIfd0 ifd(data, length);
  const std::int64_t entry = ifd.Entry(kOrientationTag);
  if (!UsableOrientation(ifd, entry)) return false;
  ifd.PutU16(entry + 8, static_cast<std::uint16_t>(value));
  return true;
}

bool IEExifBlockDropThumbnail(std::uint8_t* data, std::int64_t length) {
  TIfd0 ifd(data, length);
  if (!ifd.Ok()) return false;
  const std::int64_t link = ifd.NextLink();
  if (ifd.U32(link) == 0) return false;
  // Zeroing both halves unlinks IFD1. Its bytes stay in the block, so the length is unchanged.
  ifd.PutU16(link, 0);
  ifd.PutU16(link + 2, 0);
  return true;
}

}  // namespace pravik
