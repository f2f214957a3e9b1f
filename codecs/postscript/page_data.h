// Page data coders shared by the PostScript and PDF writers.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/tiff/tiff_ccitt.h"

namespace pravik {

class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// The CCITT code (T6 or T4 two-dimensional) of an ie1g image, rows fed as
// stored: their 1 (white) bits become the code's black runs, which the
// readers' BlackIs1 true turns back into 1.
std::vector<std::uint8_t> IECCITTPageData(TIEBitmap& bitmap, TCCITTScheme scheme);

// The JPEG file of an ie24RGB image. A record asking for CMYK, YCCK or RGB
// files writes YCbCr instead (the page's colour space is declared from what
// was written, and inverted Adobe CMYK needs more than a colour space);
// grey stays grey. components receives 1 or 3. Raises EIEJpegException.
std::vector<std::uint8_t> IEJPEGPageData(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                                         int& components);

}  // namespace pravik
