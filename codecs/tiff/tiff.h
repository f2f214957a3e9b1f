// TIFF reader: one image (directory) of a TIFF or BigTIFF file, strips or
// tiles, chunky or planar, uncompressed, PackBits, LZW, deflate, CCITT and
// JPEG data, into the system's pixel formats; and the writer of little-endian
// classic TIFF files.
#pragma once

#include <memory>

#include "image/pixel.h"

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;
class TIERowSource;

// Reads the file from the stream's position (offsets count from there).
// imageCount receives the number of directories in the chain. With params,
// directory TIFF_IMAGEINDEX (or its sub-directory TIFF_SUBINDEX) is loaded;
// without, only the directories are counted. bitmap may be null (counting
// only). preview fills the record only. Alpha goes to the bitmap's alpha
// channel unless ignoreAlpha. Bad or unsupported data, or a directory that is
// not there when pixels are asked for: progress.Fail(reason). Data cut short
// after some rows: the rows are kept, with progress.Warn.
void TIFFReadStream(TIEBitmap* bitmap, TStream& stream, int& imageCount, TIOParamsVals* params,
                    TProgressRec& progress, bool preview, bool ignoreAlpha);

// Number of directories in the file (0 when it is not a TIFF file).
int EnumTIFFImStream(TStream& stream);

// Content tests (detection). Each restores the stream position.
bool IsTIFFStream(TStream& stream);
bool IsDNGStream(TStream& stream);
// The detection step: a TIFF that is not a digital negative.
bool IETryTIFFNotDNG(TStream& stream);

// Writes one little-endian image at the stream's position: a new file, or
// with append a directory added to the file that starts there, linked in as
// directory TIFF_IMAGEINDEX (the last when the chain is shorter). Normalises
// BITSPERSAMPLE, SAMPLESPERPIXEL, TIFF_PHOTOMETINTEPRET and TIFF_COMPRESSION
// to what is written and leaves them so. bitmap is only read; null writes a
// directory of the resolution tags only. Returns the number of directories
// in the file afterwards, 0 on failure (progress.Fail: not a little-endian
// classic TIFF to append to, a failed or stopped write, past 4 GB).
int TIFFWriteStream(TStream& stream, bool append, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress);

// Takes directory index out of the chain of the file at the stream's
// position (its data stays, unreferenced). True when the chain is sound
// afterwards (also when there was no such directory).
bool TIFFUnlinkDirectory(TStream& stream, int index, TProgressRec& progress);

// The load and save steps the front runs for TIFF (codec table), and the
// insert step (append mode) of its insert and replace operations.
void TIFFFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void TIFFFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// Whether TIFFWriteStream codes rows of this pixel format as they come for
// this record (colour rows, not JPEG-coded): then TIFFWriteRows takes them
// from a reader in order into a new file, and writes what TIFFFrameWrite
// writes.
// The TIFF image the record names as rows in order, a strip or a row of tiles
// decoded at a time, the record filled as the reader fills it; null, nothing
// failed, for an image read whole (turned, with alpha, old-style JPEG, one
// tile); null with progress.Fail when reading fails before the rows.
std::unique_ptr<TIERowSource> TIFFOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                           const TProgressRec& progress);
bool TIFFTakesRows(TIEPixelFormat format, const TIOParamsVals& params);
void TIFFWriteRows(TStream& stream, TIERowSource& source, TIOParamsVals& params, TProgressRec& progress);
void TIFFFrameInsert(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

}  // namespace pravik
