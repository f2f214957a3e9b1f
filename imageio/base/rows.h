// Rows handed on in order, top first, from a reader that decodes row by row to
// a writer that codes row by row, so that converting a big picture never holds
// all of it. A writer pulls bands of rows from a TIERowSource; the steps of a
// conversion that work row by row (the colour profile to sRGB, say) are
// sources wrapping sources. Whatever needs the whole picture (a palette to
// compute, a turn) stays with the whole-picture path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "image/pixel.h"
#include "image/resample.h"

namespace pravik {

class TIEBitmap;
class TIESRGBTransform;

class TIERowSource {
 public:
  virtual ~TIERowSource() = default;
  TIERowSource(const TIERowSource&) = delete;
  TIERowSource& operator=(const TIERowSource&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  TIEPixelFormat PixelFormat() const { return format_; }
  // One row as Read delivers it: the bitmap row layout without padding.
  std::size_t RowBytes() const;
  // Rows delivered so far.
  int Position() const { return next_; }
  // Every ie24RGB row is grey (red, green and blue alike), as a grey source's
  // are: a writer of grey files may take them as ie8g rows (TIEGreyRowSource)
  // where it would find the whole picture grey.
  bool Grey() const { return grey_; }

  // The next count rows into rows[0..count), RowBytes() each. A source cut
  // short delivers its missing rows as 0 and says so in its progress record
  // (a warning), as the whole-picture reader does. False when it stopped for
  // good (a failure or the user's stop, in its progress record), or when more
  // rows are asked for than are left: the rows are not to be used then.
  bool Read(std::uint8_t* const* rows, int count);
  // One row (Read of one).
  bool ReadRow(std::uint8_t* row) { return Read(&row, 1); }

 protected:
  TIERowSource() = default;
  void SetShape(int width, int height, TIEPixelFormat format);
  void SetGrey(bool grey) { grey_ = grey; }
  virtual bool DoRead(std::uint8_t* const* rows, int count) = 0;

 private:
  int width_ = 0, height_ = 0, next_ = 0;
  TIEPixelFormat format_ = ienull;
  bool stopped_ = false, grey_ = false;
};

// The rows of a bitmap held whole.
class TIEBitmapRowSource final : public TIERowSource {
 public:
  explicit TIEBitmapRowSource(TIEBitmap& bitmap);

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override;
  TIEBitmap& bitmap_;
};

// Another source's ie24RGB or ie48RGB rows turned into sRGB through an RGB
// profile, as IEProfileToSRGB turns a whole bitmap.
class TIESRGBRowSource final : public TIERowSource {
 public:
  // transform: made for the inner source's pixel format and Ok().
  TIESRGBRowSource(TIERowSource& inner, std::unique_ptr<TIESRGBTransform> transform);
  ~TIESRGBRowSource() override;

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override;
  TIERowSource& inner_;
  std::unique_ptr<TIESRGBTransform> transform_;
  std::vector<std::uint8_t> scratch_;
};

// Another source's rows, each turned into a row of another pixel format on
// its own: the shape of the steps below.
class TIERowTurnSource : public TIERowSource {
 protected:
  TIERowTurnSource(TIERowSource& inner, TIEPixelFormat format);
  // One inner row into one row of this source's format.
  virtual void Turn(const std::uint8_t* in, std::uint8_t* out) const = 0;

 private:
  bool DoRead(std::uint8_t* const* rows, int count) final;
  TIERowSource& inner_;
  std::vector<std::uint8_t> in_;
};

// Another source's ie48RGB rows as ie24RGB, as ConvertToPixelFormat makes
// them: for writers of 8-bit samples whose whole-picture path converts the
// picture so.
class TIENarrowRowSource final : public TIERowTurnSource {
 public:
  explicit TIENarrowRowSource(TIERowSource& inner) : TIERowTurnSource(inner, ie24RGB) {}

 private:
  void Turn(const std::uint8_t* in, std::uint8_t* out) const override;
};

// Another source's grey ie24RGB rows as ie8g rows.
class TIEGreyRowSource final : public TIERowTurnSource {
 public:
  explicit TIEGreyRowSource(TIERowSource& inner) : TIERowTurnSource(inner, ie8g) {}

 private:
  void Turn(const std::uint8_t* in, std::uint8_t* out) const override;
};

// Another source's rows resized to width x height as _ResampleEx resizes a
// whole bitmap of that format with a separable filter, byte for byte: only
// the source rows that output rows still need are kept (their horizontal
// pass), so a reduction by f holds about 2 x support x f rows.
class TIEResizeRowSource final : public TIERowSource {
 public:
  TIEResizeRowSource(TIERowSource& inner, int width, int height, TResampleFilter filter);
  // False when the filter does not work separably on the inner rows' format.
  bool Ok() const { return resampler_.Ok(); }

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override;
  bool Pull();  // the next source row's horizontal pass into the window
  TIERowSource& inner_;
  TIERowResampler resampler_;
  std::vector<std::uint8_t> in_;
  std::deque<std::vector<std::uint8_t>> window_;  // source rows base_, base_ + 1, ...
  std::vector<std::vector<std::uint8_t>> spare_;
  int base_ = 0;
};

}  // namespace pravik
