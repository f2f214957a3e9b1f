// Private to the GIF codec: one image made ready for a GIF image block (its
// palette, an index per pixel, its transparency) and the blocks that carry
// it. The one-image writer and the animation writer share it, so that a frame
// comes out exactly as the same image saved alone would.
#pragma once

#include <memory>

#include "image/bitmap.h"

namespace pravik {

class TStream;
class TIEWriter;
class TIOParamsVals;
struct TProgressRec;
class TIndexedImage;

class TGIFImageBlock {
 public:
  TGIFImageBlock();
  ~TGIFImageBlock();

  // Palette of at most 2^BITSPERSAMPLE colours (exact colours kept when they
  // fit, quantised otherwise), pixels with alpha below 128 transparent. Sets
  // GIF_TRANSPARENT when the image has transparent pixels. False when memory
  // ran out.
  bool Prepare(TIEBitmap& bitmap, TIOParamsVals& params);

  int Bits() const { return bits_; }
  int Slots() const { return 1 << bits_; }
  const TRGB* Palette() const;
  // The palette entry nearest a colour (the logical screen's background).
  int IndexOf(TRGB colour) const;

  // The graphic control extension (GIF_ACTION, GIF_DELAYTIME, the transparent
  // index), the image descriptor at left/top (with the colour table when
  // localTable) and the LZW data. Short writes set abortFlag.
  void Write(TIEWriter& out, TStream& stream, bool& abortFlag, TIOParamsVals& params, TProgressRec& progress,
             int left, int top, bool localTable);

 private:
  std::unique_ptr<TIndexedImage> image_;
  int w_ = 0, h_ = 0;
  int bits_ = 8;
  bool transparency_ = false;  // transparent pixels, written with index colours_
  bool keyed_ = false;         // a palette image's colour named transparent
  int transparentIndex_ = 0;
};

}  // namespace pravik
