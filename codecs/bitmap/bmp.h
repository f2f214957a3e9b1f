// Windows bitmap (.bmp, .dib, .rle) reader and writer.
#pragma once

#include <cstdint>
#include <memory>

#include "image/pixel.h"

namespace pravik {

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TProgressRec;
class TIERowSource;

// Reads one bitmap starting at the stream's position. dataSize: bytes that
// belong to the bitmap (0: unknown). preview: fill the record only.
// noFileHeader: the stream starts at the info header. alphaMask receives the
// alpha of 32-bit pixels (null when they carry none) unless ignoreAlpha; an
// alpha mask declared in the header is honoured whatever ignoreAlpha says.
// Bad data: progress.Fail(reason); pixel data cut short: the rows present are
// kept, with progress.Warn.
void BMPReadStream(TStream& stream, TIEBitmap& bitmap, std::int64_t dataSize, TIOParamsVals& params,
                   TProgressRec& progress, bool preview, bool noFileHeader, std::unique_ptr<TIEMask>& alphaMask,
                   bool ignoreAlpha);

// A device-independent bitmap saved without its file header (".dib" files
// taken from the clipboard) starts with the size of a known info header.
// Reads at the stream's position and moves back.
bool BMPStartsWithInfoHeader(TStream& stream);

// The bitmap on the stream as rows, top first, the record filled as the load
// step fills it: uncompressed layouts that load as colour without alpha, or
// as ie1g. Null for other layouts (read whole), or with progress.Fail.
std::unique_ptr<TIERowSource> BMPOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress);

// Writes one complete bitmap file at the stream's position; the depth,
// header layout and run-length coding follow the record. saveAlpha: 32-bit
// pixels carry the image's alpha instead of 255.
void BMPWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                    bool saveAlpha);

// Whether BMPWriteStream would store rows of this pixel format as they are
// for this record (24 bits, no run-length coding): then BMPWriteRows can
// take them from a reader in order, and writes the same file.
bool BMPTakesRows(TIEPixelFormat format, const TIOParamsVals& params);
void BMPWriteRows(TStream& stream, TIERowSource& source, TIOParamsVals& params, TProgressRec& progress);

// The load and save steps the front runs for BMP (codec table).
void BMPFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void BMPFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

}  // namespace pravik
