// Page data coders shared by the PostScript and PDF writers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/tiff/tiff_ccitt.h"

namespace pravik {

class TIEBitmap;
class TIERowSource;
class TMemoryStream;
class TIOParamsVals;
struct TProgressRec;

// The CCITT code (T6 or T4 two-dimensional) of ie1g rows fed as stored:
// their 1 (white) bits become the code's black runs, which the readers'
// BlackIs1 true turns back into 1.
class TIECCITTPageCoder {
 public:
  TIECCITTPageCoder(int width, TCCITTScheme scheme);
  ~TIECCITTPageCoder();
  TIECCITTPageCoder(const TIECCITTPageCoder&) = delete;
  TIECCITTPageCoder& operator=(const TIECCITTPageCoder&) = delete;
  void Row(const std::uint8_t* row);
  // The code, ended. No rows may follow.
  std::vector<std::uint8_t> Finish();

 private:
  std::unique_ptr<TMemoryStream> mem_;
  bool failed_ = false;  // a memory stream takes everything; kept for the coder's interface
  std::unique_ptr<TCCITTEncoder> coder_;
};

// The code of a whole ie1g image.
std::vector<std::uint8_t> IECCITTPageData(TIEBitmap& bitmap, TCCITTScheme scheme);

// The JPEG file of an ie24RGB image. A record asking for CMYK, YCCK or RGB
// files writes YCbCr instead (the page's colour space is declared from what
// was written, and inverted Adobe CMYK needs more than a colour space);
// grey stays grey. components receives 1 or 3. Raises EIEJpegException.
std::vector<std::uint8_t> IEJPEGPageData(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                                         int& components);
// The same file from ie24RGB rows in order.
std::vector<std::uint8_t> IEJPEGPageData(TIERowSource& rows, TIOParamsVals& params, TProgressRec& progress,
                                         int& components);

// A JPEG source file as a page's DCTDecode data: what the page declares and
// the bytes it carries.
struct TIEJPEGPage {
  int Width = 0, Height = 0;  // as stored, before any orientation
  int Components = 0;         // 1, 3 or 4
  // Four components behind Adobe's APP14 marker: the inks are stored inverted,
  // as Photoshop writes them, and the page declares the inverse decode.
  bool InvertedInks = false;
  // Three components coded as RGB (no YCbCr transform) with no marker that
  // says so: the page tells the decoder not to transform them.
  bool RGBCoded = false;
  // The file without the markers a page's decoder never looks at (APPn
  // other than Adobe's, COM) and without anything after its end marker.
  std::vector<std::uint8_t> Data;
  // The ICC_PROFILE chunks joined, when they make a profile for Components.
  std::vector<std::uint8_t> ICC;
};

// Parses a JPEG file for a page: false for what a page's decoder may not
// take (arithmetic, lossless, hierarchical or 12-bit coding, a height left to
// a DNL marker, a structure cut short or malformed).
bool IEJPEGPageOf(const std::uint8_t* data, std::size_t size, TIEJPEGPage& page);

// The record's source coding (SOURCE_CODING) as a page, when it is a JPEG file
// the parser takes whose picture, turned by the orientation its reader applied,
// has the bitmap's size. orientation receives that orientation (1..8).
bool IEJPEGSourcePage(const TIOParamsVals& params, const TIEBitmap& bitmap, TIEJPEGPage& page, int& orientation);

// The matrix [a b c d e f] that maps an image's unit square onto the box at
// (x, y), w by h (points, y up), the stored picture turned by EXIF orientation
// 1..8 so that it shows upright; other values count as 1.
std::array<double, 6> IEOrientedPlacement(int orientation, double x, double y, double w, double h);

}  // namespace pravik
