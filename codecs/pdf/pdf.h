// PDF 1.4 writer: one fitted image per page, written page by page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image/pixel.h"

namespace pravik {

class TStream;
class TIEBitmap;
class TIERowSource;
class TIOParamsVals;
struct TProgressRec;

// A PDF value; dictionaries keep their insertion order.
struct TPDFValue {
  enum TKind : std::uint8_t { Ref, Number, Bool, String, Name, Array, Dict };
  TKind Kind = Dict;
  double Num = 0;       // Ref: object number; Number; Bool: 0 or 1
  std::string Text;     // String, Name
  std::vector<TPDFValue> Items;                            // Array
  std::vector<std::pair<std::string, TPDFValue>> Entries;  // Dict

  static TPDFValue MakeRef(int object) { return {Ref, double(object), {}, {}, {}}; }
  static TPDFValue MakeNum(double v) { return {Number, v, {}, {}, {}}; }
  static TPDFValue MakeBool(bool v) { return {Bool, v ? 1.0 : 0.0, {}, {}, {}}; }
  static TPDFValue MakeString(std::string s) { return {String, 0, std::move(s), {}, {}}; }
  static TPDFValue MakeName(std::string s) { return {Name, 0, std::move(s), {}, {}}; }
  static TPDFValue MakeArray(std::vector<TPDFValue> items = {}) { return {Array, 0, {}, std::move(items), {}}; }
  static TPDFValue MakeDict() { return {}; }

  TPDFValue& Add(std::string key, TPDFValue v) {
    Entries.emplace_back(std::move(key), std::move(v));
    return Entries.back().second;
  }
  // Appends the value's text.
  void WriteTo(std::string& out) const;
};

// An open document. Pages stream out: a page's image (with its soft mask
// and colour profile) and content stream are written when it is added; the
// small objects (catalog 1, shared resources 2, the page dictionaries, page
// tree and info) wait for the close, which writes them and the
// cross-reference table. Object numbers are given out in writing order: a
// page of one image takes three (image, content stream, page).
struct TIEPDFDoc {
  std::int64_t Start = 0;             // where the document starts in the stream
  std::int64_t Written = 0;           // bytes written from there
  std::vector<std::int64_t> Offsets;  // object n at index n - 1; -1 until written
  TPDFValue Resources;
  std::vector<TPDFValue> Pages;  // page dictionaries, written at close
  std::vector<int> PageObjects;  // their object numbers
  // The last profile written and its object: pages from one camera share it.
  std::vector<std::uint8_t> ICC;
  int ICCObject = 0;
  // A write failed: the stream no longer holds a sound document.
  bool Broken = false;
};

// Writes the header at the stream's position. Null (with progress.Fail) when
// the stream did not take it.
std::unique_ptr<TIEPDFDoc> IEPDFCreate(TStream& stream, TIOParamsVals& params, TProgressRec& progress);
// Writes one page's image and content stream, coded as PDF_COMPRESSION
// asks: ioPDF_AUTO takes a JPEG source's own data (SOURCE_CODING), group 4
// for ie1g, an indexed colour space for palettes, Flate for the rest, and
// keeps an alpha channel as a soft mask. The CCITT methods take ie1g only.
// Failure: progress's abort flag (Broken when the stream no longer holds a
// sound document).
void IEPDFSave(TIEPDFDoc& doc, TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
// The same page from rows in order (read once), when IEPDFPageTakesRows
// (pdf_image.h) takes them: no alpha comes with rows.
void IEPDFSaveRows(TIEPDFDoc& doc, TStream& stream, TIERowSource& rows, TIOParamsVals& params,
                   TProgressRec& progress);
// Writes the remaining objects, the cross-reference table and the trailer.
// A short write fails the save.
void IEPDFClose(TIEPDFDoc& doc, TStream& stream, TIOParamsVals& params, TProgressRec& progress);
// Create, save, close: the codec table's writer.
void PDFFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// Whether PDFWriteRows writes rows of this pixel format for this record as
// PDFFrameWrite writes the whole picture: every coding but two-level
// run-length (its runs cross rows) and a JPEG source's own data. Automatic
// coding of RGB rows codes them as the survey of the rows so far would
// choose (grey, indexed, RGB), which is the whole picture's choice at the
// end; a coding taking over starts from the rows so far, inflated.
bool PDFTakesRows(TIEPixelFormat format, const TIOParamsVals& params);
void PDFWriteRows(TStream& stream, TIERowSource& rows, TIOParamsVals& params, TProgressRec& progress);

// "D:YYYYMMDDHHMMSS" in local time.
std::string IEPDFDate(std::int64_t unixTime);

}  // namespace pravik
