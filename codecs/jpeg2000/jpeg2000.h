// JPEG 2000 reader and writer over OpenJPEG 2.5: JP2 files and bare code
// streams are read; JP2 files and code streams are written.
#pragma once

#include <memory>
#include <string>

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
class TIERowSource;
struct TProgressRec;

// What J2KWriteStream writes.
enum TJ2KFormat : int { j2kFormatJP2 = 0, j2kFormatCodeStream = 1 };

// The JP2 signature box (12 bytes) follows. Reads from the stream's position
// and moves back.
bool J2KTryStreamJP2(TStream& stream);
// A code stream starts here (FF 4F FF 51). Reads from the position and moves back.
bool J2KTryStreamJ2K(TStream& stream);

// Decodes the JP2 file or code stream at the stream's position into an ie24RGB
// bitmap (ie1g for a 1-bit grey image), with an alpha channel where a JP2
// channel definition names an opacity component (premultiplied colour is
// divided back out). headerOnly fills the record only.
// reduce > 0 asks for a smaller image: each step halves width and height
// (OpenJPEG decodes only the resolutions needed). Bad data:
// progress.Fail(reason); an image OpenJPEG could decode only in part is kept
// with progress.Warn.
void J2KReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool headerOnly,
                   TProgressRec& progress, int reduce = 0);

// A picture without opacity as rows in order, a row of tiles (or of one
// tile, an area of rows) decoded at a time, the record filled as
// J2KReadStream fills it; null for the pictures it reads in one pass (a
// reduced one, one no taller than a band, one whose JP2 header remaps
// components after decoding, one whose first band fails), with
// progress.Fail for a bad header.
std::unique_ptr<TIERowSource> J2KOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress);

// Encodes the bitmap (ie1g, ie24RGB or ie48RGB, with its alpha channel when
// that is not all opaque) as a JP2 file or a code stream and appends it at the
// stream's position. Nothing is written when encoding fails (progress.Fail
// with OpenJPEG's message) or the user stops.
void J2KWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TJ2KFormat format,
                    TProgressRec& progress);

// How the record's rate and progression reach the encoder.
struct TJ2KEncoderSettings {
  std::string OptionText;  // the record's view: "rate=0.8 prg=lrcp"
  bool Lossless = true;    // reversible 5/3 wavelet, no rate target
  double Ratio = 0;        // OpenJPEG's compression ratio (raw size / coded size); 0 when lossless
  bool ResolutionFirst = false;  // RLCP, else LRCP
};
TJ2KEncoderSettings J2KEncoderSettingsFor(const TIOParamsVals& params);

// The load and save steps the front runs (codec table slots).
void J2KFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void JP2FrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
void J2KFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

}  // namespace pravik
