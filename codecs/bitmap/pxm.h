// Netpbm bitmaps, grey maps and colour maps: P1-P6 read, P4/P5/P6 written.
//
// Read as:
//   P1, P4                         ie1g
//   P2, P5                         ie24RGB grey (samples scaled to 0..255)
//   P3, P6                         ie24RGB (samples scaled to 0..255)
//   P5, P6 with maxval above 255   big-endian words: ie16g / ie48RGB with
//                                  ISNATIVEPIXELFORMAT (scaled to the full
//                                  0..65535 range), else ie24RGB as above
// Header comments go to PXM_COMMENTS and come back into the header on writing.
#pragma once

#include <memory>

#include "image/pixel.h"

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;
class TIERowSource;

// True when the stream holds a Netpbm header: after comments, "P1".."P6"
// followed by two integers above 0. Reads from the current position and
// moves back.
bool TryPXM(TStream& stream);

// Fills bitmap and params from a P1-P6 file. With preview only params are
// filled. Bad data: progress.Fail(reason); a raster cut short or damaged
// keeps its complete rows, with progress.Warn.
void PXMReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool preview, TProgressRec& progress);

// Writes P4, P5 or P6, chosen from BITSPERSAMPLE, SAMPLESPERPIXEL and the
// pixel format:
//   BITSPERSAMPLE 1, SAMPLESPERPIXEL 1, or an ie1g image    P4
//   BITSPERSAMPLE 8, SAMPLESPERPIXEL 1                      P5, maxval 255
//   BITSPERSAMPLE 16, SAMPLESPERPIXEL 3, an ie24RGB image   P6, maxval 65535 (b * 257)
//   an ie48RGB image                                        P6, maxval 65535
//   anything else                                           P6, maxval 255
void PXMWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// The Netpbm picture on the stream as rows in order, the record filled as
// PXMReadStream fills it; null with progress.Fail when the header is bad.
std::unique_ptr<TIERowSource> PXMOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress);

// Whether PXMWriteStream would write rows of this pixel format as they are
// for this record (P6 of RGB rows): then PXMWriteRows can take them from a
// reader in order, and writes the same file.
bool PXMTakesRows(TIEPixelFormat format, const TIOParamsVals& params);
void PXMWriteRows(TStream& stream, TIERowSource& source, TIOParamsVals& params, TProgressRec& progress);

// Which of the three PXMWriteStream writes for this image and record, when it
// is saved through the front (which hands the writer ie1g, ie24RGB or
// ie48RGB). The batch names its output by it before saving.
enum class TPXMVariant { Bits, Grey, Colour };  // P4, P5, P6
TPXMVariant PXMWriteVariant(TIEBitmap& bitmap, const TIOParamsVals& params);
// ".pbm", ".pgm" or ".ppm": the extension viewers know each variant by.
const char* PXMExtension(TPXMVariant variant);

// The load and save steps the front runs for PXM (codec table); the load
// drops the buffer's alpha channel, then reads.
void PXMFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void PXMFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

}  // namespace pravik
