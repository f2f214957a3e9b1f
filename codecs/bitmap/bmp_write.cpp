// Windows bitmap writer: the depth follows the record (what the source's
// reader left there), palettes come from the quantizer, 4- and 8-bit images
// may be run-length coded.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "codecs/bitmap/bmp.h"
#include "codecs/bitmap/bmp_common.h"
#include "codecs/bitmap/bmp_rle.h"
#include "image/bitmap.h"
#include "image/convert.h"
#include "image/quantize.h"
#include "imageio/base/params.h"
#include "imageio/base/kit.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

struct THeaderFields {
  TIOBMPVersion Version;
  int Width, Height, BitCount;
  std::uint32_t Compression, ImageSize, FileSize, PixelOffset, ColoursUsed;
  std::int32_t PPMX, PPMY;
};

int HeaderSize(TIOBMPVersion v) { return v == ioBMP_BMOS2V1 ? 12 : v == ioBMP_BMOS2V2 ? 64 : 40; }

void WriteHeaders(TIEWriter& w, const THeaderFields& f) {
  w.U8('B');
  w.U8('M');
  w.U32LE(f.FileSize);
  w.U32LE(0);
  w.U32LE(f.PixelOffset);
  if (f.Version == ioBMP_BMOS2V1) {
    w.U32LE(12);
    w.U16LE(static_cast<std::uint16_t>(f.Width));
    w.U16LE(static_cast<std::uint16_t>(f.Height));
    w.U16LE(1);
    w.U16LE(static_cast<std::uint16_t>(f.BitCount));
    return;
  }
  const int size = HeaderSize(f.Version);
  w.U32LE(static_cast<std::uint32_t>(size));
  w.U32LE(static_cast<std::uint32_t>(f.Width));
  w.U32LE(static_cast<std::uint32_t>(f.Height));  // positive: bottom-up
  w.U16LE(1);
  w.U16LE(static_cast<std::uint16_t>(f.BitCount));
  w.U32LE(f.Compression);
  w.U32LE(f.ImageSize);
  w.U32LE(static_cast<std::uint32_t>(f.PPMX));
  w.U32LE(static_cast<std::uint32_t>(f.PPMY));
  w.U32LE(f.ColoursUsed);
  w.U32LE(f.ColoursUsed);
  w.Fill(0, size - 40);
}

// An owned copy of bitmap's pixels (no alpha channel) in another pixel format.
// The source is never changed.
void BMPConvertedCopy(TIEBitmap& source, TIEBitmap& dest, TIEPixelFormat format) {
  dest.AssignImage(source);
  dest.ConvertToPixelFormat(format);
}

// The largest palette index of an ie8p image.
int MaxIndex(TIEBitmap& bitmap) {
  int m = 0;
  for (int y = 0; y < bitmap.GetHeight() && m < 255; ++y) {
    const std::uint8_t* row = bitmap.GetScanLine(y);
    m = std::max<int>(m, *std::max_element(row, row + bitmap.GetWidth()));
  }
  return m;
}

// Whether a colour image has at most 256 colours (so 8 bits hold it exactly).
bool FitsAPalette(TIEBitmap& bitmap) {
  if (bitmap.GetPixelFormat() != ie24RGB) return bitmap.GetPixelFormat() == ie8p || bitmap.GetPixelFormat() == ie8g;
  std::vector<std::uint32_t> seen;  // sorted
  std::uint32_t last = 0xFFFFFFFFu;
  for (int y = 0; y < bitmap.GetHeight(); ++y) {
    const std::uint8_t* row = bitmap.GetScanLine(y);
    for (int x = 0; x < bitmap.GetWidth(); ++x) {
      const std::uint32_t c = row[3 * x] | row[3 * x + 1] << 8 | std::uint32_t(row[3 * x + 2]) << 16;
      if (c == last) continue;  // runs are the common case
      last = c;
      const auto at = std::lower_bound(seen.begin(), seen.end(), c);
      if (at != seen.end() && *at == c) continue;
      if (seen.size() == 256) return false;
      seen.insert(at, c);
    }
  }
  return true;
}

// ---- step 1: the plan ----------------------------------------------------------------------
struct TBMPWritePlan {
  int Width = 0, Height = 0, Depth = 24;
  TIOBMPVersion Version = ioBMP_BM;
  bool Core = false;  // OS/2 1.x: 12-byte header, 3-byte palette entries
  bool RLE = false;
  TIEBitmap* Source = nullptr;  // the pixels written: the image or a converted copy
  TIEBitmap Scratch;
  std::unique_ptr<TIEBitmap> TwoLevel;
  std::vector<TRGB> Palette;
  std::unique_ptr<TIEQuantizer> Quantizer;
  TIEBitmap* Alpha = nullptr;  // 32-bit rows take their fourth byte from here (null: 255)
};

// Depth, layout, palette and the pixels to write; false (failure reported)
// when the image cannot be written.
bool Plan(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool saveAlpha, TBMPWritePlan& p) {
  if (bitmap.IsEmpty()) return progress.Fail("there is no image to save"), false;
  p.Width = bitmap.GetWidth();
  p.Height = bitmap.GetHeight();
  if (params.BITSPERSAMPLE == 1) p.Depth = 1;
  else if (params.BITSPERSAMPLE == 4) p.Depth = 4;
  else if (params.SAMPLESPERPIXEL == 1) p.Depth = 8;
  else p.Depth = bitmap.GetHasAlphaChannel() ? 32 : 24;
  p.Version = params.BMP_VERSION <= ioBMP_BMOS2V2 ? params.BMP_VERSION : ioBMP_BM;
  p.Core = p.Version == ioBMP_BMOS2V1;
  if (p.Core && (p.Width > 0xFFFF || p.Height > 0xFFFF))
    return progress.Fail("image too large for an OS/2 1.x bitmap"), false;
  if (!p.Core && params.BMP_COMPRESSION == ioBMP_RLE && p.Depth != 4 && p.Depth != 8) {
    // Run-length coding is for palette pictures: a picture with few colours
    // is stored as one (losslessly); any other is stored plainly, and says so.
    if (p.Depth == 1 || (p.Depth == 24 && FitsAPalette(bitmap))) p.Depth = p.Depth == 1 ? 4 : 8;
    else progress.Warn("BMP run-length coding holds pictures of up to 256 colours; this one was written uncompressed");
  }
  p.RLE = !p.Core && params.BMP_COMPRESSION == ioBMP_RLE && (p.Depth == 4 || p.Depth == 8);

  p.Source = &bitmap;
  if (p.Depth == 4 || p.Depth == 8) {
    const bool keepIndexes = bitmap.GetPixelFormat() == ie8p && (p.Depth == 8 || MaxIndex(bitmap) < 16);
    if (!keepIndexes && bitmap.GetPixelFormat() != ie24RGB) {
      BMPConvertedCopy(bitmap, p.Scratch, ie24RGB);
      p.Source = &p.Scratch;
    }
    p.Palette.assign(std::size_t(1) << p.Depth, TRGB{});
    p.Quantizer = std::make_unique<TIEQuantizer>(*p.Source, p.Palette.data(), 255, 1 << p.Depth);
  } else if (p.Depth == 1) {
    p.Palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    if (bitmap.GetPixelFormat() != ie1g) {
      TRGB dark, light;
      p.TwoLevel = IETwoLevelCopy(bitmap, dark, light);
      if (!p.TwoLevel) return progress.Fail("not enough memory to convert the image"), false;
      p.Palette = {dark, light};
      p.Source = p.TwoLevel.get();
    }
  } else if (bitmap.GetPixelFormat() != ie24RGB) {
    BMPConvertedCopy(bitmap, p.Scratch, ie24RGB);
    p.Source = &p.Scratch;
  }
  if (p.Source->IsEmpty()) return progress.Fail("not enough memory to convert the image"), false;
  if (p.Depth <= 8) params.SetColorMap(p.Palette.data(), static_cast<int>(p.Palette.size()));
  p.Alpha = p.Depth == 32 && saveAlpha && bitmap.GetHasAlphaChannel() ? bitmap.GetAlphaChannel() : nullptr;
  return true;
}

// ---- step 3: the rows ------------------------------------------------------------------------
// One image row (src, image row y) into a stored row (out).
struct TBMPRowWriter {
  const TBMPWritePlan& Plan;
  std::vector<std::uint8_t> Indexes;  // 4 and 8 bits: the row's palette indexes
  std::vector<std::uint8_t> Coded;    // run-length coded row

  void Row24(const std::uint8_t* src, int, std::uint8_t* out) { std::memcpy(out, src, std::size_t(Plan.Width) * 3); }
  void Row32(const std::uint8_t* src, int y, std::uint8_t* out) {
    const std::uint8_t* a = Plan.Alpha != nullptr ? Plan.Alpha->GetScanLine(y) : nullptr;
    for (int x = 0; x < Plan.Width; ++x) {
      std::memcpy(&out[4 * std::size_t(x)], src + 3 * std::size_t(x), 3);
      out[4 * std::size_t(x) + 3] = a != nullptr ? a[x] : 255;
    }
  }
  void Row1(const std::uint8_t* src, int, std::uint8_t* out) {
    const int width = Plan.Width;
    const std::size_t bytes = (std::size_t(width) + 7) / 8;
    std::memcpy(out, src, bytes);
    if (width & 7) out[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width & 7));
  }
  // Palette indexes of the row, from an ie8p source or the quantizer.
  void MakeIndexes(const std::uint8_t* src) {
    if (Plan.Source->GetPixelFormat() == ie8p) {
      std::memcpy(Indexes.data(), src, Indexes.size());
      return;
    }
    Plan.Quantizer->GetRGBIndexes(reinterpret_cast<const TRGB*>(src), Indexes.data(), Plan.Width);
  }
  void Row8(const std::uint8_t* src, int, std::uint8_t* out) {
    MakeIndexes(src);
    std::memcpy(out, Indexes.data(), Indexes.size());
  }
  void Row4(const std::uint8_t* src, int, std::uint8_t* out) {
    MakeIndexes(src);
    std::fill(out, out + IEBitmapRowLen(Plan.Width, 4, 32), 0);
    for (int x = 0; x < Plan.Width; ++x)
      out[x >> 1] |= static_cast<std::uint8_t>((Indexes[x] & 15) << ((x & 1) ? 0 : 4));
  }
  // Run-length rows replace the stored row: coded into Coded.
  void RowRLE(const std::uint8_t* src, int, std::uint8_t*) {
    MakeIndexes(src);
    Coded.clear();
    if (Plan.Depth == 8) BMPEncodeRLE8Row(Indexes.data(), Plan.Width, Coded);
    else BMPEncodeRLE4Row(Indexes.data(), Plan.Width, Coded);
  }
};
using TBMPRowWrite = void (TBMPRowWriter::*)(const std::uint8_t* src, int y, std::uint8_t* out);

TBMPRowWrite PickRowWrite(const TBMPWritePlan& p) {
  if (p.RLE) return &TBMPRowWriter::RowRLE;
  static constexpr struct {
    int Depth;
    TBMPRowWrite Write;
  } kRows[] = {{1, &TBMPRowWriter::Row1},
               {4, &TBMPRowWriter::Row4},
               {8, &TBMPRowWriter::Row8},
               {24, &TBMPRowWriter::Row24},
               {32, &TBMPRowWriter::Row32}};
  for (const auto& r : kRows)
    if (r.Depth == p.Depth) return r.Write;
  return &TBMPRowWriter::Row24;
}

// The header fields before the rows (sizes patched in after them).
THeaderFields FirstHeader(const TBMPWritePlan& plan, const TIOParamsVals& params) {
  const int depth = plan.Depth;
  return THeaderFields{plan.Version,
                       plan.Width,
                       plan.Height,
                       0,
                       plan.RLE ? (depth == 4 ? 2u : 1u) : 0u,
                       0,
                       0,
                       0,
                       depth <= 8 ? (1u << depth) : 0u,
                       BMPPPMFromDpi(params.DPIX()),
                       BMPPPMFromDpi(params.DPIY())};
}

// The headers again with the sizes now known, and the stream left at the end.
void PatchHeaders(TIEWriter& w, THeaderFields f, int depth, std::int64_t start, std::int64_t pixelStart,
                  std::int64_t end) {
  f.BitCount = depth;
  f.FileSize = static_cast<std::uint32_t>(std::min<std::int64_t>(end - start, 0xFFFFFFFF));
  f.PixelOffset = static_cast<std::uint32_t>(pixelStart - start);
  f.ImageSize = static_cast<std::uint32_t>(std::min<std::int64_t>(end - pixelStart, 0xFFFFFFFF));
  w.Seek(start);
  WriteHeaders(w, f);
  w.Seek(end);
}

}  // namespace

void BMPWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                    bool saveAlpha) {
  TBMPWritePlan plan;
  if (!Plan(bitmap, params, progress, saveAlpha, plan)) return;
  const int width = plan.Width, height = plan.Height, depth = plan.Depth;

  // ---- step 2: headers and palette (the sizes are patched in at the end) ---------------------
  TIEWriter w(stream, progress);
  const std::int64_t start = w.Position();
  const THeaderFields f = FirstHeader(plan, params);
  WriteHeaders(w, f);
  for (const TRGB& c : plan.Palette) {
    w.U8(c.b);
    w.U8(c.g);
    w.U8(c.r);
    if (!plan.Core) w.U8(0);
  }
  const std::int64_t pixelStart = w.Position();

  // ---- step 3: rows, bottom first --------------------------------------------------------------
  const std::int64_t rowBytes = IEBitmapRowLen(width, depth, 32);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
  TBMPRowWriter writer{plan, std::vector<std::uint8_t>(depth == 4 || depth == 8 ? std::size_t(width) : 0), {}};
  const TBMPRowWrite rowWrite = PickRowWrite(plan);
  TIERowProgress rows(progress, height);
  bool stopped = false;
  for (int y = height - 1; y >= 0; --y) {
    // Stops on a failed write as well as on the user's stop.
    if (!rows.Done(height - 1 - y) || w.Aborted()) {
      stopped = true;
      break;
    }
    (writer.*rowWrite)(plan.Source->GetScanLine(y), y, row.data());
    if (plan.RLE) w.Write(writer.Coded.data(), static_cast<std::int64_t>(writer.Coded.size()));
    else w.Write(row.data(), rowBytes);
  }
  if (plan.RLE && !stopped) {
    w.U8(0);
    w.U8(1);
  }
  if (stopped || w.Aborted()) return;

  PatchHeaders(w, f, depth, start, pixelStart, w.Position());
}

bool BMPTakesRows(TIEPixelFormat format, const TIOParamsVals& params) {
  // 24-bit rows as they are (16-bit ones narrowed as the whole picture
  // would be), and grey rows (a grey source's) as the 8-bit levels of the
  // grey ramp the whole picture would be given; any other palette (and
  // run-length coding, which needs one) is computed from the whole picture.
  if (params.BITSPERSAMPLE == 1 || params.BITSPERSAMPLE == 4 || params.BMP_COMPRESSION == ioBMP_RLE) return false;
  if (params.SAMPLESPERPIXEL == 1) return format == ie8g;
  return format == ie24RGB || format == ie48RGB;
}

void BMPWriteRows(TStream& stream, TIERowSource& given, TIOParamsVals& params, TProgressRec& progress) {
  if (!BMPTakesRows(given.PixelFormat(), params)) return progress.Fail("BMP rows in a form this writer cannot take");
  std::optional<TIENarrowRowSource> narrow;
  if (given.PixelFormat() == ie48RGB) narrow.emplace(given);
  TIERowSource& source = narrow ? static_cast<TIERowSource&>(*narrow) : given;
  TBMPWritePlan plan;
  plan.Width = source.Width();
  plan.Height = source.Height();
  if (plan.Width < 1 || plan.Height < 1) return progress.Fail("there is no image to save");
  const bool grey = source.PixelFormat() == ie8g;
  plan.Depth = grey ? 8 : 24;
  plan.Version = params.BMP_VERSION <= ioBMP_BMOS2V2 ? params.BMP_VERSION : ioBMP_BM;
  plan.Core = plan.Version == ioBMP_BMOS2V1;
  if (plan.Core && (plan.Width > 0xFFFF || plan.Height > 0xFFFF))
    return progress.Fail("image too large for an OS/2 1.x bitmap");
  const int width = plan.Width, height = plan.Height;

  TIEWriter w(stream, progress);
  const std::int64_t start = w.Position();
  const THeaderFields f = FirstHeader(plan, params);
  WriteHeaders(w, f);
  // A grey picture's palette: the quantizer's ramp, each level its own index.
  for (int level = 0; grey && level < 256; ++level) {
    for (int c = 0; c < 3; ++c) w.U8(static_cast<std::uint8_t>(level));
    if (!plan.Core) w.U8(0);
  }
  const std::int64_t pixelStart = w.Position();

  // The file keeps its rows bottom first and they come top first: each goes
  // straight to its place.
  const std::int64_t rowBytes = IEBitmapRowLen(width, plan.Depth, 32);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
  TIERowProgress rows(progress, height);
  for (int y = 0; y < height; ++y) {
    // Stops on a failed write or read as well as on the user's stop.
    if (!rows.Done(y) || w.Aborted() || !source.ReadRow(row.data())) return;
    w.Seek(pixelStart + std::int64_t{height - 1 - y} * rowBytes);
    w.Write(row.data(), rowBytes);
  }
  if (w.Aborted()) return;
  PatchHeaders(w, f, plan.Depth, start, pixelStart, pixelStart + std::int64_t{height} * rowBytes);
}

}  // namespace pravik
