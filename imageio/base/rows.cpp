/*
 * Implements the row sources declared in rows.h: a base that checks and counts each Read, and
 * wrapping sources that copy rows from a whole bitmap, convert rows to sRGB, change the pixel
 * format of each row, or resize. A writer calls Read on the outermost source. Each wrapper's
 * DoRead calls Read or ReadRow on the source it holds, so rows travel outward from the innermost
 * reader, top first. Every wrapper keeps only a reference to its inner source, so the inner source
 * must outlive it.
 */
#include "imageio/base/rows.h"

#include <cstring>

#include "image/bitmap.h"
#include "image/colour.h"
#include "image/convert.h"

namespace pravik {

std::size_t TIERowSource::RowBytes() const {
  return static_cast<std::size_t>(IEBitmapRowLen(width_, IEPixelFormatBits[format_], 8));
}

// Every subclass constructor calls this before any Read, because Read checks each count against
// the height set here.
void TIERowSource::SetShape(int width, int height, TIEPixelFormat format) {
  width_ = width;
  height_ = height;
  format_ = format;
}

bool TIERowSource::Read(std::uint8_t* const* rows, int count) {
  // Rejects a band that runs past the last row. With height 100 and 98 rows delivered, a count of
  // 3 fails without calling DoRead, while a count of 2 goes ahead. A negative count or a stopped
  // source also fails.
  if (stopped_ || count < 0 || count > height_ - next_) return false;
  // A band of zero rows succeeds without calling DoRead, even at the end of the picture.
  if (count == 0) return true;
  // A source that stopped once stays stopped: its state is not to be trusted.
  if (!DoRead(rows, count)) {
    stopped_ = true;
    return false;
  }
  // Position advances only after DoRead succeeds, so a DoRead that calls Position() sees the index
  // of the first row of the band it is filling.
  next_ += count;
  return true;
}

TIEBitmapRowSource::TIEBitmapRowSource(TIEBitmap& bitmap) : bitmap_(bitmap) {
  SetShape(bitmap.GetWidth(), bitmap.GetHeight(), bitmap.GetPixelFormat());
}

bool TIEBitmapRowSource::DoRead(std::uint8_t* const* rows, int count) {
  const std::size_t n = RowBytes();
  // Output row i is bitmap scan line Position() + i. Only RowBytes() bytes are copied, so any
  // padding at the end of a scan line is left behind.
  for (int i = 0; i < count; ++i) std::memcpy(rows[i], bitmap_.GetScanLine(Position() + i), n);
  return true;
}

TIESRGBRowSource::TIESRGBRowSource(TIERowSource& inner, std::unique_ptr<TIESRGBTransform> transform)
    : inner_(inner), transform_(std::move(transform)), scratch_(inner.RowBytes()) {
  SetShape(inner.Width(), inner.Height(), inner.PixelFormat());
}

TIESRGBRowSource::~TIESRGBRowSource() = default;

bool TIESRGBRowSource::DoRead(std::uint8_t* const* rows, int count) {
  // The inner source fills the caller's rows first, and each row is then converted in place
  // through a copy in scratch_.
  if (!inner_.Read(rows, count)) return false;
  // lcms2 wants separate buffers, as the whole-picture step gives it.
  for (int i = 0; i < count; ++i) {
    // scratch_ was sized from the inner RowBytes, which equals this source's because the shape and
    // format are unchanged.
    std::memcpy(scratch_.data(), rows[i], scratch_.size());
    transform_->Row(scratch_.data(), rows[i], Width());
  }
  return true;
}

TIERowTurnSource::TIERowTurnSource(TIERowSource& inner, TIEPixelFormat format)
    : inner_(inner), in_(inner.RowBytes()) {
  // The size stays the same, and only the pixel format is replaced by the one the subclass passes.
  SetShape(inner.Width(), inner.Height(), format);
}

bool TIERowTurnSource::DoRead(std::uint8_t* const* rows, int count) {
  for (int i = 0; i < count; ++i) {
    // Reads one inner row at a time into in_, so only one inner row is held whatever the band
    // size. A failed inner read ends the band with false.
    if (!inner_.ReadRow(in_.data())) return false;
    Turn(in_.data(), rows[i]);
  }
  return true;
}

void TIENarrowRowSource::Turn(const std::uint8_t* in, std::uint8_t* out) const { IERGB48RowTo24(in, out, Width()); }

void TIEGreyRowSource::Turn(const std::uint8_t* in, std::uint8_t* out) const {
  // Keeps the first byte of each three-byte pixel. For width 4 it reads bytes 0, 3, 6 and 9. This
  // holds only for grey rows, where all three bytes are equal.
  for (int x = 0; x < Width(); ++x) out[x] = in[std::size_t(3) * x];
}

TIEResizeRowSource::TIEResizeRowSource(TIERowSource& inner, int width, int height, TResampleFilter filter)
    : inner_(inner), resampler_(inner.Width(), inner.Height(), width, height, inner.PixelFormat(), filter) {
  SetShape(width, height, inner.PixelFormat());
  // Each channel is resampled alike: grey stays grey.
  SetGrey(inner.Grey());
  // in_ is sized only when the resampler accepts the format. Otherwise DoRead fails at once and
  // in_ stays empty.
  if (Ok()) in_.resize(inner.RowBytes());
}

bool TIEResizeRowSource::Pull() {
  // Each source row is read into in_ and then run through the horizontal pass into a work buffer.
  // The buffer is taken from spare_ when one is there, so steady reading stops allocating.
  if (!inner_.ReadRow(in_.data())) return false;
  std::vector<std::uint8_t> work;
  if (!spare_.empty()) {
    work = std::move(spare_.back());
    spare_.pop_back();
  }
  work.resize(resampler_.WorkRowBytes());
  resampler_.Horizontal(in_.data(), work.data());
  // Appended at the back, so window_[k] always holds source row base_ + k.
  window_.push_back(std::move(work));
  return true;
}

bool TIEResizeRowSource::DoRead(std::uint8_t* const* rows, int count) {
  if (!Ok()) return false;
  // Maps a source row index to its horizontal-pass buffer. Vertical may ask only for rows from
  // base_ up to, but not including, base_ + window_.size().
  const TIERowResampler::TWorkRow workRow = [this](int i) { return window_[std::size_t(i - base_)].data(); };
  for (int i = 0; i < count; ++i) {
    const int y = Position() + i;
    // Pulls rows until the window covers the last source row output row y needs. Example: with
    // base_ 4, three rows held and LastSourceRow 8, two pulls bring in rows 7 and 8.
    while (base_ + static_cast<int>(window_.size()) <= resampler_.LastSourceRow(y))
      if (!Pull()) return false;
    resampler_.Vertical(y, workRow, rows[i]);
    // Rows above the first source row of the next output row are no longer needed. After the last
    // output row, keep is the inner height, so every remaining buffer is dropped.
    const int keep = y + 1 < Height() ? resampler_.FirstSourceRow(y + 1) : inner_.Height();
    for (; base_ < keep && !window_.empty(); ++base_) {
      // Dropped buffers go to spare_, where Pull reuses them.
      spare_.push_back(std::move(window_.front()));
      window_.pop_front();
    }
  }
  // The source is read to its end, as a whole-picture load reads it: its
  // warnings about a file cut short come only then.
  if (Position() + count == Height()) {
    // Remaining inner rows are read into in_ and discarded until the inner source reaches its
    // height.
    while (inner_.Position() < inner_.Height())
      if (!inner_.ReadRow(in_.data())) return false;
  }
  return true;
}

}  // namespace pravik
