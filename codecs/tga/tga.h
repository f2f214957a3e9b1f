// Truevision TGA (Targa) reader and writer.
#pragma once

#include <memory>

#include "image/pixel.h"

namespace pravik {

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TProgressRec;
class TIERowSource;

// Content test: an 18-byte header of a kind this reader decodes, with its
// identification field and colour map inside the stream. The position is kept.
bool TryTGA(TStream& stream);

// Reads the image at the current position. preview fills the parameters
// only. Unless ignoreAlpha, the alpha of 32-bit pixels, of grey-and-alpha
// pixels and of 32-bit colour maps goes into alphaMask (created when null;
// reset to null when every alpha value is 0). Bad data: progress.Fail; data cut
// short: the rows decoded stay, with progress.Warn.
void ReadTGAStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview,
                   std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha);
// The picture on the stream as rows, top first, the record filled as the
// load step fills it: pixels without alpha, raw in either row order or
// run-length coded top first. Null for other pictures (read whole), or
// with progress.Fail.
std::unique_ptr<TIERowSource> TGAOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress);

// Writes an ie24RGB or ie1g image at the depth the parameters ask for; with an
// alphaMask that is not AllSet the file is 32-bit.
void WriteTGAStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                    const TIEMask* alphaMask);

// Whether WriteTGAStream would store rows of this pixel format as they are
// for this record (true colour, grey, or two levels from ie1g rows; no
// palette to compute): then TGAWriteRows can take them from a reader in
// order, and writes the same file.
bool TGATakesRows(TIEPixelFormat format, const TIOParamsVals& params);
void TGAWriteRows(TStream& stream, TIERowSource& source, TIOParamsVals& params, TProgressRec& progress);

// The load and save steps the front runs for TGA (codec table).
void TGAFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void TGAFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

}  // namespace pravik
