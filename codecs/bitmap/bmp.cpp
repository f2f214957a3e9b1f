// Windows bitmap reader: every info-header layout (12-byte core, 40, 64 and
// the later 52-124 byte ones), 1/4/8/16/24/32 bits, RLE4 and RLE8, bit fields.
#include "codecs/bitmap/bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "codecs/bitmap/bmp_common.h"
#include "codecs/bitmap/bmp_rle.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/kit.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {


enum : std::uint32_t { kBI_RGB = 0, kBI_RLE8 = 1, kBI_RLE4 = 2, kBI_BITFIELDS = 3, kBI_ALPHABITFIELDS = 6 };

// Levels of a field narrower than 8 bits spread over 0..255 (v * 255 / max,
// rounded), so that a field's largest value is white or opaque: row b - 1
// holds the levels of a b-bit field.
constexpr auto kFieldLevels = [] {
  std::array<std::array<std::uint8_t, 128>, 7> t{};
  for (int bits = 1; bits <= 7; ++bits) {
    const int top = (1 << bits) - 1;
    for (int v = 0; v <= top; ++v) t[bits - 1][v] = static_cast<std::uint8_t>((v * 510 + top) / (2 * top));
  }
  return t;
}();

// One channel of a bit-field mask: value = ((pixel & mask) >> shift), kept to
// the lowest run of set bits and scaled to 8 bits (wider fields keep their
// top 8 bits).
struct TBitField {
  std::uint32_t Mask = 0;
  int Shift = 0, Bits = 0;
  explicit TBitField(std::uint32_t mask = 0) : Mask(mask) {
    if (mask == 0) return;
    Shift = std::countr_zero(mask);
    Bits = std::countr_one(mask >> Shift);
    Mask = Bits >= 32 ? 0xFFFFFFFFu : ((1u << Bits) - 1u) << Shift;
  }
  std::uint8_t Get(std::uint32_t v) const {
    if (Bits == 0) return 0;
    const std::uint32_t c = (v & Mask) >> Shift;
    return Bits >= 8 ? static_cast<std::uint8_t>(c >> (Bits - 8)) : kFieldLevels[Bits - 1][c];
  }
};

struct TBMPHeader {
  std::int64_t Width = 0, Height = 0;
  bool TopDown = false;
  int BitCount = 0;
  std::uint32_t Compression = kBI_RGB;
  std::uint32_t ImageSize = 0;
  bool HaveMasks = false;
  std::uint32_t Masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  std::uint32_t PixelOffset = 0;          // from the file header; 0 without one
  std::int64_t DataSize = 0;              // bytes of the bitmap, 0 when unknown
  std::vector<TRGB> Colours;
  bool RLE() const { return Compression == kBI_RLE8 || Compression == kBI_RLE4; }
};

bool IsBlack(TRGB c) { return c.r == 0 && c.g == 0 && c.b == 0; }
bool IsWhite(TRGB c) { return c.r == 255 && c.g == 255 && c.b == 255; }

// How a 1-bit file loads: as ie1g when its two colours are black and white
// (inverted when white comes first), otherwise with its colours.
enum class TOneBit { Plain, Inverted, Coloured };
TOneBit ClassifyOneBit(const std::vector<TRGB>& map) {
  if (map.size() < 2) return map.empty() ? TOneBit::Plain : TOneBit::Coloured;
  if (IsBlack(map[0]) && IsWhite(map[1])) return TOneBit::Plain;
  if (IsWhite(map[0]) && IsBlack(map[1])) return TOneBit::Inverted;
  return TOneBit::Coloured;
}

bool Supported(int bits, std::uint32_t compression) {
  switch (bits) {
    case 1: case 24: return compression == kBI_RGB;
    case 4: return compression == kBI_RGB || compression == kBI_RLE4;
    case 8: return compression == kBI_RGB || compression == kBI_RLE8;
    case 16: case 32: return compression == kBI_RGB || compression == kBI_BITFIELDS || compression == kBI_ALPHABITFIELDS;
    default: return false;
  }
}

// ---- step 1: the header ---------------------------------------------------------------
// File header, info header, bit-field masks and palette, into h and the record.
// False (with the failure reported) when the header is unusable.
bool ReadHeader(TIEReader& r, TStream& stream, bool noFileHeader, TIOParamsVals& params, TProgressRec& progress,
                TBMPHeader& h) {
  std::uint32_t fileSize = 0;
  if (noFileHeader) {
    fileSize = static_cast<std::uint32_t>(std::min<std::int64_t>(stream.GetSize(), 0xFFFFFFFF));
  } else {
    std::uint8_t fh[14];
    if (!r.Read(fh, 14) || fh[0] != 'B' || fh[1] != 'M') return progress.Fail("not a BMP file"), false;
    fileSize = IELE32(fh + 2);
    h.PixelOffset = IELE32(fh + 10);
  }
  if (fileSize > 0 && h.DataSize <= 0) h.DataSize = fileSize;

  std::uint8_t sizeBytes[4];
  if (r.Peek(sizeBytes, 4) < 4) return progress.Fail("truncated BMP header"), false;
  const std::uint32_t headerSize = IELE32(sizeBytes);
  params.FreeColorMap();
  if (headerSize < 12) return progress.Fail("bad BMP header size"), false;

  std::vector<TRGB>& colours = h.Colours;
  if (headerSize == 12) {
    std::uint8_t b[12];
    r.Read(b, 12);
    h.Width = IELE16(b + 4);
    h.Height = IELE16(b + 6);
    h.BitCount = IELE16(b + 10);
    params.BMP_VERSION = ioBMP_BMOS2V1;
    params.SetDpiX(gDefaultDPIX);
    params.SetDpiY(gDefaultDPIY);
    if (h.BitCount >= 1 && h.BitCount <= 8) {
      colours.resize(std::size_t(1) << h.BitCount);
      for (TRGB& c : colours) {
        c.b = r.U8();
        c.g = r.U8();
        c.r = r.U8();
      }
    }
  } else {
    std::uint8_t b[64] = {};
    r.Read(b, std::min<std::uint32_t>(headerSize, 64));
    if (headerSize > 64) r.Skip(headerSize - 64);
    params.BMP_VERSION = headerSize == 64 ? ioBMP_BMOS2V2 : headerSize == 40 ? ioBMP_BM3 : ioBMP_BM;
    h.Width = static_cast<std::int32_t>(IELE32(b + 4));
    h.Height = static_cast<std::int32_t>(IELE32(b + 8));
    if (h.Height < 0) {
      h.TopDown = true;
      h.Height = -h.Height;
    }
    h.BitCount = IELE16(b + 14);
    h.Compression = IELE32(b + 16);
    h.ImageSize = IELE32(b + 20);
    params.SetDpiX(BMPDpiFromPPM(static_cast<std::int32_t>(IELE32(b + 24)), gDefaultDPIX));
    params.SetDpiY(BMPDpiFromPPM(static_cast<std::int32_t>(IELE32(b + 28)), gDefaultDPIY));
    // Bit-field masks sit inside the later header layouts and right after the
    // 40-byte one, before any palette.
    if (h.Compression == kBI_BITFIELDS || h.Compression == kBI_ALPHABITFIELDS) {
      h.HaveMasks = true;
      const int count = h.Compression == kBI_ALPHABITFIELDS ? 4 : 3;
      if (headerSize >= 52 && headerSize != 64) {
        for (int i = 0; i < 3; ++i) h.Masks[i] = IELE32(b + 40 + 4 * i);
        if (headerSize >= 56) h.Masks[3] = IELE32(b + 52);
      } else {
        for (int i = 0; i < count; ++i) h.Masks[i] = r.U32LE();
      }
    }
    std::uint32_t used = IELE32(b + 32);
    if (used > 256) used = 0;
    if (used == 0 && h.BitCount >= 1 && h.BitCount <= 8) used = 1u << h.BitCount;
    if (used > 0 && r.Require(used, 4)) {
      colours.resize(used);
      for (TRGB& c : colours) {
        c.b = r.U8();
        c.g = r.U8();
        c.r = r.U8();
        r.U8();
      }
    }
  }
  if (r.Failed()) return progress.Fail("truncated BMP header"), false;
  params.SetColorMap(colours.data(), static_cast<int>(colours.size()));

  if (h.Compression == kBI_RGB || h.Compression == kBI_BITFIELDS || h.Compression == kBI_ALPHABITFIELDS)
    params.BMP_COMPRESSION = ioBMP_UNCOMPRESSED;
  else if (h.RLE())
    params.BMP_COMPRESSION = ioBMP_RLE;

  if (h.Width < 0 || h.Height > 0x7FFFFFFF) return progress.Fail("bad BMP image size"), false;
  params.WIDTH = params.ORIGINALWIDTH = static_cast<std::int32_t>(h.Width);
  params.HEIGHT = params.ORIGINALHEIGHT = static_cast<std::int32_t>(h.Height);
  static constexpr struct {
    int Bits, BitsPerSample, SamplesPerPixel;
  } kDepths[] = {{1, 1, 1}, {4, 4, 1}, {8, 8, 1}, {16, 5, 3}, {24, 8, 3}, {32, 8, 4}};
  for (const auto& d : kDepths)
    if (d.Bits == h.BitCount) {
      params.BITSPERSAMPLE = d.BitsPerSample;
      params.SAMPLESPERPIXEL = d.SamplesPerPixel;
    }
  return true;
}

// ---- step 2: the plan -------------------------------------------------------------------
// What a stored row needs to become an image row, fixed before the first row.
struct TBMPRows {
  int Width = 0;
  std::size_t CopyBytes = 0;  // bytes of a same-layout row that fit the image row
  TBMPColourTable Table;
  TBitField Red, Green, Blue, Alpha;
};
// Stored row (src) to image row (dst). Same-layout rows are already in dst.
using TBMPRowFunc = void (*)(const TBMPRows& p, const std::uint8_t* src, std::uint8_t* dst);
// The row's alpha into a.
using TBMPAlphaFunc = void (*)(const TBMPRows& p, const std::uint8_t* src, std::uint8_t* a);

void RowAsIs(const TBMPRows&, const std::uint8_t*, std::uint8_t*) {}
void RowInverted(const TBMPRows& p, const std::uint8_t*, std::uint8_t* dst) {
  for (std::size_t i = 0; i < p.CopyBytes; ++i) dst[i] = static_cast<std::uint8_t>(~dst[i]);
}
inline std::uint8_t Index1(const std::uint8_t* src, int x) { return (src[x >> 3] >> (7 - (x & 7))) & 1; }
inline std::uint8_t Index4(const std::uint8_t* src, int x) { return (x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4); }
template <std::uint8_t (*Index)(const std::uint8_t*, int)>
void RowIndexes(const TBMPRows& p, const std::uint8_t* src, std::uint8_t* dst) {
  for (int x = 0; x < p.Width; ++x) dst[x] = Index(src, x);
}
template <std::uint8_t (*Index)(const std::uint8_t*, int)>
void RowColours(const TBMPRows& p, const std::uint8_t* src, std::uint8_t* dst) {
  auto* out = reinterpret_cast<TRGB*>(dst);
  for (int x = 0; x < p.Width; ++x) out[x] = p.Table.Entry[Index(src, x)];
}
void Row8Indexes(const TBMPRows& p, const std::uint8_t* src, std::uint8_t* dst) {
  std::memcpy(dst, src, static_cast<std::size_t>(p.Width));
}
void Row8Colours(const TBMPRows& p, const std::uint8_t* src, std::uint8_t* dst) {
  auto* out = reinterpret_cast<TRGB*>(dst);
  for (int x = 0; x < p.Width; ++x) out[x] = p.Table.Entry[src[x]];
}
template <int Bytes>
std::uint32_t FieldPixel(const std::uint8_t* src, int x) {
  return Bytes == 2 ? IELE16(src + 2 * x) : IELE32(src + 4 * x);
}
template <int Bytes>
void RowFields(const TBMPRows& p, const std::uint8_t* src, std::uint8_t* dst) {
  auto* out = reinterpret_cast<TRGB*>(dst);
  for (int x = 0; x < p.Width; ++x) {
    const std::uint32_t v = FieldPixel<Bytes>(src, x);
    out[x] = TRGB{p.Blue.Get(v), p.Green.Get(v), p.Red.Get(v)};
  }
}
void Row32(const TBMPRows& p, const std::uint8_t* src, std::uint8_t* dst) {
  auto* out = reinterpret_cast<TRGB*>(dst);
  for (int x = 0; x < p.Width; ++x) out[x] = TRGB{src[4 * x], src[4 * x + 1], src[4 * x + 2]};
}
void Alpha32(const TBMPRows& p, const std::uint8_t* src, std::uint8_t* a) {
  for (int x = 0; x < p.Width; ++x) a[x] = src[4 * x + 3];
}
template <int Bytes>
void AlphaFields(const TBMPRows& p, const std::uint8_t* src, std::uint8_t* a) {
  for (int x = 0; x < p.Width; ++x) a[x] = p.Alpha.Get(FieldPixel<Bytes>(src, x));
}

// Row functions by depth and how the image keeps the pixels. Variant: for 1
// bit, white comes first; for 32 bits, masks other than the plain layout.
struct TBMPRowChoice {
  int Bits;
  TIEPixelFormat Format;
  bool Variant;
  TBMPRowFunc Row;
};
constexpr TBMPRowChoice kRowChoices[] = {
    {1, ie1g, false, RowAsIs},
    {1, ie1g, true, RowInverted},
    {1, ie8p, false, RowIndexes<Index1>},
    {1, ie24RGB, false, RowColours<Index1>},
    {4, ie8p, false, RowIndexes<Index4>},
    {4, ie24RGB, false, RowColours<Index4>},
    {8, ie8p, false, Row8Indexes},
    {8, ie24RGB, false, Row8Colours},
    {16, ie24RGB, false, RowFields<2>},
    {24, ie24RGB, false, RowAsIs},
    {32, ie24RGB, false, Row32},
    {32, ie24RGB, true, RowFields<4>},
};

struct TBMPPlan {
  TIEPixelFormat Format = ie24RGB;
  std::int64_t RowBytes = 0;       // a stored row, padded
  std::int64_t PixelRowBytes = 0;  // a stored row's pixels: a row cut after them is whole
  bool SameLayout = false;         // stored rows are image rows
  TBMPRows Rows;
  TBMPRowFunc Row = nullptr;
  TBMPAlphaFunc AlphaRow = nullptr;  // null: no alpha
};

// Everything the rows need, or false (with the failure reported).
bool Plan(const TBMPHeader& h, TIOParamsVals& params, TIEReader& r, bool ignoreAlpha, TProgressRec& progress,
          TBMPPlan& plan) {
  const int width = static_cast<int>(h.Width), height = static_cast<int>(h.Height);
  if (width == 0 || height == 0) return progress.Fail("the BMP image has no pixels"), false;
  if (!Supported(h.BitCount, h.Compression)) return progress.Fail("unsupported BMP depth or compression"), false;

  const TOneBit oneBit = h.BitCount == 1 ? ClassifyOneBit(h.Colours) : TOneBit::Plain;
  TIEPixelFormat format = ie24RGB;
  // Two colours other than black and white load as colours, like the 4- and
  // 8-bit palettes: indexes only when native formats are asked for.
  if (h.BitCount == 1) format = oneBit != TOneBit::Coloured ? ie1g : params.ISNATIVEPIXELFORMAT ? ie8p : ie24RGB;
  else if ((h.BitCount == 4 || h.BitCount == 8) && params.ISNATIVEPIXELFORMAT) format = ie8p;
  if (!IEImageSizeAllowed(width, height, IEPixelFormatBits[format])) return progress.Fail("BMP image too large"), false;
  plan.Format = format;

  if (h.PixelOffset > 0 && !r.SeekOffset(h.PixelOffset))
    return progress.Fail("BMP pixel data offset out of range"), false;
  std::int64_t pixelBytes = 0;
  IECheckedRowLen(width, h.BitCount, 32, plan.RowBytes);
  if (!IECheckedMul(plan.RowBytes, height, pixelBytes)) return progress.Fail("BMP image too large"), false;
  // Raw rows take their full size; run-length data may be far smaller than
  // the image (deltas and an early end skip whole areas), so past 64 MB of
  // pixels its shortest coding without skips counts: runs of 255 pixels and
  // an end of line per row.
  const bool canHold =
      h.RLE() ? IEDataCanHold(r.Remaining(), std::int64_t(height) * ((std::int64_t(width) + 254) / 255 * 2 + 2),
                              std::int64_t(width) * height * std::max(1, IEPixelFormatBits[format] / 8),
                              std::int64_t(64) << 20)
              : IEDataCanHold(r.Remaining(), pixelBytes);
  if (!canHold) return progress.Fail("BMP data far too short for the image size"), false;

  TBMPRows& rows = plan.Rows;
  rows.Width = width;
  rows.Table.Build(h.Colours);
  if (h.RLE()) return true;

  // 1-bit (as ie1g) and 24-bit file rows are image rows: read them in place.
  plan.SameLayout = format == ie1g || h.BitCount == 24;
  plan.PixelRowBytes = (std::int64_t(width) * h.BitCount + 7) / 8;
  const bool customMasks = h.HaveMasks && (h.BitCount == 16 || !(h.Masks[0] == 0xFF0000 && h.Masks[1] == 0xFF00 &&
                                                                   h.Masks[2] == 0xFF));
  if (h.BitCount == 16 || customMasks) {
    const bool defaults = !h.HaveMasks || (h.Masks[0] | h.Masks[1] | h.Masks[2]) == 0;
    rows.Red = TBitField(defaults ? (h.BitCount == 16 ? 0x7C00 : 0xFF0000) : h.Masks[0]);
    rows.Green = TBitField(defaults ? (h.BitCount == 16 ? 0x03E0 : 0xFF00) : h.Masks[1]);
    rows.Blue = TBitField(defaults ? (h.BitCount == 16 ? 0x001F : 0xFF) : h.Masks[2]);
    rows.Alpha = TBitField(h.Masks[3]);
  }
  const bool variant = h.BitCount == 1 ? oneBit == TOneBit::Inverted : h.BitCount == 32 && customMasks;
  for (const TBMPRowChoice& c : kRowChoices)
    if (c.Bits == h.BitCount && c.Format == format && c.Variant == variant) plan.Row = c.Row;

  // 32-bit pixels carry alpha in their fourth byte, or where an alpha mask
  // says. ignoreAlpha is about the fourth byte of plain 32-bit pixels, which
  // files fill with anything; an alpha mask the header declares means alpha.
  const bool alphaSource = h.BitCount == 32 ? (!customMasks || rows.Alpha.Bits > 0) : rows.Alpha.Bits > 0;
  const bool declaredAlpha = h.HaveMasks && h.Masks[3] != 0;
  if (alphaSource && (!ignoreAlpha || declaredAlpha))
    plan.AlphaRow = h.BitCount == 32 && !customMasks ? Alpha32 : h.BitCount == 16 ? AlphaFields<2> : AlphaFields<4>;
  return true;
}

// ---- step 3: the rows -------------------------------------------------------------------

// Sink of the run-length decoder: indexes or colours into the image.
template <bool Indexes>
struct TRLESink {
  TIEBitmap& Bitmap;
  const TBMPColourTable& Colours;
  bool TopDown;
  int Height;
  TIERowProgress& Progress;
  std::uint8_t* Line_ = nullptr;
  int FileRow = 0;  // rows the data has finished, in file order

  void Row(int r) {
    FileRow = Height - 1 - r;
    Line_ = Bitmap.GetScanLine(TopDown ? Height - 1 - r : r);
  }
  void Put(int x, std::uint8_t v) {
    if constexpr (Indexes) {
      Line_[x] = v;
    } else {
      reinterpret_cast<TRGB*>(Line_)[x] = Colours.Entry[v];
    }
  }
  bool Line(int rowsDone) { return Progress.Done(rowsDone); }
};

// Run-length rows; returns the rows finished, in file order, and whether the
// data ended first.
int ReadRLERows(TIEReader& r, const TBMPHeader& h, const TBMPPlan& plan, TIEBitmap& bitmap, TIERowProgress& rows,
                bool& truncated) {
  const int width = plan.Rows.Width, height = static_cast<int>(h.Height);
  const TBMPColourTable& table = plan.Rows.Table;
  std::int64_t size = h.DataSize > 0 ? h.DataSize - r.Offset() : std::int64_t(h.ImageSize);
  if (size <= 0 || size > r.Remaining()) size = r.Remaining();
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  r.Read(data.data(), size);
  const int bits = h.Compression == kBI_RLE8 ? 8 : 4;
  // Pixels the codes skip are index 0, whether the image keeps indexes or colours.
  if (plan.Format == ie24RGB && !(table.Entry[0] == TRGB{}))
    for (int y = 0; y < height; ++y) std::fill_n(reinterpret_cast<TRGB*>(bitmap.GetScanLine(y)), width, table.Entry[0]);
  auto decode = [&](auto& sink) {
    truncated = BMPDecodeRLE(data.data(), data.size(), bits, width, height, sink) == TBMPRLEEnd::DataEnd;
    return sink.FileRow;
  };
  if (plan.Format == ie8p) {
    TRLESink<true> sink{bitmap, table, h.TopDown, height, rows};
    return decode(sink);
  }
  TRLESink<false> sink{bitmap, table, h.TopDown, height, rows};
  return decode(sink);
}

// Raw stored rows into image rows of imageRowLen bytes, one at a time, by the
// planned row function: the whole-picture load and the row source share it.
class TBMPRawRows {
 public:
  TBMPRawRows(const TBMPPlan& plan, std::int64_t imageRowLen)
      : plan_(plan),
        straight_(plan.SameLayout && imageRowLen == plan.RowBytes),
        buffer_(straight_ ? 0 : static_cast<std::size_t>(plan.RowBytes)),
        p_(plan.Rows) {
    p_.CopyBytes = static_cast<std::size_t>(std::min<std::int64_t>(plan.RowBytes, imageRowLen));
  }

  // The next stored row from r into the image row dst. False when the file
  // ends before the row's pixels do: what came is kept, the rest decoded from
  // zeros. A file cut inside the last row's padding loses nothing.
  bool Next(TIEReader& r, std::uint8_t* dst) {
    const std::int64_t rowBytes = plan_.RowBytes;
    stored_ = straight_ ? dst : buffer_.data();
    const std::int64_t got = r.ReadSome(stored_, rowBytes);
    if (got < rowBytes) std::memset(stored_ + got, 0, static_cast<std::size_t>(rowBytes - got));
    if (plan_.SameLayout && !straight_) std::memcpy(dst, stored_, p_.CopyBytes);
    plan_.Row(p_, stored_, dst);
    return got >= plan_.PixelRowBytes;
  }
  // The alpha of the row just read.
  void Alpha(std::uint8_t* a) const { plan_.AlphaRow(p_, stored_, a); }

 private:
  const TBMPPlan& plan_;
  bool straight_;
  std::vector<std::uint8_t> buffer_;
  TBMPRows p_;
  std::uint8_t* stored_ = nullptr;
};

// Raw rows through the planned row function; same returns as ReadRLERows.
int ReadRawRows(TIEReader& r, const TBMPHeader& h, const TBMPPlan& plan, TIEBitmap& bitmap,
                std::unique_ptr<TIEMask>& alphaMask, TIERowProgress& rows, bool& truncated) {
  const int width = plan.Rows.Width, height = static_cast<int>(h.Height);
  TBMPRawRows raw(plan, bitmap.GetRowLen());
  TIEAlphaCollector alphaOut(alphaMask, plan.AlphaRow != nullptr, width, height, TIEAlphaDrop::Uniform);
  int rowsDecoded = height;
  for (int k = 0; k < height; ++k) {
    if (!rows.Done(k)) break;
    const int y = h.TopDown ? k : height - 1 - k;
    const bool whole = raw.Next(r, bitmap.GetScanLine(y));
    if (alphaOut.Active()) {
      raw.Alpha(alphaOut.Row(y));
      alphaOut.Note(y);
    }
    if (!whole) {  // the remaining rows stay 0
      truncated = true;
      rowsDecoded = k;
      break;
    }
  }
  alphaOut.Finish();
  return rowsDecoded;
}

// Stored rows, in file order, whose pixels all lie within the available bytes
// after the first row's start.
int WholeRawRows(const TBMPPlan& plan, std::int64_t available, int height) {
  const std::int64_t full = available / plan.RowBytes;
  const std::int64_t whole = full + (available % plan.RowBytes >= plan.PixelRowBytes ? 1 : 0);
  return static_cast<int>(std::min<std::int64_t>(whole, height));
}

// The rows of an uncompressed bitmap without alpha, top first: a bottom-up
// file is read a row at a time from where each row lies.
class TBMPRowSource final : public TIERowSource {
 public:
  TBMPRowSource(std::unique_ptr<TStream> stream, const TProgressRec& progress)
      : stream_(std::move(stream)), progress_(progress), r_(*stream_) {}

  // False: failed (in the progress record), or rows cannot be given
  // (Rowable() false).
  bool Open(TIOParamsVals& params, bool noFileHeader) {
    TBMPHeader& h = header_;
    if (!ReadHeader(r_, *stream_, noFileHeader, params, progress_, h)) return false;
    if (!Plan(h, params, r_, !params.BMP_HANDLETRANSPARENCY, progress_, plan_)) return false;
    // Run-length rows come in file order only; a palette needs the
    // bitmap's; alpha is dropped or kept by a look at every pixel.
    if (h.RLE() || plan_.AlphaRow != nullptr || plan_.Format == ie8p) return true;
    const int height = static_cast<int>(h.Height);
    pixelStart_ = r_.Position();
    // Rows are all at known places: a cut file says what it lacks before
    // any row is asked for, as the whole-picture load does after reading.
    wholeRows_ = WholeRawRows(plan_, r_.Remaining(), height);
    if (wholeRows_ < height) {
      progress_.RowsMissing("truncated BMP image data", wholeRows_, height, !h.TopDown);
      if (wholeRows_ == 0) return false;  // nothing came: failed
    }
    SetShape(plan_.Rows.Width, height, plan_.Format);
    raw_ = std::make_unique<TBMPRawRows>(plan_, static_cast<std::int64_t>(RowBytes()));
    rows_.emplace(progress_, height);
    return true;
  }
  bool Rowable() const { return raw_ != nullptr; }

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override {
    const int height = Height();
    for (int i = 0; i < count; ++i) {
      const int y = Position() + i;
      if (!rows_->Done(y)) return false;  // the user's stop
      const int k = header_.TopDown ? y : height - 1 - y;  // the stored row
      // Rows after the first one cut short stay 0, as in the whole-picture load.
      if (k > wholeRows_) {
        std::memset(rows[i], 0, RowBytes());
        continue;
      }
      // (The row after the last whole one may start past the end: it comes from zeros.)
      if (!header_.TopDown && !r_.Seek(std::min(pixelStart_ + std::int64_t(k) * plan_.RowBytes, r_.End())))
        return false;
      raw_->Next(r_, rows[i]);
    }
    return true;
  }

  std::unique_ptr<TStream> stream_;
  TProgressRec progress_;
  TIEReader r_;
  std::optional<TIERowProgress> rows_;
  TBMPHeader header_;
  TBMPPlan plan_;
  std::unique_ptr<TBMPRawRows> raw_;
  std::int64_t pixelStart_ = 0;
  int wholeRows_ = 0;
};

}  // namespace

void BMPReadStream(TStream& stream, TIEBitmap& bitmap, std::int64_t dataSize, TIOParamsVals& params,
                   TProgressRec& progress, bool preview, bool noFileHeader, std::unique_ptr<TIEMask>& alphaMask,
                   bool ignoreAlpha) {
  TIEReader r(stream);
  TBMPHeader h;
  h.DataSize = dataSize;
  if (!ReadHeader(r, stream, noFileHeader, params, progress, h) || preview) return;

  TBMPPlan plan;
  if (!Plan(h, params, r, ignoreAlpha, progress, plan)) return;
  bitmap.ForceReallocate = true;
  if (!bitmap.Allocate(plan.Rows.Width, static_cast<int>(h.Height), plan.Format))
    return progress.Fail("not enough memory for the BMP image");
  if (plan.Format == ie8p) {
    for (int i = 0; i < 256; ++i) bitmap.SetPalette(i, plan.Rows.Table.Entry[i]);
    bitmap.PaletteColorCount = h.BitCount == 1 ? 2 : 1 << h.BitCount;
  }

  TIERowProgress rows(progress, h.Height);
  bool truncated = false;
  const int rowsDecoded = h.RLE() ? ReadRLERows(r, h, plan, bitmap, rows, truncated)
                                  : ReadRawRows(r, h, plan, bitmap, alphaMask, rows, truncated);
  if (truncated) progress.RowsMissing("truncated BMP image data", rowsDecoded, h.Height, !h.TopDown);
}

bool BMPStartsWithInfoHeader(TStream& stream) {
  const std::int64_t pos = stream.GetPosition();
  std::uint8_t b[4] = {0, 0, 0, 0};
  const std::int64_t got = stream.Read(b, 4);
  stream.Seek(pos, soBeginning);
  if (got < 4 || (b[0] == 'B' && b[1] == 'M')) return false;
  switch (IELE32(b)) {
    case 12: case 40: case 52: case 56: case 64: case 108: case 124: return true;
    default: return false;
  }
}

std::unique_ptr<TIERowSource> BMPOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress) {
  const bool noFileHeader = BMPStartsWithInfoHeader(*stream);
  auto source = std::make_unique<TBMPRowSource>(std::move(stream), progress);
  if (!source->Open(params, noFileHeader) || !source->Rowable()) return nullptr;
  return source;
}

}  // namespace pravik
