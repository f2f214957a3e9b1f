// PostScript Level 2 writer (one image per page, fitted at the top left of the
// paper, data run-length, CCITT or JPEG coded, then ASCII85 text), and the
// small coders the PDF writer shares with it.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/pixel.h"

namespace pravik {

class TStream;
class TIEBitmap;
class TIERowSource;
class TIOParamsVals;
struct TProgressRec;

// PostScript RunLengthDecode data for len bytes, appended to dest, ending with
// the end-of-data byte 128. Returns the number of bytes appended. dest grows as
// needed: the worst case is well above len + len / 128.
std::int64_t IEPSRunLengthEncode(const std::uint8_t* src, std::int64_t len, std::vector<std::uint8_t>& dest);

// One ASCII85 block appended to dest: line breaks after 75 characters, "~>"
// CR LF at the end (an empty block is the end marker alone). Returns the bytes
// appended; count grows by the digit characters only (no line breaks, no
// end marker).
std::int64_t IEASCII85EncodeBlock(const std::uint8_t* src, std::int64_t len, std::vector<std::uint8_t>& dest,
                                  std::int64_t& count);

// Scales old into max keeping the aspect ratio (small images are enlarged);
// sides of 0 come out 1. Leaves the outputs alone when an old side is 0.
void IEFitResample(int oldWidth, int oldHeight, int maxWidth, int maxHeight, int& newWidth, int& newHeight);

// An open document: where the "%%Pages:" slot is and where the next page goes
// (positions in the stream, which must be seekable and readable).
struct TIEPostScriptDoc {
  std::int64_t PagesPos = 0;
  std::int64_t NextPos = 0;
  // A write failed: the stream no longer holds a sound document.
  bool Broken = false;
};

// Writes the header at the stream's position. Null (with progress.Fail) when
// the stream did not take it.
std::unique_ptr<TIEPostScriptDoc> IEPostScriptCreate(TStream& stream, TIOParamsVals& params, TProgressRec& progress);
// Appends one page (ie1g or ie24RGB) and updates the page count. ioPS_AUTO
// carries a JPEG source's own data (SOURCE_CODING) over, codes ie1g in group
// 4 and the rest run-length; the CCITT methods take ie1g only. Failure
// (empty image, a CCITT method on colour, write error, user stop):
// progress's abort flag.
void IEPostScriptSave(TIEPostScriptDoc& doc, TStream& stream, TIEBitmap& bitmap, TProgressRec& progress,
                      TIOParamsVals& params);
// The same page from rows in order (read once), when PSTakesRows takes them.
void IEPostScriptSaveRows(TIEPostScriptDoc& doc, TStream& stream, TIERowSource& rows, TProgressRec& progress,
                          TIOParamsVals& params);
// Writes the trailer.
void IEPostScriptClose(TIEPostScriptDoc& doc, TStream& stream, TProgressRec& progress);
// Create, save, close: the codec table's writer.
void PSFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// Whether PSWriteRows writes rows of this pixel format for this record as
// PSFrameWrite writes the whole picture: colour and two-level rows, but not
// two-level run-length coding (its runs cross rows) nor a JPEG source's own
// data.
bool PSTakesRows(TIEPixelFormat format, const TIOParamsVals& params);
void PSWriteRows(TStream& stream, TIERowSource& rows, TIOParamsVals& params, TProgressRec& progress);

// The local date and time of a moment, broken down (both documents' dates).
std::tm IELocalTime(std::int64_t unixTime);

// Local date and time as "Wed Dec 09 13:20:05 2026", English names whatever
// the locale.
std::string IEPSDate(std::int64_t unixTime);

}  // namespace pravik
