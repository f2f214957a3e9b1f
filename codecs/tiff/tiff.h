// TIFF reader: one image (directory) of a TIFF or BigTIFF file, strips or
// tiles, chunky or planar, uncompressed, PackBits, LZW, deflate, CCITT and
// JPEG data, into the system's pixel formats.
#pragma once

#include <memory>

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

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

// The load step the front runs for TIFF (codec table).
void TIFFFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);

}  // namespace pravik
