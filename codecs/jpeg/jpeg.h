// JPEG reader and writer over libjpeg (the 6.2 interface of libjpeg-turbo).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "image/pixel.h"

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;
class TIERowSource;

// A libjpeg error (its own message text). The reader catches its own; the
// writer lets it reach the caller after setting the abort flag.
class EIEJpegException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes the JPEG found within the first 150 bytes from the stream's
// position. tablesStream (or null) holds an abbreviated stream of tables read
// first (TIFF's JPEG tables). headerOnly fills the record only; rawYCbCr
// delivers YCbCr samples of a YCbCr file unconverted; loadMetadata fills
// IPTC_INFO and XMP_INFO from the markers; invertCMYK complements CMYK samples
// (files that store ink amounts); readICC loads INPUTICC; lines is the number
// of rows to decode (-1: all); nativePixelFormat keeps grey and CMYK images
// as ie8g and ieCMYK. Returns the number of rows decoded. Bad data:
// progress.Fail(reason); data cut short or damaged after rows were decoded:
// the rows are kept and progress.Warn says which are missing.
int ReadJPegStream(TStream& stream, TStream* tablesStream, TIEBitmap& bitmap, TIOParamsVals& params,
                   TProgressRec& progress, bool headerOnly, bool rawYCbCr, bool loadMetadata, bool invertCMYK,
                   bool dropICCMarkers, bool readICC, int lines, bool nativePixelFormat);

// Writes one complete JPEG file (SOI to EOI) of the whole bitmap with the
// record's settings and markers. Raises EIEJpegException on a libjpeg error.
void WriteJPegStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// WriteJPegStream over rows in order (ie24RGB or ie1g): the same file for
// the same picture. Raises EIEJpegException on a libjpeg error.
void WriteJPegRows(TStream& stream, TIERowSource& source, TIOParamsVals& params, TProgressRec& progress);

// Whether WriteJPegStream, as JPEGFrameWrite runs it, codes rows of this
// pixel format as they come: then JPEGWriteRows takes them from a reader in
// order (with the marker updates JPEGFrameWrite makes), or carries the
// source's coding over as JPEGFrameWrite does (the rows then never read),
// and writes the same file.
bool JPEGTakesRows(TIEPixelFormat format, const TIOParamsVals& params);
void JPEGWriteRows(TStream& stream, TIERowSource& source, TIOParamsVals& params, TProgressRec& progress);

// The JPEG file that carries the source's coded data over instead of coding
// the bitmap again (TIOParamsVals::SOURCE_CODING holding a JPEG whose
// picture, turned by its orientation, is width x height): the source's bytes as
// they are when the reader turned nothing and nothing was stripped, else its
// DCT coefficients turned losslessly (edge blocks that cannot turn are
// dropped) with the record's markers, as the writer would store them, and the
// source's colour profile. False when the source cannot be carried over: the
// caller codes the pixels.
bool JpegCarriedCoding(int width, int height, TIOParamsVals& params, std::vector<std::uint8_t>& file);

// Stream position of the first SOI followed by another marker (FF D8 FF)
// starting within the next 150 bytes, or -1. The position is restored.
std::int64_t JpegTryStream(TStream& stream);
// Content test for detection: JpegTryStream found a start.
bool IEJpegContentTest(TStream& stream);

// Loads the ICC profile carried in APP2 chunks before the frame header into
// INPUTICC. Reads from the stream's position and restores it.
void IEGetJpegICC(TStream& stream, TIOParamsVals& params);

// The picture of the JPEG file in stream as rows in order, with the record
// filled as JPEGFrameRead fills it; its reading reports to a copy of progress
// (the flags it points to are shared). Null when the picture needs the
// whole-picture reader (the EXIF thumbnail asked for, an orientation that
// turns it): nothing failed then. Null with progress.Fail on bad data.
std::unique_ptr<TIERowSource> JPEGOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                           const TProgressRec& progress);

// The JPEG in stream as rows of its samples as stored, for a container that
// names their colour itself (DICOM's photometric interpretation): three
// components of 8 bits in ie24RGB rows, in the order the data holds them, no
// colour transform whatever the markers say; no record filled. Null with
// nothing failed for any other JPEG (grey, CMYK, 12 bits); null with
// progress.Fail on bad data. Damage as JPEGOpenRows reports it.
std::unique_ptr<TIERowSource> JPEGOpenStoredRows(std::unique_ptr<TStream> stream, const TProgressRec& progress);

// The load and save steps the front runs for JPEG (codec table): the reader
// with metadata, and the marker updates (resolution block, IPTC, XMP)
// before the writer.
void JPEGFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void JPEGFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

}  // namespace pravik
