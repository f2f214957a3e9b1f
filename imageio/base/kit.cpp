/*
 * Shared helpers that codecs call while reading or writing. They cover size checks against the
 * data actually present, an alpha mask collected row by row and dropped by a per-format rule,
 * throttled percent progress, orientation and CMYK handling on the parameter record, and
 * conversion between bitmaps and the interleaved RGB(A) rows of wrapped libraries. The interleaved
 * helpers can copy rows or adopt and rewrite them in place. A last group reads and writes whole
 * streams through a progress record. Each failure path either returns false or calls
 * progress.Fail.
 */
#include "imageio/base/kit.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "image/bitmap.h"
#include "image/colour.h"
#include "image/mask.h"
#include "imageio/base/params.h"
#include "imageio/base/stream.h"

namespace pravik {

// Rounds shortestCoding / 16 up instead of multiplying available by 16. For 100: 100 / 16 = 6 with
// remainder 4, so available must be at least 7, which matches 7 * 16 = 112 >= 100 and 6 * 16 = 96
// < 100.
bool IEDataCanHold(std::int64_t available, std::int64_t shortestCoding) {
  // available * 16 >= shortestCoding, without overflowing either side.
  return available >= shortestCoding / 16 + (shortestCoding % 16 > 0 ? 1 : 0);
}

bool IEDataCanHold(std::int64_t available, std::int64_t shortestCoding, std::int64_t claim, std::int64_t alwaysUpTo) {
  // The claim is checked first, so small claims pass even when available is zero.
  return claim <= alwaysUpTo || IEDataCanHold(available, shortestCoding);
}

// mask_ refers to the caller's own unique_ptr, so a reset in Finish clears the caller's mask. That
// pointer must outlive the collector.
TIEAlphaCollector::TIEAlphaCollector(std::unique_ptr<TIEMask>& mask, bool active, int width, int height,
                                     TIEAlphaDrop drop)
    : mask_(mask), active_(active), drop_(drop) {
  if (!active_) return;
  if (!mask_) mask_ = std::make_unique<TIEMask>();
  mask_->AllocateBits(width, height, 8);
  // Filled opaque so rows the decoder never reaches stay 255. AllSet is cleared so the mask counts
  // as carrying alpha until Finish decides.
  mask_->Fill(255);
  mask_->AllSet = false;
}

std::uint8_t* TIEAlphaCollector::Row(int imageRow) { return active_ ? mask_->GetScanLine(imageRow) : nullptr; }

// After the first call, only noted rows feed anyVisible_ and allOpaque_. A row that is never noted
// does not count, even if it was written.
void TIEAlphaCollector::Note(int imageRow) {
  if (!active_) return;
  const std::uint8_t* a = mask_->GetScanLine(imageRow);
  const int width = mask_->Width();
  noted_ = true;
  for (int x = 0; x < width; ++x) {
    anyVisible_ |= a[x] != 0;
    allOpaque_ &= a[x] == 255;
  }
}

void TIEAlphaCollector::Finish() {
  if (!active_ || !mask_) return;
  bool anyVisible = anyVisible_, allOpaque = allOpaque_;
  // When no row was noted, the whole mask is scanned. If a file stops after 10 of 100 noted rows,
  // only those 10 decide, since the rest were never noted.
  if (!noted_) {
    for (int y = 0; y < mask_->Height(); ++y) {
      const std::uint8_t* a = mask_->GetScanLine(y);
      for (int x = 0; x < mask_->Width(); ++x) {
        anyVisible |= a[x] != 0;
        allOpaque &= a[x] == 255;
      }
    }
  }
  switch (drop_) {
    case TIEAlphaDrop::Uniform:
      // A mask that is all 0 or all 255 is dropped. Any other mask is kept and its AllSet state is
      // recomputed by SyncFull.
      if (!anyVisible || allOpaque) mask_.reset();
      else mask_->SyncFull();
      break;
    case TIEAlphaDrop::Clear:
      if (!anyVisible) mask_.reset();  // a kept mask stays "not all set": the file said it has alpha
      break;
    case TIEAlphaDrop::Opaque:
      // Opaque ignores the noted-row flags: it lets SyncFull decide AllSet over the whole mask and
      // drops the mask only when that comes out set.
      mask_->SyncFull();
      if (mask_->AllSet) mask_.reset();
      break;
    case TIEAlphaDrop::Never:
      break;
  }
  // Clearing active_ makes a second Finish a no-op and makes Row return null from then on.
  active_ = false;
}

TIERowProgress::TIERowProgress(TProgressRec& progress, std::int64_t rows) : progress_(progress) {
  // For 400 rows the factor is 0.25. Zero or negative rows give factor 0, so every Done reports 0.
  progress_.PerCentFactor = rows > 0 ? 100.0 / static_cast<double>(rows) : 0.0;
}

bool TIERowProgress::Done(std::int64_t done) {
  // Truncates toward zero, so with factor 0.25, done = 3 gives 0 and done = 4 gives 1. Report runs
  // only when the integer changes, while the abort check runs on every call.
  const int per = static_cast<int>(static_cast<double>(done) * progress_.PerCentFactor);
  if (per != last_) {
    last_ = per;
    progress_.Report(per);
  }
  return !progress_.Aborted();
}

void IETurnUpright(TIEBitmap& bitmap, TIOParamsVals& params, int orientation) {
  // Orientation 1 is already upright. Values outside 1..8 leave both the bitmap and the record
  // untouched.
  if (orientation <= 1 || orientation > 8) return;
  IEAdjustEXIFOrientation(bitmap, orientation);
  params.WIDTH = bitmap.GetWidth();
  params.HEIGHT = bitmap.GetHeight();
  // Orientations 5..8 exchange the axes, so the resolutions trade places: 300 x 150 dpi becomes
  // 150 x 300.
  if (orientation >= 5) {
    const int x = params.DPIX(), y = params.DPIY();
    params.SetDpiX(y);
    params.SetDpiY(x);
  }
  // The stored thumbnail bytes are dropped, while a decoded thumbnail bitmap is turned by the same
  // orientation. The record then says 1, and ORIENTATION_APPLIED keeps which turn was done.
  params.DropStoredEXIFThumbnail();
  if (params.EXIF_THUMBNAIL && !params.EXIF_THUMBNAIL->IsEmpty()) IEAdjustEXIFOrientation(*params.EXIF_THUMBNAIL, orientation);
  params.SetEXIF_Orientation(1);
  params.ORIENTATION_APPLIED = orientation;
}

std::unique_ptr<TIECMYKProfileTransform> IECMYKToSRGB(TIOParamsVals& params) {
  TIEICC* icc = params.INPUTICC.get();
  const bool carried = icc != nullptr && !icc->Raw.empty();
  // Marked applied whenever profile bytes are present, even bytes that fail IsValid.
  if (carried) icc->Applied = true;
  const bool plausible = carried && icc->IsValid();
  // A profile failing IsValid is not passed on: the transform gets a null pointer and size 0.
  return std::make_unique<TIECMYKProfileTransform>(plausible ? icc->Raw.data() : nullptr,
                                                   plausible ? icc->Raw.size() : 0);
}

std::vector<std::uint8_t> IEToInterleaved(TIEBitmap& bitmap, bool withAlpha) {
  TIEBitmap* source = &bitmap;
  TIEBitmap copy;
  // Any other pixel format is converted on a copy, so the caller's bitmap keeps its format.
  if (bitmap.GetPixelFormat() != ie24RGB) {
    copy.Assign(bitmap);
    copy.SetPixelFormat(ie24RGB);
    source = &copy;
  }
  const int w = source->GetWidth(), h = source->GetHeight(), n = withAlpha ? 4 : 3;
  // Alpha comes from the original bitmap. Without one, the fourth byte is 255 everywhere.
  TIEBitmap* alpha = withAlpha && bitmap.GetHasAlphaChannel() ? bitmap.GetAlphaChannel() : nullptr;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * n);
  for (int y = 0; y < h; ++y) {
    const auto* px = reinterpret_cast<const TRGB*>(source->GetScanLine(y));
    const std::uint8_t* a = alpha != nullptr ? alpha->GetScanLine(y) : nullptr;
    std::uint8_t* o = out.data() + static_cast<std::size_t>(y) * w * n;
    for (int x = 0; x < w; ++x, o += n) {
      o[0] = px[x].r;
      o[1] = px[x].g;
      o[2] = px[x].b;
      if (withAlpha) o[3] = a != nullptr ? a[x] : 255;
    }
  }
  return out;
}

namespace {

// Alpha rows taken from an interleaved picture: an alpha that is opaque
// everywhere carries nothing and goes; any other is marked as meaning it.
void NoteOpacity(const std::uint8_t* alpha, int width, bool& opaque) {
  // Stops scanning once a non-255 value is seen, and a null row (no alpha) leaves opaque as it
  // was.
  if (alpha != nullptr)
    for (int x = 0; x < width && opaque; ++x) opaque = alpha[x] == 255;
}

// An all-opaque alpha is removed, and any other alpha is marked not all set. It always returns
// true, so callers pass this on as their success.
bool FinishAlpha(TIEBitmap& bitmap, TIEBitmap* alpha, bool opaque) {
  if (alpha != nullptr) {
    if (opaque) bitmap.RemoveAlphaChannel();
    else alpha->AllSet = false;
  }
  return true;
}

}  // namespace

bool IEFromInterleaved(TIEBitmap& bitmap, const void* data, int width, int height, std::int64_t stride, int channels,
                       int bits) {
  const bool wide = bits > 8;
  if (!bitmap.Allocate(width, height, wide ? ie48RGB : ie24RGB)) return false;
  // Any alpha channel from a previous image is removed before GetAlphaChannel supplies one for
  // 4-channel input.
  bitmap.RemoveAlphaChannel();
  TIEBitmap* alpha = channels == 4 ? bitmap.GetAlphaChannel() : nullptr;
  bool opaque = true;
  for (int y = 0; y < height; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(data) + stride * y;
    std::uint8_t* a = alpha != nullptr ? alpha->GetScanLine(y) : nullptr;
    if (wide) {
      const auto* s = reinterpret_cast<const std::uint16_t*>(row);
      auto* px = reinterpret_cast<TRGB48*>(bitmap.GetScanLine(y));
      for (int x = 0; x < width; ++x, s += channels) {
        px[x] = TRGB48{s[0], s[1], s[2]};
        // Rounds 16 bits to 8 to nearest: 65535 gives 255, and 32768 gives (8355840 + 32767) /
        // 65535 = 128.
        if (a != nullptr) a[x] = static_cast<std::uint8_t>((s[3] * 255u + 32767u) / 65535u);
      }
    } else {
      const std::uint8_t* s = row;
      auto* px = reinterpret_cast<TRGB*>(bitmap.GetScanLine(y));
      for (int x = 0; x < width; ++x, s += channels) {
        px[x] = CreateRGB(s[0], s[1], s[2]);
        if (a != nullptr) a[x] = s[3];
      }
    }
    NoteOpacity(a, width, opaque);
  }
  return FinishAlpha(bitmap, alpha, opaque);
}

bool IEAdoptInterleaved(TIEBitmap& bitmap, void* data, int width, int height, std::int64_t stride, int channels,
                        int sampleBits, std::function<void()> release) {
  const bool wide = sampleBits > 8;
  auto* base = static_cast<std::uint8_t*>(data);
  // top is the largest sample value: 255 for 8 bits, 1023 for 10, and 65535 for 16 or more.
  const std::uint32_t top = (1u << std::clamp(sampleBits, 8, 16)) - 1;
  const auto widen = [top](std::uint16_t v) {
    // Rescales to the full 16-bit range, rounding, and clamps values above top. With top 1023, the
    // value 1023 gives 65535 and 512 gives 33554431 / 1023 = 32800.
    return top == 65535 ? v : static_cast<std::uint16_t>((std::min<std::uint32_t>(v, top) * 65535u + top / 2) / top);
  };
  bitmap.RemoveAlphaChannel();
  const std::int64_t rowLen = IEBitmapRowLen(width, wide ? 48 : 24, bitmap.GetBitAlignment());
  // Rows closer together than the bitmap row length cannot be rewritten in place, so they go
  // through the copying path. Wide samples are widened in the caller's buffer first, which is why
  // 16 is passed as the bit depth.
  if (width < 1 || height < 1 || stride < rowLen) {
    if (wide && top != 65535)
      for (int y = 0; y < height; ++y) {
        auto* s = reinterpret_cast<std::uint16_t*>(base + stride * y);
        for (std::int64_t i = 0; i < std::int64_t(width) * channels; ++i) s[i] = widen(s[i]);
      }
    const bool ok = IEFromInterleaved(bitmap, data, width, height, stride, channels, wide ? 16 : 8);
    if (release) release();
    return ok;
  }
  // On success the bitmap holds base and the release callback, so base stays valid for the
  // rewriting below.
  if (!bitmap.AdoptRows(width, height, wide ? ie48RGB : ie24RGB, base, stride, std::move(release))) return false;
  TIEBitmap* alpha = channels == 4 ? bitmap.GetAlphaChannel() : nullptr;
  // A 4-channel image whose alpha channel came back empty returns false after the rows were
  // adopted.
  if (alpha != nullptr && alpha->IsEmpty()) return false;
  bool opaque = true;
  const std::int64_t pixelBytes = std::int64_t(width) * (wide ? 6 : 3);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = base + stride * y;
    std::uint8_t* a = alpha != nullptr ? alpha->GetScanLine(y) : nullptr;
    // Each pixel is read whole before its (never longer) new form is
    // written, at or before where it was.
    if (wide) {
      auto* s = reinterpret_cast<std::uint16_t*>(row);
      for (int x = 0; x < width; ++x) {
        const std::uint16_t* p = s + std::int64_t(x) * channels;
        // Reading all channels before writing is safe because the destination index 3x is never
        // past the source index channels * x.
        const std::uint16_t r = widen(p[0]), g = widen(p[1]), b = widen(p[2]);
        if (a != nullptr) a[x] = static_cast<std::uint8_t>((widen(p[3]) * 255u + 32767u) / 65535u);
        std::uint16_t* d = s + 3 * std::int64_t(x);
        d[0] = r;
        d[1] = g;
        d[2] = b;
      }
    } else {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = row + std::int64_t(x) * channels;
        const std::uint8_t r = p[0], g = p[1], b = p[2];
        if (a != nullptr) a[x] = p[3];
        std::uint8_t* d = row + 3 * std::int64_t(x);
        // The 8-bit path stores blue first, while the 16-bit path keeps red first.
        d[0] = b;
        d[1] = g;
        d[2] = r;
      }
    }
    // Clears the bytes between the pixels and rowLen, which still hold leftover input such as the
    // old fourth channel.
    std::memset(row + pixelBytes, 0, static_cast<std::size_t>(rowLen - pixelBytes));
    NoteOpacity(a, width, opaque);
  }
  return FinishAlpha(bitmap, alpha, opaque);
}

bool IEAdoptInterleaved(TIEBitmap& bitmap, std::vector<std::uint8_t>&& rows, int width, int height,
                        std::int64_t stride, int channels, int sampleBits) {
  const std::int64_t rowLen = IEBitmapRowLen(width, sampleBits > 8 ? 48 : 24, bitmap.GetBitAlignment());
  // Spreading rows happens only when the packed rows fit rowLen per row within the existing
  // capacity, so the data pointer never moves. Otherwise the rows go on as they are, and the
  // pointer overload copies them.
  if (width > 0 && height > 0 && stride < rowLen && rowLen * height <= std::int64_t(rows.capacity())) {
    rows.resize(static_cast<std::size_t>(rowLen * height));  // within the capacity: no reallocation
    // Rows move from last to first because each row's new start is past its old one. Row 0 is
    // already in place. With stride 9 and rowLen 12, row 2 goes from 18 to 24, then row 1 goes
    // from 9 to 12, and memmove handles the overlap.
    for (int y = height - 1; y > 0; --y)
      std::memmove(rows.data() + rowLen * y, rows.data() + stride * y, static_cast<std::size_t>(stride));
    stride = rowLen;
  }
  // The vector moves into a shared_ptr so that the copyable std::function can own it. Its heap
  // buffer stays where it was, so data() stays valid.
  auto owned = std::make_shared<std::vector<std::uint8_t>>(std::move(rows));
  return IEAdoptInterleaved(bitmap, owned->data(), width, height, stride, channels, sampleBits,
                            [owned]() mutable { owned.reset(); });
}

// The position is restored even after a read error, which is swallowed. The result may be less
// than count.
std::int64_t IEPeek(TStream& stream, std::uint8_t* buffer, std::int64_t count) {
  const std::int64_t pos = stream.GetPosition();
  std::int64_t got = 0;
  try {
    while (got < count) {
      const std::int64_t n = stream.Read(buffer + got, count - got);
      if (n <= 0) break;
      got += n;
    }
  } catch (const EStreamError&) {
  }
  stream.Seek(pos, soBeginning);
  return got;
}

void IEWriteAll(TStream& stream, const std::vector<std::uint8_t>& bytes, TProgressRec& progress, const char* what) {
  TIEWriter w(stream, progress);
  w.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  w.Flush();
  // Failure is reported only when the writer says aborted after Flush.
  if (w.Aborted()) progress.Fail(std::string("cannot write the ") + what + " file");
}

bool IEReadRest(TStream& stream, std::vector<std::uint8_t>& out, TProgressRec& progress, std::int64_t maxBytes) {
  out.clear();
  try {
    const std::int64_t pos = stream.GetPosition(), size = stream.GetSize();
    // A negative position, or a size below the position, is reported as unreadable.
    if (pos < 0 || size < pos) {
      progress.Fail("cannot read the file");
      return false;
    }
    // The limit is checked before resize, so an oversized stream allocates nothing. The default
    // limit is 2 << 30 bytes.
    if (size - pos > maxBytes) {
      progress.Fail("file too large");
      return false;
    }
    out.resize(static_cast<std::size_t>(size - pos));
    std::int64_t got = 0;
    while (got < size - pos) {
      const std::int64_t n = stream.Read(out.data() + got, size - pos - got);
      if (n <= 0) break;
      got += n;
    }
    // A stream that ends early shrinks the buffer to what was read and still returns true.
    out.resize(static_cast<std::size_t>(got));
  } catch (const EStreamError&) {
    progress.Fail("cannot read the file");
    return false;
  }
  return true;
}

}  // namespace pravik
