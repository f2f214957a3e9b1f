// PDF 1.4 writer: one fitted image per page. The document is built in memory
// as numbered objects (catalog 1, shared resources 2, then image, content
// stream and page for each page) and written out when it is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pravik {

class TStream;
class TIEBitmap;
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

// An indirect object: a value, and for streams the bytes (the dictionary's
// Length is set from them when written).
struct TPDFObject {
  TPDFValue Value;
  bool IsStream = false;
  std::vector<std::uint8_t> Data;
};

struct TIEPDFDoc {
  std::vector<TPDFObject> Objects;  // object n at index n - 1
  std::vector<int> Pages, Images;   // object numbers
};

std::unique_ptr<TIEPDFDoc> IEPDFCreate(TIOParamsVals& params);
// Adds one page (ie1g or ie24RGB); writes nothing. Failure: progress's abort flag.
void IEPDFSave(TIEPDFDoc& doc, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
// Writes the whole document at the stream's position (offsets count from
// there). A short write fails the save.
void IEPDFClose(TIEPDFDoc& doc, TStream& stream, TIOParamsVals& params, TProgressRec& progress);
// Create, save, close: the codec table's writer.
void PDFFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// "D:YYYYMMDDHHMMSS" in local time.
std::string IEPDFDate(std::int64_t unixTime);

}  // namespace pravik
