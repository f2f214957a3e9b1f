// PNG reader and writer over libpng 1.6. (Named png_codec.h so that it is
// never mistaken for libpng's own png.h.)
#pragma once

#include <memory>
#include <stdexcept>

#include "image/pixel.h"

namespace pravik {

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TProgressRec;
class TIERowSource;

// Raised by the writer when libpng refuses the image ("Error on creating PNG").
class EInvalidGraphic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes the PNG at the stream's position; transparency (an alpha channel or
// tRNS) goes to the bitmap's alpha channel. headerOnly fills the record only.
// Bad data: progress.Fail(reason); damage after rows were decoded: the rows
// are kept and progress.Warn says which are missing.
void ReadPNGStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool headerOnly,
                   TProgressRec& progress);

// The PNG on the stream as rows in order, the record filled as the reader
// fills it: for files read in one pass without alpha and palette rows
// (otherwise null, nothing failed: read it whole); null with progress.Fail
// when the header is bad.
std::unique_ptr<TIERowSource> PNGOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress);

// Writes a complete PNG; colour type and depth follow SAMPLESPERPIXEL and
// BITSPERSAMPLE. mask (8-bit, or null) is the alpha channel, used when it
// is not AllSet. Raises EInvalidGraphic when libpng refuses the image.
void WritePNGStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEMask* mask,
                    TProgressRec& progress);

// Whether WritePNGStream would write rows of this pixel format as they are
// for this record (RGB, not interlaced): then PNGWriteRows can take them from
// a reader in order, and writes the same file.
bool PNGTakesRows(TIEPixelFormat format, const TIOParamsVals& params);
void PNGWriteRows(TStream& stream, TIERowSource& source, TIOParamsVals& params, TProgressRec& progress);

// The PNG signature's first four bytes follow, with more than 8 bytes left.
// Reads from the stream's position and moves back.
bool IsPNGStream(TStream& stream);

// The load and save steps the front runs for PNG (codec table).
void PNGFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void PNGFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

}  // namespace pravik
