// PDF writer: the header at once, each page's image and content stream as
// the page comes, the small objects, cross-reference table and trailer at the
// close. Only one page's data is held at a time.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "codecs/pdf/pdf.h"
#include "codecs/pdf/pdf_image.h"
#include "codecs/postscript/page_data.h"
#include "codecs/postscript/ps.h"
#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

using u8 = std::uint8_t;
using i64 = std::int64_t;
using V = TPDFValue;

namespace {

// Plain decimal, "." whatever the locale, integral values without a fraction.
void NumberText(double v, std::string& out) {
  char buf[40];
  std::to_chars_result r{};
  // Whole numbers below 9e15 in magnitude, where a double still holds every integer exactly, go
  // out as a long long, so 612.0 is written "612". Anything else, such as 0.75, takes the general
  // form with at most 15 significant digits, giving "0.75".
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e15)
    r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
  else
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  // The 40-byte buffer fits either form, so r.ptr marks where the text ends.
  out.append(buf, r.ptr);
}

// Writes a PDF name. Bytes outside printable ASCII, and '#' itself, become '#' and two hex digits:
// a space becomes "#20", so "A B" is written "/A#20B".
void NameText(const std::string& name, std::string& out) {
  out += '/';
  for (unsigned char c : name) {
    if (c >= '!' && c <= '~' && c != '#') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      // Four bytes hold the three characters of "#XX" plus the terminator.
      std::snprintf(hex, sizeof hex, "#%02X", c);
      out += hex;
    }
  }
}

// Writes a literal string. Parentheses and backslashes get a backslash, and the five control
// characters get their escapes, so "a(b" is written "(a\(b)". Every other byte, non-ASCII
// included, goes out as it is.
void StringText(const std::string& s, std::string& out) {
  out += '(';
  for (char c : s) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '(': case ')': case '\\': out += '\\'; out += c; break;
      default: out += c;
    }
  }
  out += ')';
}

}  // namespace

// A Ref is always written with generation 0, as "n 0 R". Array items are each followed by a space,
// as in "[0 0 612 792 ]". A dictionary puts one key and value per line.
void TPDFValue::WriteTo(std::string& out) const {
  switch (Kind) {
    case Ref: NumberText(Num, out); out += " 0 R"; break;
    case Number: NumberText(Num, out); break;
    // Any nonzero Num counts as true.
    case Bool: out += Num != 0 ? "true" : "false"; break;
    case String: StringText(Text, out); break;
    case Name: NameText(Text, out); break;
    case Array:
      out += '[';
      for (const TPDFValue& v : Items) {
        v.WriteTo(out);
        out += ' ';
      }
      out += ']';
      break;
    case Dict:
      out += "<< ";
      for (const auto& [key, v] : Entries) {
        NameText(key, out);
        out += ' ';
        v.WriteTo(out);
        out += '\n';
      }
      out += ">>";
      break;
  }
}

// Builds the PDF date form D:YYYYMMDDHHmmSS in local time, with no zone offset. tm counts years
// from 1900 and months from 0, hence the additions.
std::string IEPDFDate(i64 unixTime) {
  const std::tm tm = IELocalTime(unixTime);
  char buf[80];
  std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {

V StreamDict() {
  V d = V::MakeDict();
  // A placeholder: Object overwrites it with the stream's real byte count.
  d.Add("Length", V::MakeNum(0));
  return d;
}

// Checked output that counts the document's bytes: offsets are relative to
// where the document starts.
struct TPDFOut {
  // Written counts only bytes the stream accepted, and the cross-reference offsets come from it.
  // Once Broken is set by a short write or an exception, every later write is skipped, so one
  // failure lasts for the whole document.
  TStream& stream;
  TIEPDFDoc& doc;
  void Raw(const void* data, i64 count) {
    if (doc.Broken || count <= 0) return;
    try {
      const i64 n = stream.Write(data, count);
      doc.Written += n;
      doc.Broken = n != count;
    } catch (...) {
      doc.Broken = true;
    }
  }
  void Text(std::string_view s) { Raw(s.data(), static_cast<i64>(s.size())); }

  // The next object number.
  int Reserve() {
    // Object numbers are 1-based and the offset stays -1 until Object records it. Offsets starts
    // with two slots for the catalog and resources, so the first Reserve returns 3.
    doc.Offsets.push_back(-1);
    return static_cast<int>(doc.Offsets.size());
  }

  // Object number n; a stream's Length comes from its data, data then
  // pieces.
  void Object(int n, V value, const std::vector<u8>* data = nullptr,
              const std::vector<std::vector<u8>>* pieces = nullptr) {
    // Grows the table when n was never reserved. The offset is taken before the "n 0 obj" line is
    // written, which is where the cross-reference entry must point.
    if (doc.Offsets.size() < static_cast<std::size_t>(n)) doc.Offsets.resize(static_cast<std::size_t>(n), -1);
    doc.Offsets[static_cast<std::size_t>(n - 1)] = doc.Written;
    std::string text = std::to_string(n) + " 0 obj\n";
    const bool stream = data != nullptr || pieces != nullptr;
    std::size_t length = data != nullptr ? data->size() : 0;
    if (pieces != nullptr)
      for (const std::vector<u8>& piece : *pieces) length += piece.size();
    // Only an existing Length entry is replaced, so a stream dictionary needs one. StreamDict
    // supplies it. The newline before endstream is not counted.
    if (stream)
      for (auto& [key, v] : value.Entries)
        if (key == "Length") v = V::MakeNum(static_cast<double>(length));
    value.WriteTo(text);
    if (stream) text += "\nstream\n";
    Text(text);
    if (stream) {
      if (data != nullptr) Raw(data->data(), static_cast<i64>(data->size()));
      if (pieces != nullptr)
        for (const std::vector<u8>& piece : *pieces) Raw(piece.data(), static_cast<i64>(piece.size()));
      Text("\nendstream");
    }
    Text("\nendobj\n");
  }
};

}  // namespace

std::unique_ptr<TIEPDFDoc> IEPDFCreate(TStream& stream, TIOParamsVals&, TProgressRec& progress) {
  auto doc = std::make_unique<TIEPDFDoc>();
  // Start marks where the document begins, and Written counts from there.
  doc->Start = stream.GetPosition();
  doc->Resources = V::MakeDict();
  doc->Resources.Add("ProcSet", V::MakeArray({V::MakeName("PDF"), V::MakeName("ImageB")}));
  // The XObject dictionary must stay the second entry: WritePage reaches it as
  // Resources.Entries[1] to add each page's image.
  doc->Resources.Add("XObject", V::MakeDict());
  doc->Offsets.assign(2, -1);  // catalog and resources come at the close
  TPDFOut out{stream, *doc};
  // The version line, then a comment of four bytes above 127 so that readers treat the file as
  // binary.
  out.Text("%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
  if (doc->Broken) {
    progress.Fail("could not write the PDF document");
    return nullptr;
  }
  return doc;
}

namespace {

// The content stream that draws image lmN filling its box at the top left of
// the paper, turned upright when the stored picture is not.
std::string PageContent(int n, int orientation, int boxWidth, int boxHeight, int paperHeight) {
  // PDF's y axis points up, so the box's bottom edge lies at paperHeight - boxHeight. On 792-point
  // paper, a 500-point box starts at y = 292. The content saves the graphics state (q), applies
  // the placement matrix (cm), draws /lmN and restores the state (Q).
  const std::array<double, 6> m =
      IEOrientedPlacement(orientation, 0, double(paperHeight) - boxHeight, boxWidth, boxHeight);
  std::string content = "q\n";
  for (double v : m) {
    V::MakeNum(v).WriteTo(content);
    content += ' ';
  }
  content += "cm\n/lm" + std::to_string(n) + " Do\nQ";
  return content;
}

}  // namespace

namespace {

// Writes a page's image, its content stream and its dictionary's place.
void WritePage(TIEPDFDoc& doc, TStream& stream, TPDFPageImage& image, int width, int height, bool twoLevel,
               TIOParamsVals& params, TProgressRec& progress) {
  // The record reports the form written: 1 sample of 1 bit for two-level pages, otherwise 3
  // samples of 8 bits.
  params.BITSPERSAMPLE = twoLevel ? 1 : 8;
  params.SAMPLESPERPIXEL = twoLevel ? 1 : 3;

  TPDFOut out{stream, doc};
  // n is the 1-based page number, used in the resource name lmN.
  const int n = static_cast<int>(doc.Pages.size()) + 1;
  const int imageObject = out.Reserve();
  // The mask is written first because the image dictionary must refer to it. Its pieces are
  // dropped at once to free their memory.
  if (image.Masked) {
    const int mask = out.Reserve();
    image.Dict.Add("SMask", V::MakeRef(mask));
    out.Object(mask, std::move(image.MaskDict), nullptr, &image.MaskPieces);
    image.MaskPieces.clear();
  }
  if (!image.ICC.empty()) {
    // A profile is written again only when its bytes differ from the last one written. Consecutive
    // pages with the same profile share one object; an ICCObject of 0 means none is written yet.
    // Only the latest profile is kept, so alternating profiles are each written again.
    if (image.ICC != doc.ICC || doc.ICCObject == 0) {
      doc.ICCObject = out.Reserve();
      out.Object(doc.ICCObject, std::move(image.ICCDict), &image.ICC);
      doc.ICC = std::move(image.ICC);
    }
    for (auto& [key, v] : image.Dict.Entries)
      if (key == "ColorSpace") v = V::MakeArray({V::MakeName("ICCBased"), V::MakeRef(doc.ICCObject)});
  }
  out.Object(imageObject, std::move(image.Dict), &image.Data, &image.Pieces);
  // Swapping with an empty vector releases the capacity, which clear would keep.
  std::vector<u8>().swap(image.Data);  // written: the memory can go
  image.Pieces.clear();

  int fw = 0, fh = 0;
  // fw and fh are the box size that PageContent places on the paper.
  IEFitResample(width, height, params.PDF_PAPERWIDTH, params.PDF_PAPERHEIGHT, fw, fh);
  const std::string content = PageContent(n, image.Orientation, fw, fh, params.PDF_PAPERHEIGHT);
  const std::vector<u8> contentBytes(content.begin(), content.end());
  const int contents = out.Reserve();
  out.Object(contents, StreamDict(), &contentBytes);
  // On failure the page is not recorded, although its image and content objects are already
  // counted.
  if (doc.Broken) return progress.Fail("could not write the PDF document (disk full?)");

  doc.Resources.Entries[1].second.Add("lm" + std::to_string(n), V::MakeRef(imageObject));
  V page = V::MakeDict();
  page.Add("Type", V::MakeName("Page"));
  // Every page shares resources object 2, which IEPDFClose writes once all images are known.
  page.Add("Resources", V::MakeRef(2));
  page.Add("MediaBox", V::MakeArray({V::MakeNum(0), V::MakeNum(0), V::MakeNum(params.PDF_PAPERWIDTH),
                                     V::MakeNum(params.PDF_PAPERHEIGHT)}));
  page.Add("Contents", V::MakeRef(contents));
  doc.Pages.push_back(std::move(page));
  // Only the page's number is reserved now. Its dictionary is written at the close, because its
  // Parent, the page tree, is numbered there.
  doc.PageObjects.push_back(out.Reserve());
}

}  // namespace

void IEPDFSave(TIEPDFDoc& doc, TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  if (doc.Broken) return progress.Fail("could not write the PDF document");
  if (bitmap.IsEmpty()) return progress.Fail("there is no image to save");
  TPDFPageImage image;
  // When coding fails or is aborted, nothing is written for this page.
  if (!IEPDFPageImage(bitmap, params, progress, image) || progress.Aborted()) return;
  WritePage(doc, stream, image, bitmap.GetWidth(), bitmap.GetHeight(), bitmap.GetPixelFormat() == ie1g, params,
            progress);
}

void IEPDFSaveRows(TIEPDFDoc& doc, TStream& stream, TIERowSource& rows, TIOParamsVals& params,
                   TProgressRec& progress) {
  if (doc.Broken) return progress.Fail("could not write the PDF document");
  // A row source with no width or height is refused before any coding starts.
  if (rows.Width() < 1 || rows.Height() < 1) return progress.Fail("there is no image to save");
  TPDFPageImage image;
  if (!IEPDFPageImageRows(rows, params, progress, image) || progress.Aborted()) return;
  WritePage(doc, stream, image, rows.Width(), rows.Height(), rows.PixelFormat() == ie1g, params, progress);
}

void IEPDFClose(TIEPDFDoc& doc, TStream& stream, TIOParamsVals& params, TProgressRec& progress) {
  if (doc.Broken) return progress.Fail("could not write the PDF document");
  const int pages = static_cast<int>(doc.Pages.size());
  TPDFOut out{stream, doc};
  // The tree and info are numbered after every page, so they follow all other objects.
  const int treeNumber = out.Reserve(), infoNumber = out.Reserve();

  V catalog = V::MakeDict();
  catalog.Add("Type", V::MakeName("Catalog"));
  catalog.Add("Pages", V::MakeRef(treeNumber));
  out.Object(1, std::move(catalog));
  // Written only now, when its XObject dictionary lists every page's image.
  out.Object(2, std::move(doc.Resources));

  V tree = V::MakeDict();
  tree.Add("Type", V::MakeName("Pages"));
  V& kids = tree.Add("Kids", V::MakeArray());
  for (int k = 0; k < pages; ++k) {
    V& page = doc.Pages[static_cast<std::size_t>(k)];
    const int number = doc.PageObjects[static_cast<std::size_t>(k)];
    page.Add("Parent", V::MakeRef(treeNumber));
    out.Object(number, std::move(page));
    kids.Items.push_back(V::MakeRef(number));
  }
  tree.Add("Count", V::MakeNum(pages));
  out.Object(treeNumber, std::move(tree));

  V info = V::MakeDict();
  const std::pair<const char*, const std::string*> fields[] = {
      {"Title", &params.PDF_TITLE},     {"Author", &params.PDF_AUTHOR},   {"Subject", &params.PDF_SUBJECT},
      {"Keywords", &params.PDF_KEYWORDS}, {"Creator", &params.PDF_CREATOR}, {"Producer", &params.PDF_PRODUCER}};
  // Empty fields are left out, but CreationDate is always added.
  for (const auto& [key, value] : fields)
    if (!value->empty()) info.Add(key, V::MakeString(*value));
  info.Add("CreationDate", V::MakeString(IEPDFDate(static_cast<i64>(std::time(nullptr)))));
  out.Object(infoNumber, std::move(info));

  const i64 xref = doc.Written;
  // The count adds one for object 0, the free head of the list. Three pages without masks or
  // profiles make 2 + 3×3 + 2 = 13 objects, giving a Size of 14.
  const std::string count = std::to_string(doc.Offsets.size() + 1);
  std::string tail = "xref\n0 " + count + "\n0000000000 65535 f \n";
  for (i64 off : doc.Offsets) {
    char entry[32];
    // Each entry is exactly 20 bytes: a 10-digit offset, a 5-digit generation, "n", a space and a
    // newline.
    std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(off));
    tail += entry;
  }
  tail += "trailer\n<< /Size " + count + "\n/Root 1 0 R\n/Info " + std::to_string(infoNumber) + " 0 R\n>>\n";
  tail += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  out.Text(tail);
  if (doc.Broken) progress.Fail("could not write the PDF document");
}

// A one-page document: create, save the page, close. An abort stops before the close, so no
// trailer is written.
void PDFFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  if (bitmap.IsEmpty()) return progress.Fail("there is no image to save");
  std::unique_ptr<TIEPDFDoc> doc = IEPDFCreate(stream, params, progress);
  if (!doc) return;
  IEPDFSave(*doc, stream, bitmap, params, progress);
  if (progress.Aborted()) return;
  IEPDFClose(*doc, stream, params, progress);
}

bool PDFTakesRows(TIEPixelFormat format, const TIOParamsVals& params) { return IEPDFPageTakesRows(format, params); }

void PDFWriteRows(TStream& stream, TIERowSource& rows, TIOParamsVals& params, TProgressRec& progress) {
  // The pixel format is checked before any byte is written, so a refused source leaves the stream
  // untouched.
  if (!PDFTakesRows(rows.PixelFormat(), params)) return progress.Fail("PDF rows in a form this writer cannot take");
  if (rows.Width() < 1 || rows.Height() < 1) return progress.Fail("there is no image to save");
  std::unique_ptr<TIEPDFDoc> doc = IEPDFCreate(stream, params, progress);
  if (!doc) return;
  IEPDFSaveRows(*doc, stream, rows, params, progress);
  if (progress.Aborted()) return;
  IEPDFClose(*doc, stream, params, progress);
}

}  // namespace pravik
