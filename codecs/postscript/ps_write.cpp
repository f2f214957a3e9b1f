// PostScript writer: DSC header, one fitted page per image, trailer. Each
// page's data is coded in memory first, because its ASCII85 character count
// goes in the "%%BeginData:" line ahead of it.
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "codecs/postscript/page_data.h"
#include "codecs/postscript/ps.h"
#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/base/kit.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

using u8 = std::uint8_t;
using i64 = std::int64_t;

namespace {

constexpr int kPagesSlot = 15;  // "%%Pages: " and the count padded to 6

// Checked text output: the first short write marks the document failed.
struct TPSOut {
  TStream& stream;
  bool failed = false;
  void Raw(const void* data, i64 count) {
    if (failed || count <= 0) return;
    try {
      failed = stream.Write(data, count) != count;
    } catch (...) {
      failed = true;
    }
  }
  void Ln(std::string_view text) {
    Raw(text.data(), static_cast<i64>(text.size()));
    Raw("\r\n", 2);
  }
  void Seek(i64 pos) {
    if (!failed) failed = stream.Seek(pos, soBeginning) != pos;
  }
};

std::string PagesLine(i64 count) {
  std::string n = std::to_string(count);
  if (n.size() < 6) n.append(6 - n.size(), ' ');
  return "%%Pages: " + n;
}

bool WriteFailed(TPSOut& out, TProgressRec& progress) {
  if (out.failed) progress.Fail("could not write the PostScript document");
  return out.failed;
}

// The page count the header holds now (1 when the slot is not a number).
i64 ReadPageCount(TStream& stream, i64 pagesPos) {
  char buf[kPagesSlot] = {};
  if (stream.Seek(pagesPos, soBeginning) != pagesPos || stream.Read(buf, kPagesSlot) != kPagesSlot) return 1;
  std::string digits(buf + 9, 5);
  digits.erase(0, digits.find_first_not_of(' '));
  digits.erase(digits.find_last_not_of(' ') + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 1;
  return std::stoll(digits);
}

// ---- page data ----------------------------------------------------------------------------------

struct TPageData {
  // Where the image goes and how it maps; empty: the picture fitted at the
  // top left, rows top down, by the lines the save writes itself.
  std::vector<std::string> Placement;
  std::vector<std::string> SourceLines;
  std::string Operator;  // empty: image for two-level pages, colorimage else
  std::vector<u8> Text;  // ASCII85 blocks
  // More blocks after Text, in pieces of about kTextPiece: one block of text
  // grown to the page's size would hold much of it twice while it grows.
  std::vector<std::vector<u8>> Pieces;
  i64 Digits = 0;        // the %%BeginData count
};

// Colour rows plane by plane, each plane row a run-length stream of its own,
// matching the three procedures that open a fresh filter for every string.
constexpr std::size_t kTextPiece = std::size_t(4) << 20;

class TColourRLE {
 public:
  TColourRLE(int w, TPageData& page) : w_(w), page_(page), plane_(static_cast<std::size_t>(w)) {
    const std::string ws = std::to_string(w);
    page.SourceLines = {"/rstr " + ws + " string def", "/gstr " + ws + " string def", "/bstr " + ws + " string def"};
    for (const char* s : {"rstr", "gstr", "bstr"})
      page.SourceLines.push_back(std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + s +
                                 " readstring pop}");
    page.SourceLines.push_back("true 3");
  }
  void Row(const u8* row) {
    for (int c = 2; c >= 0; --c) {  // stored blue, green, red
      for (int x = 0; x < w_; ++x) plane_[static_cast<std::size_t>(x)] = row[x * 3 + c];
      rle_.clear();
      IEPSRunLengthEncode(plane_.data(), w_, rle_);
      if (page_.Pieces.empty() || page_.Pieces.back().size() >= kTextPiece) {
        page_.Pieces.emplace_back();
        page_.Pieces.back().reserve(kTextPiece + (std::size_t(64) << 10));
      }
      IEASCII85EncodeBlock(rle_.data(), static_cast<i64>(rle_.size()), page_.Pieces.back(), page_.Digits);
    }
  }

 private:
  int w_;
  TPageData& page_;
  std::vector<u8> plane_, rle_;
};

bool ColourRLE(TIEBitmap& bmp, TProgressRec& progress, TPageData& page) {
  const int h = bmp.GetHeight();
  TColourRLE coder(bmp.GetWidth(), page);
  progress.PerCentFactor = 100.0 / h;
  for (int y = 0; y < h; ++y) {
    coder.Row(bmp.GetScanLine(y));
    progress.ReportDone(y);
    if (progress.Aborted()) return false;
  }
  return true;
}

bool TwoLevelRLE(TIEBitmap& bmp, TProgressRec& progress, TPageData& page) {
  const int h = bmp.GetHeight();
  const i64 rowBytes = (i64(bmp.GetWidth()) + 7) / 8;
  page.SourceLines = {"currentfile /ASCII85Decode filter /RunLengthDecode filter"};
  std::vector<u8> rows;
  rows.reserve(static_cast<std::size_t>(rowBytes * h));
  progress.PerCentFactor = 100.0 / h;
  for (int y = 0; y < h; ++y) {
    const u8* row = bmp.GetScanLine(y);
    rows.insert(rows.end(), row, row + rowBytes);
    progress.ReportDone(y);
    if (progress.Aborted()) return false;
  }
  std::vector<u8> rle;
  IEPSRunLengthEncode(rows.data(), static_cast<i64>(rows.size()), rle);
  IEASCII85EncodeBlock(rle.data(), static_cast<i64>(rle.size()), page.Text, page.Digits);
  return true;
}

std::string CCITTSource(bool g4, int w, int h) {
  return std::string("currentfile /ASCII85Decode filter << /K ") + (g4 ? "-1" : "1") + " /BlackIs1 true /Columns " +
         std::to_string(w) + " /Rows " + std::to_string(h) +
         " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter";
}

void TwoLevelCCITT(TIEBitmap& bmp, bool g4, TPageData& page) {
  page.SourceLines = {CCITTSource(g4, bmp.GetWidth(), bmp.GetHeight())};
  const std::vector<u8> code = IECCITTPageData(bmp, g4 ? TCCITTScheme::T6 : TCCITTScheme::T4_2D);
  IEASCII85EncodeBlock(code.data(), static_cast<i64>(code.size()), page.Text, page.Digits);
}

// The JPEG method, from the whole picture or from rows.
template <typename Picture>
bool ColourJPEG(Picture& picture, TIOParamsVals& params, TProgressRec& progress, TPageData& page) {
  int components = 3;
  const std::vector<u8> jpeg = IEJPEGPageData(picture, params, progress, components);
  if (progress.Aborted()) return false;
  page.SourceLines = {"currentfile /ASCII85Decode filter << >> /DCTDecode filter",
                      "false " + std::to_string(components)};
  IEASCII85EncodeBlock(jpeg.data(), static_cast<i64>(jpeg.size()), page.Text, page.Digits);
  return true;
}

std::string Integer(double v) { return std::to_string(std::llround(v)); }

// A JPEG source's own data behind DCTDecode, the stored picture turned
// upright by the placement; the image dictionary carries the decode
// Adobe's inverted inks need.
void SourceJPEG(TIEJPEGPage& jpeg, int orientation, int fw, int fh, int paperHeight, TPageData& page) {
  static const char* const kSpace[] = {nullptr, "/DeviceGray", nullptr, "/DeviceRGB", "/DeviceCMYK"};
  const int n = jpeg.Components;
  std::string matrix = "[";
  for (double v : IEOrientedPlacement(orientation, 0, paperHeight - fh, fw, fh)) matrix += Integer(v) + " ";
  matrix.back() = ']';
  page.Placement = {matrix + " concat", std::string(kSpace[n]) + " setcolorspace"};
  std::string decode;
  for (int c = 0; c < n; ++c) decode += jpeg.InvertedInks ? " 1 0" : " 0 1";
  const std::string w = std::to_string(jpeg.Width), h = std::to_string(jpeg.Height);
  page.SourceLines = {"<< /ImageType 1 /Width " + w + " /Height " + h + " /BitsPerComponent 8 /Decode [" +
                          decode.substr(1) + "] /ImageMatrix [" + w + " 0 0 -" + h + " 0 " + h + "]",
                      std::string("/DataSource currentfile /ASCII85Decode filter << ") +
                          (jpeg.RGBCoded ? "/ColorTransform 0 " : "") + ">> /DCTDecode filter >>"};
  page.Operator = "image";
  IEASCII85EncodeBlock(jpeg.Data.data(), static_cast<i64>(jpeg.Data.size()), page.Text, page.Digits);
}

// The page's lines and data after the ones before it, and the header's
// page count.
void WritePage(TIEPostScriptDoc& doc, TStream& stream, const TPageData& page, int w, int h, bool twoLevel, int fw,
               int fh, const TIOParamsVals& params, TProgressRec& progress) {
  const i64 k = ReadPageCount(stream, doc.PagesPos) + 1;
  TPSOut out{stream};
  out.Seek(doc.PagesPos);
  const std::string slot = PagesLine(k);
  out.Raw(slot.data(), static_cast<i64>(slot.size()));
  out.Seek(doc.NextPos);
  out.Ln("%%Page: " + std::to_string(k) + " " + std::to_string(k));
  if (page.Placement.empty()) {
    out.Ln("0 " + std::to_string(params.PS_PAPERHEIGHT) + " translate");
    out.Ln(std::to_string(fw) + " -" + std::to_string(fh) + " scale");
    out.Ln(std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(params.BITSPERSAMPLE));
    out.Ln("[ " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 ]");
  }
  for (const std::string& line : page.Placement) out.Ln(line);
  for (const std::string& line : page.SourceLines) out.Ln(line);
  out.Ln("%%BeginData:      " + std::to_string(page.Digits) + " ASCII Bytes");
  out.Ln(!page.Operator.empty() ? page.Operator : twoLevel ? "image" : "colorimage");
  out.Raw(page.Text.data(), static_cast<i64>(page.Text.size()));
  for (const std::vector<u8>& piece : page.Pieces) out.Raw(piece.data(), static_cast<i64>(piece.size()));
  out.Ln("%%EndData");
  out.Ln("showpage");
  if (WriteFailed(out, progress)) {
    doc.Broken = true;
    return;
  }
  doc.NextPos = stream.GetPosition();
}

// The page from rows in order: colour run-length coded a row at a time,
// two-level rows through CCITT, the JPEG method through the row encoder.
bool PageFromRows(TIERowSource& source, TIOParamsVals& params, TProgressRec& progress, TPageData& page) {
  const TIOPSCompression method = params.PS_COMPRESSION;
  const int w = source.Width(), h = source.Height();
  if (source.PixelFormat() != ie1g && method == ioPS_JPEG) return ColourJPEG(source, params, progress, page);
  std::vector<u8> row(source.RowBytes());
  TIERowProgress done(progress, h);
  auto pass = [&](auto take) {
    for (int y = 0; y < h; ++y) {
      if (!source.ReadRow(row.data())) return false;
      take(row.data());
      if (!done.Done(y + 1)) return false;
    }
    return true;
  };
  if (source.PixelFormat() != ie1g) {
    TColourRLE coder(w, page);
    return pass([&](const u8* r) { coder.Row(r); });
  }
  // PSTakesRows leaves two-level run-length coding whole: its runs cross rows.
  const bool g4 = method != ioPS_G3FAX2D;
  page.SourceLines = {CCITTSource(g4, w, h)};
  TIECCITTPageCoder coder(w, g4 ? TCCITTScheme::T6 : TCCITTScheme::T4_2D);
  if (!pass([&](const u8* r) { coder.Row(r); })) return false;
  const std::vector<u8> code = coder.Finish();
  IEASCII85EncodeBlock(code.data(), static_cast<i64>(code.size()), page.Text, page.Digits);
  return true;
}

}  // namespace

std::unique_ptr<TIEPostScriptDoc> IEPostScriptCreate(TStream& stream, TIOParamsVals& params, TProgressRec& progress) {
  auto doc = std::make_unique<TIEPostScriptDoc>();
  TPSOut out{stream};
  out.Ln("%!PS-Adobe-3.0");
  out.Ln("%%Creator: Pravik Image Converter");
  out.Ln("%%Title: " + params.PS_TITLE);
  out.Ln("%%CreationDate: " + IEPSDate(static_cast<i64>(std::time(nullptr))));
  out.Ln("%%DocumentData: Clean7Bit");
  out.Ln("%%LanguageLevel: 2");
  doc->PagesPos = stream.GetPosition();
  out.Ln(PagesLine(0));
  out.Ln("%%BoundingBox: 0 0 " + std::to_string(params.PS_PAPERWIDTH - 1) + " " +
         std::to_string(params.PS_PAPERHEIGHT - 1));
  for (const char* line : {"%%EndComments", "%%BeginProlog", "10 dict begin", "%%EndProlog"}) out.Ln(line);
  doc->NextPos = stream.GetPosition();
  if (WriteFailed(out, progress) || doc->PagesPos < 0 || doc->NextPos < 0) return nullptr;
  return doc;
}

void IEPostScriptSave(TIEPostScriptDoc& doc, TStream& stream, TIEBitmap& bitmap, TProgressRec& progress,
                      TIOParamsVals& params) {
  if (bitmap.IsEmpty()) return progress.Fail("there is no image to save");
  const bool twoLevel = bitmap.GetPixelFormat() == ie1g;
  if (!twoLevel && bitmap.GetPixelFormat() != ie24RGB) return progress.Fail("unsupported pixel format");
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  params.BITSPERSAMPLE = twoLevel ? 1 : 8;
  params.SAMPLESPERPIXEL = twoLevel ? 1 : 3;

  const TIOPSCompression method = params.PS_COMPRESSION;
  int fw = 0, fh = 0;
  IEFitResample(w, h, params.PS_PAPERWIDTH, params.PS_PAPERHEIGHT, fw, fh);

  TPageData page;
  bool done = true;
  TIEJPEGPage jpeg;
  int orientation = 1;
  if (method == ioPS_AUTO && IEJPEGSourcePage(params, bitmap, jpeg, orientation)) {
    SourceJPEG(jpeg, orientation, fw, fh, params.PS_PAPERHEIGHT, page);
  } else if (!twoLevel) {
    done = method == ioPS_JPEG ? ColourJPEG(bitmap, params, progress, page) : ColourRLE(bitmap, progress, page);
  } else if (method == ioPS_RLE) {
    done = TwoLevelRLE(bitmap, progress, page);
  } else {
    // JPEG does not code two-level pages: they take group 4 like auto.
    TwoLevelCCITT(bitmap, method != ioPS_G3FAX2D, page);
  }
  if (!done || progress.Aborted()) return;

  WritePage(doc, stream, page, w, h, twoLevel, fw, fh, params, progress);
}

bool PSTakesRows(TIEPixelFormat format, const TIOParamsVals& params) {
  const TIOPSCompression method = params.PS_COMPRESSION;
  // A JPEG source's own data is carried over whole, never decoded.
  if (method == ioPS_AUTO && params.SOURCE_CODING && params.SOURCE_CODING->FileType == ioJPEG) return false;
  return format == ie24RGB || (format == ie1g && method != ioPS_RLE);
}

void IEPostScriptSaveRows(TIEPostScriptDoc& doc, TStream& stream, TIERowSource& rows, TProgressRec& progress,
                          TIOParamsVals& params) {
  if (!PSTakesRows(rows.PixelFormat(), params))
    return progress.Fail("PostScript rows in a form this writer cannot take");
  const int w = rows.Width(), h = rows.Height();
  if (w < 1 || h < 1) return progress.Fail("there is no image to save");
  const bool twoLevel = rows.PixelFormat() == ie1g;
  params.BITSPERSAMPLE = twoLevel ? 1 : 8;
  params.SAMPLESPERPIXEL = twoLevel ? 1 : 3;
  int fw = 0, fh = 0;
  IEFitResample(w, h, params.PS_PAPERWIDTH, params.PS_PAPERHEIGHT, fw, fh);
  TPageData page;
  if (!PageFromRows(rows, params, progress, page) || progress.Aborted()) return;
  WritePage(doc, stream, page, w, h, twoLevel, fw, fh, params, progress);
}

void PSWriteRows(TStream& stream, TIERowSource& rows, TIOParamsVals& params, TProgressRec& progress) {
  if (!PSTakesRows(rows.PixelFormat(), params))
    return progress.Fail("PostScript rows in a form this writer cannot take");
  if (rows.Width() < 1 || rows.Height() < 1) return progress.Fail("there is no image to save");
  std::unique_ptr<TIEPostScriptDoc> doc = IEPostScriptCreate(stream, params, progress);
  if (!doc) return;
  IEPostScriptSaveRows(*doc, stream, rows, progress, params);
  if (progress.Aborted()) return;
  IEPostScriptClose(*doc, stream, progress);
}

void IEPostScriptClose(TIEPostScriptDoc& doc, TStream& stream, TProgressRec& progress) {
  TPSOut out{stream};
  out.Seek(doc.NextPos);
  for (const char* line : {"%%Trailer", "end", "%%EOF"}) out.Ln(line);
  if (WriteFailed(out, progress)) doc.Broken = true;
}

void PSFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  // Refused before the header: an empty image must not leave a document.
  if (bitmap.IsEmpty()) return progress.Fail("there is no image to save");
  std::unique_ptr<TIEPostScriptDoc> doc = IEPostScriptCreate(stream, params, progress);
  if (!doc) return;
  IEPostScriptSave(*doc, stream, bitmap, progress, params);
  if (progress.Aborted()) return;
  IEPostScriptClose(*doc, stream, progress);
}

}  // namespace pravik
