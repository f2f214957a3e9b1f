// A PDF page's picture: each compression method's coding, and for auto the
// choice a size-minded user would make (a JPEG source's own data, group 4
// for two-level pictures, an indexed colour space for palettes, Flate with
// PNG's row filters for the rest, alpha as a soft mask).
#include "codecs/pdf/pdf_image.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>

#include "codecs/png/png_deflate.h"
#include "codecs/postscript/page_data.h"
#include "codecs/postscript/ps.h"
#include "codecs/tiff/tiff_lzw.h"
#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/base/kit.h"
#include "imageio/base/params.h"
#include "imageio/base/process.h"
#include "imageio/base/progress.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

using u8 = std::uint8_t;
using i64 = std::int64_t;
using V = TPDFValue;

namespace {


V ImageDict() {
  V d = V::MakeDict();
  d.Add("Type", V::MakeName("XObject"));
  d.Add("Subtype", V::MakeName("Image"));
  d.Add("Length", V::MakeNum(0));
  return d;
}

void Describe(V& dict, V space, int bits) {
  dict.Add("ColorSpace", std::move(space));
  dict.Add("BitsPerComponent", V::MakeNum(bits));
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

// A stored row (blue, green, red) as PDF's red, green, blue.
void RGBRow(const u8* src, int w, u8* out) {
  for (int x = 0; x < w; ++x) {
    out[x * 3] = src[x * 3 + 2];
    out[x * 3 + 1] = src[x * 3 + 1];
    out[x * 3 + 2] = src[x * 3];
  }
}

const char* const kDeviceSpace[] = {nullptr, "DeviceGray", nullptr, "DeviceRGB", "DeviceCMYK"};

// The bitmap itself, or a copy in format when it is in another.
TIEBitmap* InFormat(TIEBitmap& bmp, TIEPixelFormat format, std::unique_ptr<TIEBitmap>& copy) {
  if (bmp.GetPixelFormat() == format) return &bmp;
  copy = std::make_unique<TIEBitmap>();
  copy->Assign(bmp);
  copy->ConvertToPixelFormat(format);
  return copy->GetPixelFormat() == format ? copy.get() : nullptr;
}

// ---- Flate with PNG predictors -------------------------------------------------------------

using TRowFn = std::function<void(int y, u8* out)>;

// The job that codes rows each behind its PNG filter byte, as /Predictor 15
// declares them: the PNG writer's own coder, so rows are filtered and
// compressed as PNG rows are.
pngio::TPNGDeflateJob FlateJob(int w, int h, int colours, int bits, bool filtered, bool threaded) {
  pngio::TPNGDeflateJob job;
  job.height = h;
  job.rowBytes = (static_cast<std::size_t>(w) * static_cast<std::size_t>(colours * bits) + 7) / 8;
  job.rowBuffer = job.rowBytes;
  job.pixelBytes = std::max(1, colours * bits / 8);
  // Index and sub-byte rows stay unfiltered, as the PNG writer leaves them.
  job.filter = filtered ? pngio::TPNGRowFilter::kAdaptive : pngio::TPNGRowFilter::kNone;
  // Level 9 tries zlib's full search besides libdeflate and keeps the
  // smaller: PDF is asked for as small as it gets, and pages are seldom huge.
  job.level = 9;
  job.threads = threaded ? std::max(1, iegCodecThreads.load()) : 1;
  return job;
}

// The dictionary entries of a Flate coding made by FlateJob.
void DescribeFlate(V& dict, int w, int colours, int bits) {
  dict.Add("Filter", V::MakeName("FlateDecode"));
  V parms = V::MakeDict();
  parms.Add("Predictor", V::MakeNum(15));
  parms.Add("Colors", V::MakeNum(colours));
  parms.Add("BitsPerComponent", V::MakeNum(bits));
  parms.Add("Columns", V::MakeNum(w));
  dict.Add("DecodeParms", std::move(parms));
}

// The whole picture's rows through FlateJob. rows may be called from
// several threads at once.
bool FlateRows(int w, int h, int colours, int bits, bool filtered, bool threaded, TRowFn rows,
               TProgressRec& progress, V& dict, std::vector<std::vector<u8>>& pieces) {
  pngio::TPNGDeflateJob job = FlateJob(w, h, colours, bits, filtered, threaded);
  job.row = std::move(rows);
  TIERowProgress done(progress, h);
  job.emit = [&](const u8* part, std::size_t size, int rowsDone) {
    pieces.emplace_back(part, part + size);
    done.Done(rowsDone);
    return !progress.Aborted();
  };
  std::string reason;
  if (!pngio::PNGDeflateRows(job, reason)) {
    if (!progress.Aborted()) progress.Fail("could not compress the PDF page (" + reason + ")");
    return false;
  }
  DescribeFlate(dict, w, colours, bits);
  return true;
}

// The colours of an ie24RGB picture: whether all are grey, and its palette
// when it has at most 256 and one was asked for.
std::uint32_t Key(const TRGB& c) { return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b; }

// The colours of an ie24RGB picture, row by row: whether all are grey, and
// its palette in the order first seen while it has at most 256 and one was
// asked for. The whole picture and its rows in order are surveyed alike.
struct TSurvey {
  bool Grey = true;
  bool Few = false;
  std::vector<TRGB> Palette;  // left as it was when a 257th colour came
  std::unordered_map<std::uint32_t, u8> Index;

  explicit TSurvey(bool wantPalette) : Few(wantPalette) {}
  bool Open() const { return Grey || Few; }
  void Row(const TRGB* px, int w) {
    for (int x = 0; x < w && Open(); ++x) {
      const TRGB c = px[x];
      if (c.r != c.g || c.g != c.b) Grey = false;
      if (!Few || !Index.try_emplace(Key(c), static_cast<u8>(Palette.size())).second) continue;
      if (Palette.size() == 256) {
        Few = false;
      } else {
        Palette.push_back(c);
      }
    }
  }
};

TSurvey Survey(TIEBitmap& bmp, bool wantPalette) {
  TSurvey s(wantPalette);
  for (int y = 0; y < bmp.GetHeight() && s.Open(); ++y)
    s.Row(reinterpret_cast<const TRGB*>(bmp.GetScanLine(y)), bmp.GetWidth());
  return s;
}

int LeastDepth(std::size_t colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8; }

// Indexes (one byte each, index(x) for pixel x) packed at bits per pixel,
// first pixel in the high bits.
void PackIndexes(int w, int bits, u8* out, const std::function<u8(int)>& index) {
  if (bits == 8) {
    for (int x = 0; x < w; ++x) out[x] = index(x);
    return;
  }
  const int perByte = 8 / bits;
  std::memset(out, 0, (static_cast<std::size_t>(w) * bits + 7) / 8);
  for (int x = 0; x < w; ++x)
    out[x / perByte] |= static_cast<u8>(index(x) << (8 - bits * (x % perByte + 1)));
}

V IndexedSpace(const std::vector<TRGB>& palette) {
  std::string table;
  for (const TRGB& c : palette) table += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
  return V::MakeArray({V::MakeName("Indexed"), V::MakeName("DeviceRGB"),
                       V::MakeNum(static_cast<double>(palette.size()) - 1), V::MakeString(std::move(table))});
}

bool FlatePicture(TIEBitmap& bitmap, bool paletteAsked, TProgressRec& progress, TPDFPageImage& page) {
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* bmp = &bitmap;
  switch (bitmap.GetPixelFormat()) {
    case ie1g: case ie8g: case ie8p: case ie24RGB: break;
    case ie16g: case ie32f: bmp = InFormat(bitmap, ie8g, copy); break;
    default: bmp = InFormat(bitmap, ie24RGB, copy); break;
  }
  if (bmp == nullptr) return progress.Fail("not enough memory to convert the image"), false;
  // A bitmap kept in a file has one working row: its rows one at a time.
  const bool threaded = bmp->GetLocation() == ieMemory;
  V& dict = page.Dict;
  auto copyRows = [bmp](std::size_t bytes) {
    return [bmp, bytes](int y, u8* out) { std::memcpy(out, bmp->GetScanLine(y), bytes); };
  };
  auto flate = [&](int colours, int bits, bool filtered, TRowFn rows) {
    return FlateRows(w, h, colours, bits, filtered, threaded, std::move(rows), progress, dict, page.Pieces);
  };
  auto indexed = [&](std::vector<TRGB> palette, std::function<u8(const u8* row, int x)> index) {
    const int bits = LeastDepth(palette.size());
    const bool ok = flate(1, bits, false, [bmp, w, bits, index](int y, u8* out) {
      const u8* row = bmp->GetScanLine(y);
      PackIndexes(w, bits, out, [&](int x) { return index(row, x); });
    });
    Describe(dict, IndexedSpace(palette), bits);
    return ok;
  };

  switch (bmp->GetPixelFormat()) {
    case ie1g: {
      const bool ok = flate(1, 1, false, copyRows((static_cast<std::size_t>(w) + 7) / 8));
      Describe(dict, V::MakeName("DeviceGray"), 1);
      return ok;
    }
    case ie8g: {
      const bool ok = flate(1, 8, true, copyRows(static_cast<std::size_t>(w)));
      Describe(dict, V::MakeName("DeviceGray"), 8);
      return ok;
    }
    case ie8p: {
      // The entries the picture uses (a bitmap's palette often has 256);
      // indexes past the palette's end show its last entry.
      int used = 0;
      for (int y = 0; y < h; ++y) {
        const u8* row = bmp->GetScanLine(y);
        used = std::max<int>(used, *std::max_element(row, row + w));
      }
      const int len = std::clamp(bmp->GetPaletteLen(), 1, used + 1);
      std::vector<TRGB> palette(static_cast<std::size_t>(len));
      for (int i = 0; i < len; ++i) palette[static_cast<std::size_t>(i)] = bmp->GetPalette(i);
      const u8 last = static_cast<u8>(len - 1);
      return indexed(std::move(palette), [last](const u8* row, int x) { return std::min(row[x], last); });
    }
    default: break;
  }
  TSurvey survey = Survey(*bmp, paletteAsked);
  if (survey.Grey) {
    const bool ok = flate(1, 8, true, [bmp, w](int y, u8* out) {
      const u8* row = bmp->GetScanLine(y);
      for (int x = 0; x < w; ++x) out[x] = row[x * 3];
    });
    Describe(dict, V::MakeName("DeviceGray"), 8);
    return ok;
  }
  if (survey.Few) {
    auto index = std::make_shared<const std::unordered_map<std::uint32_t, u8>>(std::move(survey.Index));
    return indexed(std::move(survey.Palette), [index](const u8* row, int x) {
      return index->at(Key(reinterpret_cast<const TRGB*>(row)[x]));
    });
  }
  const bool ok = flate(3, 8, true, [bmp, w](int y, u8* out) { RGBRow(bmp->GetScanLine(y), w, out); });
  Describe(dict, V::MakeName("DeviceRGB"), 8);
  return ok;
}

// ---- the other methods ---------------------------------------------------------------------

// A JPEG source's own data, the page turning it upright.
bool JPEGSource(TIEBitmap& bitmap, const TIOParamsVals& params, TPDFPageImage& page) {
  TIEJPEGPage jpeg;
  int orientation = 1;
  if (!IEJPEGSourcePage(params, bitmap, jpeg, orientation)) return false;
  V& dict = page.Dict;
  dict.Add("Filter", V::MakeName("DCTDecode"));
  if (jpeg.RGBCoded) {
    V parms = V::MakeDict();
    parms.Add("ColorTransform", V::MakeNum(0));
    dict.Add("DecodeParms", std::move(parms));
  }
  Describe(dict, V::MakeName(kDeviceSpace[jpeg.Components]), 8);
  if (jpeg.InvertedInks) {
    V decode = V::MakeArray();
    for (int i = 0; i < 4; ++i) decode.Items.insert(decode.Items.end(), {V::MakeNum(1), V::MakeNum(0)});
    dict.Add("Decode", std::move(decode));
  }
  page.Data = std::move(jpeg.Data);
  page.ICC = std::move(jpeg.ICC);
  page.ICCDict = V::MakeDict();
  page.ICCDict.Add("Length", V::MakeNum(0));
  page.ICCDict.Add("N", V::MakeNum(jpeg.Components));
  page.ICCDict.Add("Alternate", V::MakeName(kDeviceSpace[jpeg.Components]));
  page.Orientation = orientation;
  dict.Add("Width", V::MakeNum(jpeg.Width));
  dict.Add("Height", V::MakeNum(jpeg.Height));
  return true;
}

// The JPEG method: the picture coded anew.
bool NewJPEG(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, TPDFPageImage& page) {
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* bmp = InFormat(bitmap, ie24RGB, copy);
  if (bmp == nullptr) return progress.Fail("not enough memory to convert the image"), false;
  int components = 3;
  page.Data = IEJPEGPageData(*bmp, params, progress, components);
  if (progress.Aborted()) return false;
  page.Dict.Add("Filter", V::MakeName("DCTDecode"));
  Describe(page.Dict, V::MakeName(components == 1 ? "DeviceGray" : "DeviceRGB"), 8);
  return true;
}

// None, RLE, LZW and the CCITT schemes, as the record's methods always
// coded them: two-level rows as they are, others as RGB.
bool Classic(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, TPDFPageImage& page) {
  const TIOPDFCompression method = params.PDF_COMPRESSION;
  const bool twoLevel = bitmap.GetPixelFormat() == ie1g;
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* bmp = twoLevel ? &bitmap : InFormat(bitmap, ie24RGB, copy);
  if (bmp == nullptr) return progress.Fail("not enough memory to convert the image"), false;
  const int w = bmp->GetWidth(), h = bmp->GetHeight();
  V& dict = page.Dict;
  if (twoLevel && (method == ioPDF_G4FAX || method == ioPDF_G3FAX2D)) {
    const bool g4 = method == ioPDF_G4FAX;
    page.Data = IECCITTPageData(*bmp, g4 ? TCCITTScheme::T6 : TCCITTScheme::T4_2D);
    dict.Add("Filter", V::MakeName("CCITTFaxDecode"));
    dict.Add("DecodeParms", CCITTParms(g4, w, h));
    Describe(dict, V::MakeName("DeviceGray"), 1);
    return true;
  }
  const std::size_t rowBytes = twoLevel ? (static_cast<std::size_t>(w) + 7) / 8 : static_cast<std::size_t>(w) * 3;
  std::vector<u8> row(rowBytes);
  auto fileRow = [&](int y) -> const u8* {
    const u8* src = bmp->GetScanLine(y);
    if (twoLevel) return src;
    RGBRow(src, w, row.data());
    return row.data();
  };
  progress.PerCentFactor = 100.0 / h;
  if (method == ioPDF_LZW) {
    TLZWSink lzw(params);
    for (int y = 0; y < h; ++y) {
      lzw.Row(fileRow(y), static_cast<int>(rowBytes));
      if (progress.Aborted()) return false;
    }
    page.Data = lzw.Finish();
    dict.Add("Filter", V::MakeName("LZWDecode"));
  } else {
    std::vector<u8> rows;
    rows.reserve(rowBytes * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
      rows.insert(rows.end(), fileRow(y), fileRow(y) + rowBytes);
      if (progress.Aborted()) return false;
    }
    // Run-length codes two-level rows; colour rows have always been stored.
    if (twoLevel && method == ioPDF_RLE) {
      IEPSRunLengthEncode(rows.data(), static_cast<i64>(rows.size()), page.Data);
      dict.Add("Filter", V::MakeArray({V::MakeName("RunLengthDecode")}));
    } else {
      page.Data = std::move(rows);
    }
  }
  Describe(dict, V::MakeName(twoLevel ? "DeviceGray" : "DeviceRGB"), twoLevel ? 1 : 8);
  return true;
}

// The alpha channel as a soft mask, unless every pixel is opaque.
bool SoftMask(TIEBitmap& bitmap, TProgressRec& progress, TPDFPageImage& page) {
  if (!bitmap.GetHasAlphaChannel()) return true;
  TIEBitmap& alpha = *bitmap.GetAlphaChannel();
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  if (alpha.AllSet || alpha.GetPixelFormat() != ie8g || alpha.GetWidth() != w || alpha.GetHeight() != h) return true;
  bool opaque = true;
  for (int y = 0; y < h && opaque; ++y) {
    const u8* a = alpha.GetScanLine(y);
    opaque = std::all_of(a, a + w, [](u8 v) { return v == 255; });
  }
  if (opaque) return true;
  page.MaskDict = ImageDict();
  const std::size_t bytes = static_cast<std::size_t>(w);
  TIEBitmap* mask = &alpha;
  if (!FlateRows(w, h, 1, 8, true, alpha.GetLocation() == ieMemory,
                 [mask, bytes](int y, u8* out) { std::memcpy(out, mask->GetScanLine(y), bytes); }, progress,
                 page.MaskDict, page.MaskPieces))
    return false;
  Describe(page.MaskDict, V::MakeName("DeviceGray"), 8);
  page.MaskDict.Add("Width", V::MakeNum(w));
  page.MaskDict.Add("Height", V::MakeNum(h));
  page.Masked = true;
  return true;
}

// ---- the page from rows in order --------------------------------------------------------------

// The rows of a picture read once: each row handed to take, progress
// reported; false when the source stopped or the user did.
class TRowPass {
 public:
  TRowPass(TIERowSource& source, TProgressRec& progress)
      : source_(source), in_(source.RowBytes()), done_(progress, source.Height()) {}
  template <typename Take>
  bool Run(Take take) {
    for (int y = 0; y < source_.Height(); ++y) {
      if (!source_.ReadRow(in_.data()) || !take(in_.data()) || !done_.Done(y + 1)) return false;
    }
    return true;
  }

 private:
  TIERowSource& source_;
  std::vector<u8> in_;
  TIERowProgress done_;
};

// Classic's codings from rows: two-level rows as they are, colour rows as
// RGB (two-level run-length coding stays whole: its runs cross rows).
bool ClassicFromRows(TIERowSource& source, TIOPDFCompression method, TIOParamsVals& params, TProgressRec& progress,
                     TPDFPageImage& page) {
  const bool twoLevel = source.PixelFormat() == ie1g;
  const int w = source.Width(), h = source.Height();
  const std::size_t rowBytes = twoLevel ? (static_cast<std::size_t>(w) + 7) / 8 : static_cast<std::size_t>(w) * 3;
  std::vector<u8> rgb(rowBytes);
  TRowPass pass(source, progress);
  auto rows = [&](auto take) {
    return pass.Run([&](const u8* in) {
      if (twoLevel) return take(in);
      RGBRow(in, w, rgb.data());
      return take(rgb.data());
    });
  };
  V& dict = page.Dict;
  if (twoLevel && (method == ioPDF_G4FAX || method == ioPDF_G3FAX2D)) {
    const bool g4 = method == ioPDF_G4FAX;
    TIECCITTPageCoder coder(w, g4 ? TCCITTScheme::T6 : TCCITTScheme::T4_2D);
    if (!rows([&](const u8* row) { return coder.Row(row), true; })) return false;
    page.Data = coder.Finish();
    dict.Add("Filter", V::MakeName("CCITTFaxDecode"));
    dict.Add("DecodeParms", CCITTParms(g4, w, h));
    Describe(dict, V::MakeName("DeviceGray"), 1);
    return true;
  }
  if (method == ioPDF_LZW) {
    TLZWSink lzw(params);
    if (!rows([&](const u8* row) { return lzw.Row(row, static_cast<int>(rowBytes)), true; })) return false;
    page.Data = lzw.Finish();
    dict.Add("Filter", V::MakeName("LZWDecode"));
  } else {
    page.Data.reserve(rowBytes * static_cast<std::size_t>(h));
    if (!rows([&](const u8* row) { return page.Data.insert(page.Data.end(), row, row + rowBytes), true; }))
      return false;
  }
  Describe(dict, V::MakeName(twoLevel ? "DeviceGray" : "DeviceRGB"), twoLevel ? 1 : 8);
  return true;
}

// One Flate coding of the picture, fed its rows as they come; it holds
// compressed bytes only.
struct TFlateCandidate {
  int Colours = 1, Bits = 8;
  std::vector<std::vector<u8>> Pieces;
  std::vector<u8> Row;  // the row in this coding
  std::unique_ptr<pngio::TPNGDeflateFeed> Feed;

  TFlateCandidate(int w, int h, int colours, int bits, bool filtered) : Colours(colours), Bits(bits) {
    pngio::TPNGDeflateJob job = FlateJob(w, h, colours, bits, filtered, true);
    Row.resize(job.rowBytes);
    job.emit = [this](const u8* part, std::size_t size, int) {
      Pieces.emplace_back(part, part + size);
      return true;
    };
    Feed = std::make_unique<pngio::TPNGDeflateFeed>(job);
  }
  bool Push(const u8* row, TProgressRec& progress) { return Check(Feed->Push(row, reason_), progress); }
  bool Finish(TProgressRec& progress) { return Check(Feed->Finish(reason_), progress); }
  // The rows pushed so far, for the codings that start late.
  bool Replay(const std::function<bool(const u8*)>& take, TProgressRec& progress) {
    return Check(Feed->Replay(Pieces, take, reason_), progress);
  }

 private:
  bool Check(bool ok, TProgressRec& progress) {
    if (!ok && !progress.Aborted()) progress.Fail("could not compress the PDF page (" + reason_ + ")");
    return ok;
  }
  std::string reason_;
};

// Flate from rows. Two-level and grey rows have one coding. RGB rows are
// coded as the survey of the rows so far would choose, which is the whole
// picture's choice once the last row is in: grey while every pixel is grey,
// then indexed at the least depth that holds the colours seen while they
// are at most 256, then RGB. The coding that follows another starts from
// the rows before, inflated from the other's pieces, so that one coding
// runs at a time and only compressed bytes are held.
bool FlateFromRows(TIERowSource& source, bool paletteAsked, TProgressRec& progress, TPDFPageImage& page) {
  const int w = source.Width(), h = source.Height();
  const TIEPixelFormat pf = source.PixelFormat();
  using TCandidate = std::unique_ptr<TFlateCandidate>;
  auto make = [&](int colours, int bits, bool filtered) {
    return std::make_unique<TFlateCandidate>(w, h, colours, bits, filtered);
  };
  TRowPass pass(source, progress);
  auto done = [&](TFlateCandidate& c, V space) {
    if (!c.Finish(progress)) return false;
    page.Pieces = std::move(c.Pieces);
    DescribeFlate(page.Dict, w, c.Colours, c.Bits);
    Describe(page.Dict, std::move(space), c.Bits);
    return true;
  };
  if (pf != ie24RGB) {
    TCandidate only = pf == ie1g ? make(1, 1, false) : make(1, 8, true);
    if (!pass.Run([&](const u8* row) { return only->Push(row, progress); })) return false;
    return done(*only, V::MakeName("DeviceGray"));
  }

  // One coding at a time, as the survey so far would choose: grey, then
  // indexed at the least depth, then RGB.
  TCandidate grey = make(1, 8, true), indexed, rgb;
  TSurvey survey(paletteAsked);
  const std::vector<TRGB>& palette = survey.Palette;  // kept past a 257th colour
  // A row of RGB pixels (stored blue, green, red) to the running coding.
  auto push = [&](auto pixel) {
    if (indexed) {
      PackIndexes(w, indexed->Bits, indexed->Row.data(), [&](int x) { return survey.Index.at(Key(pixel(x))); });
      return indexed->Push(indexed->Row.data(), progress);
    }
    for (int x = 0; x < w; ++x) {
      const TRGB c = pixel(x);
      u8* out = rgb->Row.data() + static_cast<std::size_t>(x) * 3;
      out[0] = c.r, out[1] = c.g, out[2] = c.b;
    }
    return rgb->Push(rgb->Row.data(), progress);
  };
  // The coding that follows from now, the rows so far replayed into it.
  auto follow = [&](TCandidate from, const std::function<TRGB(const u8* row, int x)>& pixel) {
    if (survey.Few)
      indexed = make(1, LeastDepth(palette.size()), false);
    else
      rgb = make(3, 8, true);
    return from->Replay([&](const u8* row) { return push([&](int x) { return pixel(row, x); }); }, progress);
  };
  const bool ok = pass.Run([&](const u8* in) {
    const TRGB* px = reinterpret_cast<const TRGB*>(in);
    const bool wasGrey = survey.Grey;
    survey.Row(px, w);
    if (wasGrey && !survey.Grey) {
      if (!follow(std::move(grey), [](const u8* g, int x) { return CreateRGB(g[x], g[x], g[x]); })) return false;
    } else if (indexed && (!survey.Few || LeastDepth(palette.size()) > indexed->Bits)) {
      const int bits = indexed->Bits, perByte = 8 / bits;
      const auto at = [&, bits, perByte](const u8* row, int x) {
        return palette[(row[x / perByte] >> (8 - bits * (x % perByte + 1))) & ((1 << bits) - 1)];
      };
      if (!follow(std::move(indexed), at)) return false;
    }
    if (grey) {
      for (int x = 0; x < w; ++x) grey->Row[static_cast<std::size_t>(x)] = in[x * 3];
      return grey->Push(grey->Row.data(), progress);
    }
    return push([px](int x) { return px[x]; });
  });
  if (!ok) return false;
  if (grey) return done(*grey, V::MakeName("DeviceGray"));
  if (indexed) return done(*indexed, IndexedSpace(palette));
  return done(*rgb, V::MakeName("DeviceRGB"));
}

// The JPEG method from rows, as NewJPEG codes the picture.
bool JPEGFromRows(TIERowSource& source, TIOParamsVals& params, TProgressRec& progress, TPDFPageImage& page) {
  int components = 3;
  page.Data = IEJPEGPageData(source, params, progress, components);
  if (progress.Aborted()) return false;
  page.Dict.Add("Filter", V::MakeName("DCTDecode"));
  Describe(page.Dict, V::MakeName(components == 1 ? "DeviceGray" : "DeviceRGB"), 8);
  return true;
}

}  // namespace

bool IEPDFPageImage(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, TPDFPageImage& page) {
  const TIOPDFCompression method = params.PDF_COMPRESSION;
  const bool twoLevel = bitmap.GetPixelFormat() == ie1g;
  // CCITT codes two-level pages; a colour page under it is stored as it
  // always was (the batch refuses a colour picture for g3/g4 before this).
  // A palette the bitmap has, or the record says the file had.
  const bool paletteAsked = params.SAMPLESPERPIXEL == 1 || bitmap.GetPixelFormat() == ie8p;
  page = TPDFPageImage{};
  page.Dict = ImageDict();
  if (method == ioPDF_AUTO && JPEGSource(bitmap, params, page)) return true;  // no alpha in a JPEG file
  bool done = false;
  if (method == ioPDF_AUTO && twoLevel) {
    params.PDF_COMPRESSION = ioPDF_G4FAX;
    done = Classic(bitmap, params, progress, page);
    params.PDF_COMPRESSION = method;
  } else if (method == ioPDF_AUTO || method == ioPDF_FLATE) {
    done = FlatePicture(bitmap, paletteAsked, progress, page);
  } else if (method == ioPDF_JPEG && twoLevel) {
    // JPEG does not code two-level pages: group 3, and the record says so.
    params.PDF_COMPRESSION = ioPDF_G3FAX2D;
    done = Classic(bitmap, params, progress, page);
  } else if (method == ioPDF_JPEG) {
    done = NewJPEG(bitmap, params, progress, page);
  } else {
    done = Classic(bitmap, params, progress, page);
  }
  if (!done || progress.Aborted()) return false;
  page.Dict.Add("Width", V::MakeNum(bitmap.GetWidth()));
  page.Dict.Add("Height", V::MakeNum(bitmap.GetHeight()));
  return SoftMask(bitmap, progress, page);
}

}  // namespace pravik

namespace pravik {

bool IEPDFPageTakesRows(TIEPixelFormat format, const TIOParamsVals& params) {
  const TIOPDFCompression method = params.PDF_COMPRESSION;
  // A JPEG source's own data is carried over whole, never decoded.
  if (method == ioPDF_AUTO && params.SOURCE_CODING && params.SOURCE_CODING->FileType == ioJPEG) return false;
  switch (method) {
    case ioPDF_AUTO: case ioPDF_FLATE: return format == ie24RGB || format == ie8g || format == ie1g;
    // Two-level run-length coding runs across rows.
    case ioPDF_RLE: return format == ie24RGB;
    default: return format == ie24RGB || format == ie1g;
  }
}

bool IEPDFPageImageRows(TIERowSource& source, TIOParamsVals& params, TProgressRec& progress, TPDFPageImage& page) {
  const TIOPDFCompression method = params.PDF_COMPRESSION;
  const TIEPixelFormat pf = source.PixelFormat();
  if (!IEPDFPageTakesRows(pf, params)) return progress.Fail("PDF rows in a form this writer cannot take"), false;
  const bool twoLevel = pf == ie1g;
  const bool paletteAsked = params.SAMPLESPERPIXEL == 1;
  page = TPDFPageImage{};
  page.Dict = ImageDict();
  bool done = false;
  if (method == ioPDF_AUTO && twoLevel) {
    done = ClassicFromRows(source, ioPDF_G4FAX, params, progress, page);
  } else if (method == ioPDF_AUTO || method == ioPDF_FLATE) {
    done = FlateFromRows(source, paletteAsked, progress, page);
  } else if (method == ioPDF_JPEG && twoLevel) {
    params.PDF_COMPRESSION = ioPDF_G3FAX2D;  // as the whole picture's page says
    done = ClassicFromRows(source, ioPDF_G3FAX2D, params, progress, page);
  } else if (method == ioPDF_JPEG) {
    done = JPEGFromRows(source, params, progress, page);
  } else {
    done = ClassicFromRows(source, method, params, progress, page);
  }
  if (!done || progress.Aborted()) return false;
  page.Dict.Add("Width", V::MakeNum(source.Width()));
  page.Dict.Add("Height", V::MakeNum(source.Height()));
  return true;
}

}  // namespace pravik
