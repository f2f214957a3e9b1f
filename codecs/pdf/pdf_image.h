// One page's picture coded as PDF image objects (private to the PDF writer).
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/pdf/pdf.h"
#include "image/pixel.h"

namespace pravik {

class TIERowSource;

struct TPDFPageImage {
  TPDFValue Dict;  // the image XObject; Length follows the data when written
  std::vector<std::uint8_t> Data;
  // Flate data as the pieces it was compressed in, after Data: one block
  // grown to the page's size would hold much of it twice while it grows.
  std::vector<std::vector<std::uint8_t>> Pieces;
  // The alpha channel as a soft mask, when the bitmap has one that is not
  // all opaque; the writer links it in as /SMask.
  bool Masked = false;
  TPDFValue MaskDict;
  std::vector<std::vector<std::uint8_t>> MaskPieces;  // Flate
  // A profile for the image's colours and its stream's dictionary: the
  // writer replaces the device colour space with an ICCBased one over it.
  std::vector<std::uint8_t> ICC;
  TPDFValue ICCDict;
  // The EXIF orientation the page turns the stored picture by (a JPEG source
  // carried over as stored).
  int Orientation = 1;
};

// Codes the bitmap as params.PDF_COMPRESSION asks (ioPDF_AUTO: each picture
// as suits it). false when the save fails (progress says why).
bool IEPDFPageImage(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, TPDFPageImage& page);

// Whether IEPDFPageImageRows codes rows of this pixel format for the record
// as IEPDFPageImage codes the whole picture (no alpha comes with rows).
bool IEPDFPageTakesRows(TIEPixelFormat format, const TIOParamsVals& params);
// The same page image from the rows in order, read once.
bool IEPDFPageImageRows(TIERowSource& source, TIOParamsVals& params, TProgressRec& progress, TPDFPageImage& page);

}  // namespace pravik
