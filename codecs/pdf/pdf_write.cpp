// PDF writer: the header at once, each page's image and content stream as
// the page comes, the small objects, cross-reference table and trailer at the
// close. Only one page's data is held at a time.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "codecs/pdf/pdf.h"
#include "codecs/postscript/page_data.h"
#include "codecs/postscript/ps.h"
#include "codecs/tiff/tiff_lzw.h"
#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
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
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e15)
    r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
  else
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  out.append(buf, r.ptr);
}

void NameText(const std::string& name, std::string& out) {
  out += '/';
  for (unsigned char c : name) {
    if (c >= '!' && c <= '~' && c != '#') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "#%02X", c);
      out += hex;
    }
  }
}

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

void TPDFValue::WriteTo(std::string& out) const {
  switch (Kind) {
    case Ref: NumberText(Num, out); out += " 0 R"; break;
    case Number: NumberText(Num, out); break;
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
  d.Add("Length", V::MakeNum(0));
  return d;
}

V CCITTParms(bool g4, int w, int h) {
  V p = V::MakeDict();
  p.Add("K", V::MakeNum(g4 ? -1 : 1));
  p.Add("BlackIs1", V::MakeBool(true));
  p.Add("Columns", V::MakeNum(w));
  p.Add("Rows", V::MakeNum(h));
  p.Add("EndOfLine", V::MakeBool(false));
  p.Add("Uncompressed", V::MakeBool(true));
  p.Add("EncodedByteAlign", V::MakeBool(false));
  p.Add("EndOfBlock", V::MakeBool(false));
  return p;
}

// The rows handed to LZW one at a time, through the record's hook.
class TLZWSink {
 public:
  explicit TLZWSink(TIOParamsVals& params)
      : fn_(params.TIFF_LZWCOMPFUNC != nullptr ? params.TIFF_LZWCOMPFUNC : DefTIFF_LZWCOMPFUNC) {}
  ~TLZWSink() { Finish(); }
  void Row(const u8* data, int len) { fn_(data, len, mem_, state_, failed_); }
  std::vector<u8> Finish() {
    if (state_ != nullptr) fn_(nullptr, 0, mem_, state_, failed_);
    state_ = nullptr;
    return std::move(mem_.Bytes());
  }

 private:
  TTIFFLZWCompFunc fn_;
  TMemoryStream mem_;
  void* state_ = nullptr;
  bool failed_ = false;
};

// Builds the image object's dictionary and data for one page.
bool ImageObject(TIEBitmap& bmp, TIOParamsVals& params, TProgressRec& progress, V& dict, std::vector<u8>& data) {
  const int w = bmp.GetWidth(), h = bmp.GetHeight();
  const bool twoLevel = bmp.GetPixelFormat() == ie1g;
  dict = StreamDict();
  if (twoLevel) {
    if (params.PDF_COMPRESSION == ioPDF_JPEG) params.PDF_COMPRESSION = ioPDF_G3FAX2D;
    const i64 rowBytes = (i64(w) + 7) / 8;
    switch (params.PDF_COMPRESSION) {
      case ioPDF_G4FAX:
      case ioPDF_G3FAX2D: {
        const bool g4 = params.PDF_COMPRESSION == ioPDF_G4FAX;
        data = IECCITTPageData(bmp, g4 ? TCCITTScheme::T6 : TCCITTScheme::T4_2D);
        dict.Add("Filter", V::MakeName("CCITTFaxDecode"));
        dict.Add("DecodeParms", CCITTParms(g4, w, h));
        break;
      }
      case ioPDF_LZW: {
        TLZWSink lzw(params);
        for (int y = 0; y < h; ++y) lzw.Row(bmp.GetScanLine(y), static_cast<int>(rowBytes));
        data = lzw.Finish();
        dict.Add("Filter", V::MakeName("LZWDecode"));
        break;
      }
      default: {
        std::vector<u8> rows;
        rows.reserve(static_cast<std::size_t>(rowBytes * h));
        for (int y = 0; y < h; ++y) rows.insert(rows.end(), bmp.GetScanLine(y), bmp.GetScanLine(y) + rowBytes);
        if (params.PDF_COMPRESSION == ioPDF_RLE) {
          IEPSRunLengthEncode(rows.data(), static_cast<i64>(rows.size()), data);
          dict.Add("Filter", V::MakeArray({V::MakeName("RunLengthDecode")}));
        } else {
          data = std::move(rows);
        }
      }
    }
    dict.Add("ColorSpace", V::MakeName("DeviceGray"));
    dict.Add("BitsPerComponent", V::MakeNum(1));
  } else {
    std::vector<u8> rgb(static_cast<std::size_t>(w) * 3);
    auto toRGB = [&](int y) {
      const u8* row = bmp.GetScanLine(y);
      for (int x = 0; x < w; ++x) {
        rgb[x * 3] = row[x * 3 + 2];
        rgb[x * 3 + 1] = row[x * 3 + 1];
        rgb[x * 3 + 2] = row[x * 3];
      }
    };
    progress.PerCentFactor = 100.0 / h;
    if (params.PDF_COMPRESSION == ioPDF_LZW) {
      TLZWSink lzw(params);
      for (int y = 0; y < h; ++y) {
        toRGB(y);
        lzw.Row(rgb.data(), static_cast<int>(rgb.size()));
        if (progress.Aborted()) return false;
      }
      data = lzw.Finish();
      dict.Add("Filter", V::MakeName("LZWDecode"));
      dict.Add("ColorSpace", V::MakeName("DeviceRGB"));
    } else if (params.PDF_COMPRESSION == ioPDF_JPEG) {
      int components = 3;
      data = IEJPEGPageData(bmp, params, progress, components);
      if (progress.Aborted()) return false;
      dict.Add("Filter", V::MakeName("DCTDecode"));
      dict.Add("ColorSpace", V::MakeName(components == 1 ? "DeviceGray" : "DeviceRGB"));
    } else {
      data.reserve(static_cast<std::size_t>(w) * 3 * static_cast<std::size_t>(h));
      for (int y = 0; y < h; ++y) {
        toRGB(y);
        data.insert(data.end(), rgb.begin(), rgb.end());
        if (progress.Aborted()) return false;
      }
      dict.Add("ColorSpace", V::MakeName("DeviceRGB"));
    }
    dict.Add("BitsPerComponent", V::MakeNum(8));
  }
  dict.Entries.insert(dict.Entries.begin(), {"Subtype", V::MakeName("Image")});
  dict.Entries.insert(dict.Entries.begin(), {"Type", V::MakeName("XObject")});
  dict.Add("Width", V::MakeNum(w));
  dict.Add("Height", V::MakeNum(h));
  return true;
}

// Checked output that counts the document's bytes: offsets are relative to
// where the document starts.
struct TPDFOut {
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

  // Object number n; a stream's Length comes from its data.
  void Object(int n, V value, const std::vector<u8>* data = nullptr) {
    if (doc.Offsets.size() < static_cast<std::size_t>(n)) doc.Offsets.resize(static_cast<std::size_t>(n), -1);
    doc.Offsets[static_cast<std::size_t>(n - 1)] = doc.Written;
    std::string text = std::to_string(n) + " 0 obj\n";
    if (data != nullptr)
      for (auto& [key, v] : value.Entries)
        if (key == "Length") v = V::MakeNum(static_cast<double>(data->size()));
    value.WriteTo(text);
    if (data != nullptr) text += "\nstream\n";
    Text(text);
    if (data != nullptr) {
      Raw(data->data(), static_cast<i64>(data->size()));
      Text("\nendstream");
    }
    Text("\nendobj\n");
  }
};

}  // namespace

std::unique_ptr<TIEPDFDoc> IEPDFCreate(TStream& stream, TIOParamsVals&, TProgressRec& progress) {
  auto doc = std::make_unique<TIEPDFDoc>();
  doc->Start = stream.GetPosition();
  doc->Resources = V::MakeDict();
  doc->Resources.Add("ProcSet", V::MakeArray({V::MakeName("PDF"), V::MakeName("ImageB")}));
  doc->Resources.Add("XObject", V::MakeDict());
  doc->Offsets.assign(2, -1);  // catalog and resources come at the close
  TPDFOut out{stream, *doc};
  out.Text("%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
  if (doc->Broken) {
    progress.Fail("could not write the PDF document");
    return nullptr;
  }
  return doc;
}

void IEPDFSave(TIEPDFDoc& doc, TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  if (doc.Broken) return progress.Fail("could not write the PDF document");
  if (bitmap.IsEmpty()) return progress.Fail("there is no image to save");
  const bool twoLevel = bitmap.GetPixelFormat() == ie1g;
  if (!twoLevel && bitmap.GetPixelFormat() != ie24RGB) return progress.Fail("unsupported pixel format");
  params.BITSPERSAMPLE = twoLevel ? 1 : 8;
  params.SAMPLESPERPIXEL = twoLevel ? 1 : 3;
  V dict;
  std::vector<u8> data;
  if (!ImageObject(bitmap, params, progress, dict, data) || progress.Aborted()) return;

  const int n = static_cast<int>(doc.Pages.size()) + 1;
  const int image = 3 * n, contents = image + 1;
  int fw = 0, fh = 0;
  IEFitResample(bitmap.GetWidth(), bitmap.GetHeight(), params.PDF_PAPERWIDTH, params.PDF_PAPERHEIGHT, fw, fh);
  std::string content = "q\n";
  V::MakeNum(fw).WriteTo(content);
  content += " 0 0 ";
  V::MakeNum(fh).WriteTo(content);
  content += " 0 ";
  V::MakeNum(double(params.PDF_PAPERHEIGHT) - fh).WriteTo(content);
  content += " cm\n/lm" + std::to_string(n) + " Do\nQ";

  TPDFOut out{stream, doc};
  out.Object(image, std::move(dict), &data);
  std::vector<u8>().swap(data);  // written: the memory can go
  const std::vector<u8> contentBytes(content.begin(), content.end());
  out.Object(contents, StreamDict(), &contentBytes);
  if (doc.Broken) return progress.Fail("could not write the PDF document (disk full?)");

  doc.Resources.Entries[1].second.Add("lm" + std::to_string(n), V::MakeRef(image));
  V page = V::MakeDict();
  page.Add("Type", V::MakeName("Page"));
  page.Add("Resources", V::MakeRef(2));
  page.Add("MediaBox", V::MakeArray({V::MakeNum(0), V::MakeNum(0), V::MakeNum(params.PDF_PAPERWIDTH),
                                     V::MakeNum(params.PDF_PAPERHEIGHT)}));
  page.Add("Contents", V::MakeRef(contents));
  doc.Pages.push_back(std::move(page));
}

void IEPDFClose(TIEPDFDoc& doc, TStream& stream, TIOParamsVals& params, TProgressRec& progress) {
  if (doc.Broken) return progress.Fail("could not write the PDF document");
  const int pages = static_cast<int>(doc.Pages.size());
  const int treeNumber = 3 * pages + 3, infoNumber = treeNumber + 1;
  TPDFOut out{stream, doc};

  V catalog = V::MakeDict();
  catalog.Add("Type", V::MakeName("Catalog"));
  catalog.Add("Pages", V::MakeRef(treeNumber));
  out.Object(1, std::move(catalog));
  out.Object(2, std::move(doc.Resources));

  V tree = V::MakeDict();
  tree.Add("Type", V::MakeName("Pages"));
  V& kids = tree.Add("Kids", V::MakeArray());
  for (int k = 0; k < pages; ++k) {
    V& page = doc.Pages[static_cast<std::size_t>(k)];
    page.Add("Parent", V::MakeRef(treeNumber));
    out.Object(3 * k + 5, std::move(page));
    kids.Items.push_back(V::MakeRef(3 * k + 5));
  }
  tree.Add("Count", V::MakeNum(pages));
  out.Object(treeNumber, std::move(tree));

  V info = V::MakeDict();
  const std::pair<const char*, const std::string*> fields[] = {
      {"Title", &params.PDF_TITLE},     {"Author", &params.PDF_AUTHOR},   {"Subject", &params.PDF_SUBJECT},
      {"Keywords", &params.PDF_KEYWORDS}, {"Creator", &params.PDF_CREATOR}, {"Producer", &params.PDF_PRODUCER}};
  for (const auto& [key, value] : fields)
    if (!value->empty()) info.Add(key, V::MakeString(*value));
  info.Add("CreationDate", V::MakeString(IEPDFDate(static_cast<i64>(std::time(nullptr)))));
  out.Object(infoNumber, std::move(info));

  const i64 xref = doc.Written;
  const std::string count = std::to_string(doc.Offsets.size() + 1);
  std::string tail = "xref\n0 " + count + "\n0000000000 65535 f \n";
  for (i64 off : doc.Offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(off));
    tail += entry;
  }
  tail += "trailer\n<< /Size " + count + "\n/Root 1 0 R\n/Info " + std::to_string(infoNumber) + " 0 R\n>>\n";
  tail += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  out.Text(tail);
  if (doc.Broken) progress.Fail("could not write the PDF document");
}

void PDFFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  if (bitmap.IsEmpty()) return progress.Fail("there is no image to save");
  std::unique_ptr<TIEPDFDoc> doc = IEPDFCreate(stream, params, progress);
  if (!doc) return;
  IEPDFSave(*doc, stream, bitmap, params, progress);
  if (progress.Aborted()) return;
  IEPDFClose(*doc, stream, params, progress);
}

}  // namespace pravik
