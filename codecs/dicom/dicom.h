// DICOM over GDCM: every transfer syntax GDCM decodes (JPEG 2000 through our
// OpenJPEG), the first frame shown as a viewer shows it: rescaled, through
// the file's first VOI window (or the frame's range), MONOCHROME1 inverted,
// palette colour through its table (plain or segmented), YBR as RGB. Some
// frames never pass through GDCM's buffers: one frame of JPEG baseline in
// YBR (our JPEG reader decodes it), native frames of grey or of 8-bit RGB or
// YBR_FULL (their bytes are read where they lie), one frame of RLE in grey
// or 8-bit colour, of lossless JPEG in grey and of JPEG 2000 in 8-bit RGB
// (decoded here, or by our JPEG 2000 reader; GDCM decodes such a frame
// when it is damaged, as it always did).
#pragma once

#include <memory>

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;
class TIERowSource;

// Content test: "DICM" after the 128-byte preamble, or a data set that starts
// right away with a group 0002 or 0008 element (files without the preamble,
// as readers tolerate). The position is kept.
bool IEDICOMTryStream(TStream& stream);

// The load step the front runs (codec table).
void DICOMFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);

// The picture as rows in order, with the record filled as DICOMFrameRead
// fills it, where the load decodes it itself a row at a time (one frame of
// JPEG baseline in YBR colour, a native frame of grey or of 8-bit RGB or
// YBR_FULL, one sound frame of RLE in grey or 8-bit colour); null for every
// other file (nothing failed then), null with progress.Fail on bad data.
std::unique_ptr<TIERowSource> DICOMOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params, const TProgressRec& progress);

}  // namespace pravik
