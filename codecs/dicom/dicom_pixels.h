// What the DICOM reader does with stored samples, whoever decoded them: the
// grey a viewer shows for each, and RLE segments decoded as they are read.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/dicom/dicom_module.h"
#include "imageio/base/stream.h"

namespace pravik {

// One stored grey sample: container of bitsAllocated bits, bitsStored of
// them used, signed when the pixel representation says so.
inline double Sample(const std::uint8_t* frame, std::size_t i, int bitsAllocated, int bitsStored, bool isSigned) {
  std::uint32_t raw = 0;
  switch (bitsAllocated) {
    case 1: raw = (frame[i / 8] >> (i % 8)) & 1; break;  // segmentations: bits packed from the low end
    case 8: raw = frame[i]; break;
    case 16: raw = frame[2 * i] | frame[2 * i + 1] << 8; break;
    default: std::memcpy(&raw, frame + 4 * i, 4); break;
  }
  const int bits = std::clamp(bitsStored, 1, bitsAllocated);
  if (bits < 32) raw &= (1u << bits) - 1;
  if (isSigned && bits < 32 && (raw >> (bits - 1)) & 1) return static_cast<double>(static_cast<std::int64_t>(raw) - (std::int64_t(1) << bits));
  return isSigned ? static_cast<double>(static_cast<std::int32_t>(raw)) : static_cast<double>(raw);
}

// The grey a viewer shows for each stored sample: rescaled, then through
// the file's first window or, without one, the frame's own range, which
// Include learns a run of samples at a time. The values are worked out
// sample by sample where they are mapped, never held as a frame of doubles.
class TGreyWindow {
 public:
  explicit TGreyWindow(const TDicomInfo& info)
      : bitsAllocated_(info.BitsAllocated),
        bitsStored_(info.BitsStored),
        signed_(info.Signed),
        invert_(info.Colour == TDicomInfo::TColour::Monochrome1),
        slope_(std::isfinite(info.Slope) && info.Slope != 0 ? info.Slope : 1.0),
        intercept_(std::isfinite(info.Intercept) ? info.Intercept : 0.0),
        center_(info.Center),
        width_(info.WindowWidth),
        needsRange_(!std::isfinite(center_) || !std::isfinite(width_) || width_ < 1) {}

  bool NeedsRange() const { return needsRange_; }

  // Samples first..first+count of px into the frame's range.
  void Include(const std::uint8_t* px, std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) {
      const double v = Value(px, i);
      lo_ = seen_ ? std::min(lo_, v) : v;
      hi_ = seen_ ? std::max(hi_, v) : v;
      seen_ = true;
    }
  }
  // The window from the range, once every sample of the frame is in.
  void Finish() {
    if (!needsRange_ || !seen_) return;
    width_ = std::max(1.0, hi_ - lo_ + 1);
    center_ = lo_ + width_ / 2;
  }
  // Samples first..first+count of px as 8-bit grey.
  void Map(const std::uint8_t* px, std::size_t first, std::size_t count, std::uint8_t* out) const {
    for (std::size_t x = 0; x < count; ++x) {
      // The linear VOI function of the standard.
      const double v = ((Value(px, first + x) - (center_ - 0.5)) / (width_ - 1) + 0.5) * 255.0;
      const auto g = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      out[x] = invert_ ? static_cast<std::uint8_t>(255 - g) : g;
    }
  }

 private:
  double Value(const std::uint8_t* px, std::size_t i) const {
    return Sample(px, i, bitsAllocated_, bitsStored_, signed_) * slope_ + intercept_;
  }

  const int bitsAllocated_, bitsStored_;
  const bool signed_, invert_;
  const double slope_, intercept_;
  double center_, width_;
  const bool needsRange_;
  bool seen_ = false;
  double lo_ = 0, hi_ = 0;
};

// One segment of RLE data read from the stream a block at a time, its
// PackBits runs decoded as bytes are asked for. Bytes past the segment's end
// are not read: such data is left to GDCM, which reads on into what follows.
class TRleSegment {
 public:
  void Start(std::int64_t from, std::int64_t to) {
    at_ = from;
    end_ = to;
    have_ = used_ = 0;
    literal_ = repeat_ = 0;
  }

  // count bytes into out[0], out[step], ...; false when the segment ends
  // first. Throws EStreamError when the stream fails.
  bool Take(TStream& stream, std::uint8_t* out, std::size_t count, std::size_t step) {
    for (std::size_t i = 0; i < count;) {
      if (repeat_ > 0) {
        const std::size_t n = std::min(repeat_, count - i);
        for (std::size_t k = 0; k < n; ++k) out[(i + k) * step] = value_;
        repeat_ -= n;
        i += n;
      } else if (literal_ > 0) {
        if (used_ == have_ && !Fill(stream)) return false;
        const std::size_t n = std::min({literal_, count - i, have_ - used_});
        for (std::size_t k = 0; k < n; ++k) out[(i + k) * step] = block_[used_ + k];
        used_ += n;
        literal_ -= n;
        i += n;
      } else {
        std::uint8_t code = 0;
        if (!Next(stream, code)) return false;
        if (code < 128) literal_ = code + 1u;
        else if (code > 128 && Next(stream, value_)) repeat_ = 257u - code;
        else if (code > 128) return false;
        // 128: no operation
      }
    }
    return true;
  }
  // The last run ended with the last byte asked for.
  bool Exact() const { return literal_ == 0 && repeat_ == 0; }

 private:
  static constexpr std::int64_t kBlock = 1 << 16;
  bool Next(TStream& stream, std::uint8_t& byte) {
    if (used_ == have_ && !Fill(stream)) return false;
    byte = block_[used_++];
    return true;
  }
  bool Fill(TStream& stream) {
    const std::int64_t want = std::min(kBlock, end_ - at_);
    if (want <= 0) return false;
    block_.resize(static_cast<std::size_t>(kBlock));
    stream.Seek(at_, soBeginning);
    std::int64_t got = 0;
    for (std::int64_t n = 0; got < want && (n = stream.Read(block_.data() + got, want - got)) > 0;) got += n;
    if (got < want) return false;
    at_ += want;
    have_ = static_cast<std::size_t>(want);
    used_ = 0;
    return true;
  }

  std::int64_t at_ = 0, end_ = 0;
  std::vector<std::uint8_t> block_;
  std::size_t have_ = 0, used_ = 0, literal_ = 0, repeat_ = 0;
  std::uint8_t value_ = 0;
};

}  // namespace pravik
