// Camera raw files over LibRaw: developed with the camera's white balance into
// 8-bit sRGB, turned as the camera held it, camera data to the record.
#pragma once

#include <memory>

namespace pravik {

class TStream;
class TIEBitmap;
class TIERowSource;
class TIOParamsVals;
struct TProgressRec;

// Content test: a file LibRaw identifies as a camera's raw file. The position
// is kept.
bool IERAWTryStream(TStream& stream);

// The load step the front runs (codec table). RAW_HALFSIZE develops at half
// size (a quarter of the work), as a small target needs no more.
void RAWFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);

// The developed picture's rows, made from LibRaw's picture as they are asked
// for (LibRaw develops the whole picture first); null where the load must do
// it (raw data unreadable, a picture LibRaw finishes itself) or with
// progress.Fail on a bad file.
std::unique_ptr<TIERowSource> RAWOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress);

}  // namespace pravik
