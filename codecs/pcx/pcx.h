// PCX (PaintBrush) reader and writer, and one page of a multi-page DCX file.
#pragma once

#include <cstdint>
#include <memory>

#include "image/pixel.h"

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;
class TIERowSource;

// Reads one PCX image of dataSize bytes (header included) from the current
// position; an 8-bit palette is looked for in its last 768 bytes. preview
// fills the parameters only. Bad data: progress.Fail; data cut
// short: the rows decoded stay, with progress.Warn.
void ReadPcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, std::int64_t dataSize,
                   TProgressRec& progress, bool preview);
// The image on the stream (after any tag, as the load step reads it) as
// rows, top first, the record filled as that step fills it; null with
// progress.Fail when the header is bad.
std::unique_ptr<TIERowSource> PCXOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress);

// Writes the image at 1, 4, 8 or 24 bits as BITSPERSAMPLE and SAMPLESPERPIXEL
// ask (other depths: 24), run-length coded unless PCX_COMPRESSION says not.
void WritePcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// Whether WritePcxStream would store rows of this pixel format as they are
// for this record (three planes from colour rows, one from ie1g rows; no
// palette to compute): then PCXWriteRows can take them from a reader in
// order, and writes the same file.
bool PCXTakesRows(TIEPixelFormat format, const TIOParamsVals& params);
void PCXWriteRows(TStream& stream, TIERowSource& source, TIOParamsVals& params, TProgressRec& progress);

// DCX: the magic 987654321 and up to 1024 page offsets ended by 0.
bool IEDCXTryStream(TStream& stream);
// Reads the page DCX_IMAGEINDEX (clamped to the pages there are).
void ReadDcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                   bool preview);
// Writes a one-page DCX file holding the image as WritePcxStream writes it.
void WriteDcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// The load and save steps the front runs for PCX and DCX (codec table).
void PCXFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void PCXFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
void DCXFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void DCXFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

}  // namespace pravik
