// TGA writer: colour-mapped (2, 16 or 256 colours), 8-bit grey, 24-bit and
// 32-bit (with alpha) images, run-length coded where the parameters ask,
// followed by the version-2 extension area and footer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/tga/tga.h"
#include "codecs/tga/tga_private.h"
#include "image/bitmap.h"
#include "image/colour.h"
#include "image/convert.h"
#include "image/mask.h"
#include "image/quantize.h"
#include "imageio/base/params.h"
#include "imageio/base/kit.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// Run-length codes a row of n elements of `size` bytes: runs of 2 to 128
// equal elements become run packets, everything between them raw packets of
// up to 128 elements. Packets never cross rows. Returns the coded length;
// out has room for n * (size + 1) bytes.
template <int size>
std::size_t TGAEncodeRowOf(const std::uint8_t* src, int n, std::uint8_t* out) {
  auto same = [&](int a, int b) { return std::memcmp(src + a * size, src + b * size, std::size_t(size)) == 0; };
  std::uint8_t* o = out;
  int i = 0;
  while (i < n) {
    int run = 1;
    while (i + run < n && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      *o++ = static_cast<std::uint8_t>(0x80 | (run - 1));
      std::memcpy(o, src + i * size, std::size_t(size));
      o += size;
      i += run;
      continue;
    }
    // Raw up to, not including, the first element that starts a run.
    int count = 0;
    while (i + count < n && count < 128 && !(i + count + 1 < n && same(i + count, i + count + 1))) ++count;
    *o++ = static_cast<std::uint8_t>(count - 1);
    std::memcpy(o, src + i * size, std::size_t(count) * size);
    o += std::size_t(count) * size;
    i += count;
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t TGAEncodeRow(const std::uint8_t* src, int n, int size, std::uint8_t* out) {
  switch (size) {
    case 1: return TGAEncodeRowOf<1>(src, n, out);
    case 3: return TGAEncodeRowOf<3>(src, n, out);
    default: return TGAEncodeRowOf<4>(src, n, out);
  }
}

// A ratio as a 16-bit numerator over 10000, or over a smaller denominator
// when the value does not fit; 0 / 0 (not given) for values that are not positive.
void Ratio16(double v, std::uint16_t& num, std::uint16_t& den) {
  num = den = 0;
  if (!(v > 0) || !std::isfinite(v)) return;
  double d = 10000;
  if (v * d > 65535) d = std::max(1.0, std::floor(65535 / v));
  num = static_cast<std::uint16_t>(std::min(65535.0, std::round(v * d)));
  den = static_cast<std::uint16_t>(d);
}

void FixedText(TIEWriter& w, const std::string& s, int size) {
  const int n = std::min(static_cast<int>(s.size()), size - 1);
  w.Write(s.data(), n);
  w.Fill(0, size - n);
}

void WriteExtensionAndFooter(TIEWriter& w, const TIOParamsVals& p, std::int64_t start, bool alpha) {
  const std::int64_t offset = w.Position() - start;
  w.U16LE(kTGAExtensionSize);
  FixedText(w, p.TGA_AUTHOR, 41);
  w.Fill(0, 324);  // comments
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (IEDecodeDate(p.TGA_DATE, year, month, day) && year > 0 && year < 65536) {
    const double frac = p.TGA_DATE - std::floor(p.TGA_DATE);
    const int secs = std::min(86399, static_cast<int>(std::lround(frac * 86400)));
    hour = secs / 3600;
    minute = secs / 60 % 60;
    second = secs % 60;
  } else {
    year = month = day = 0;
  }
  for (int v : {month, day, year, hour, minute, second}) w.U16LE(static_cast<std::uint16_t>(v));
  FixedText(w, p.TGA_IMAGENAME, 41);
  w.Fill(0, 50);  // job time, software id and version
  w.U8(0);
  w.U8(p.TGA_BACKGROUND.r);
  w.U8(p.TGA_BACKGROUND.g);
  w.U8(p.TGA_BACKGROUND.b);
  std::uint16_t num, den;
  Ratio16(p.TGA_ASPECTRATIO, num, den);
  w.U16LE(num);
  w.U16LE(den);
  Ratio16(p.TGA_GAMMA, num, den);
  w.U16LE(num);
  w.U16LE(den);
  w.Fill(0, 12);  // colour correction, postage stamp and scan-line offsets
  w.U8(alpha ? 3 : 0);  // attributes: 3 = the alpha channel holds real data
  w.U32LE(static_cast<std::uint32_t>(offset));
  w.U32LE(0);
  w.Write(kTGASignature, 18);  // with its 0 byte
}

// What the record asks for: 1 bit (two colours), 16 or 256 colours, 8-bit
// grey, true colour, or true colour with alpha; and how it is stored.
struct TTGAWritePlan {
  int Width = 0, Height = 0;
  int Asked = 24;
  int Depth = 24;  // stored bits per pixel
  bool Rle = false, Grey = false, Mapped = false;
  int MapLength = 0;
};

// False (failure reported) for a size TGA cannot hold. Sets the record's
// fields the file is written with.
bool PlanWrite(int width, int height, bool alpha, TIOParamsVals& params, TProgressRec& progress, TTGAWritePlan& p) {
  if (width > 65535 || height > 65535) return progress.Fail("image too large for TGA"), false;
  p.Width = width;
  p.Height = height;
  if (params.SAMPLESPERPIXEL == 1) {
    p.Asked = params.BITSPERSAMPLE == 1 || params.BITSPERSAMPLE == 4 || params.BITSPERSAMPLE == 8
                  ? params.BITSPERSAMPLE
                  : 24;  // other grey depths keep every colour
  } else {
    p.Asked = alpha ? 32 : 24;
  }
  if (p.Asked == 32) params.TGA_COMPRESSED = false;
  if (p.Asked == 4 || p.Asked == 8) params.COLORMAPCOUNT = 1 << p.Asked;
  p.Rle = params.TGA_COMPRESSED;
  p.Grey = p.Asked == 8 && params.TGA_GRAYLEVEL;
  // Palette images are stored as 8-bit indexes into a map of 2, 16 or 256
  // entries: 1- and 4-bit pixels are not TGA layouts other readers take, and
  // a map keeps the two colours of a two-colour image.
  p.Mapped = p.Asked == 1 || p.Asked == 4 || (p.Asked == 8 && !p.Grey);
  p.MapLength = p.Asked == 1 ? 2 : p.Asked == 4 ? 16 : 256;
  p.Depth = p.Asked <= 8 ? 8 : p.Asked;
  return true;
}

void WriteHeader(TIEWriter& w, const TTGAWritePlan& p, const TIOParamsVals& params, const TRGB* palette) {
  const std::string& id = params.TGA_DESCRIPTOR;
  const int idLength = std::min(static_cast<int>(id.size()), 254);
  w.U8(static_cast<std::uint8_t>(idLength + 1));
  w.U8(p.Mapped ? 1 : 0);
  const int kind = p.Mapped ? 1 : p.Grey ? 3 : 2;
  w.U8(static_cast<std::uint8_t>(kind + (p.Rle ? 8 : 0)));
  w.U16LE(0);
  // A grey image carries no map, so its map fields stay 0.
  w.U16LE(static_cast<std::uint16_t>(p.Mapped ? p.MapLength : 0));
  w.U8(p.Mapped ? 24 : 0);
  // The origin may come from any file: kept to the 16-bit fields, not wrapped.
  w.U16LE(static_cast<std::uint16_t>(std::clamp(params.TGA_XPOS, 0, 65535)));
  w.U16LE(static_cast<std::uint16_t>(std::clamp(params.TGA_YPOS, 0, 65535)));
  w.U16LE(static_cast<std::uint16_t>(p.Width));
  w.U16LE(static_cast<std::uint16_t>(p.Height));
  w.U8(static_cast<std::uint8_t>(p.Depth));
  w.U8(p.Depth == 32 ? 0x28 : 0x20);  // rows stored top first
  w.Write(id.data(), idLength);
  w.U8(0);
  if (p.Mapped)
    for (int i = 0; i < p.MapLength; ++i) w.Write(&palette[i], 3);
}

// Image rows (ie1g for 1 bit, TRGB otherwise) into stored rows, run-length
// coded when asked: the whole-picture writer and the row writer share it.
class TTGARowWriter {
 public:
  TTGARowWriter(const TTGAWritePlan& p, const TIEQuantizer* quantizer)
      : p_(p),
        quantizer_(quantizer),
        line_(std::size_t(p.Width) * (p.Depth / 8), 0),
        coded_(p.Rle ? std::size_t(p.Width) * (p.Depth / 8 + 1) : 0) {}

  // a: the row's alpha, for 32 bits.
  void Row(TIEWriter& w, const std::uint8_t* row, const std::uint8_t* a) {
    const int width = p_.Width, pixelBytes = p_.Depth / 8;
    const auto* px = reinterpret_cast<const TRGB*>(row);
    const std::uint8_t* out = line_.data();
    if (p_.Asked == 1) {
      for (int x = 0; x < width; ++x) line_[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (p_.Grey) {
      for (int x = 0; x < width; ++x) line_[x] = _RGBToGray(px[x]);
    } else if (p_.Mapped) {
      for (int x = 0; x < width; ++x) line_[x] = static_cast<std::uint8_t>(quantizer_->GetRGBIndex(px[x]));
    } else if (p_.Depth == 24) {
      out = row;
    } else {
      for (int x = 0; x < width; ++x) {
        std::memcpy(&line_[4 * std::size_t(x)], &px[x], 3);
        line_[4 * std::size_t(x) + 3] = a[x];
      }
    }
    if (p_.Rle) w.Write(coded_.data(), static_cast<std::int64_t>(TGAEncodeRow(out, width, pixelBytes, coded_.data())));
    else w.Write(out, std::int64_t(width) * pixelBytes);
  }

 private:
  const TTGAWritePlan& p_;
  const TIEQuantizer* quantizer_;
  std::vector<std::uint8_t> line_, coded_;
};

}  // namespace

void WriteTGAStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                    const TIEMask* alphaMask) {
  const TIEPixelFormat pf = bitmap.GetPixelFormat();
  if (bitmap.IsEmpty() || (pf != ie24RGB && pf != ie1g)) return progress.Fail("TGA writer needs a colour or black-and-white image");
  const int width = bitmap.GetWidth(), height = bitmap.GetHeight();
  if (alphaMask != nullptr && (alphaMask->Width() != width || alphaMask->Height() != height)) alphaMask = nullptr;
  TTGAWritePlan plan;
  if (!PlanWrite(width, height, alphaMask != nullptr && !alphaMask->AllSet, params, progress, plan)) return;

  // The source in the pixel format the rows are taken from.
  TRGB palette[256];
  TIEBitmap* src = &bitmap;
  std::unique_ptr<TIEBitmap> temp;
  if (plan.Asked == 1) {
    palette[0] = CreateRGB(0, 0, 0);
    palette[1] = CreateRGB(255, 255, 255);
    if (pf != ie1g) {
      temp = IETwoLevelCopy(bitmap, palette[0], palette[1]);
      if (!temp) return progress.Fail("not enough memory for the TGA image");
    }
  } else if (pf != ie24RGB) {
    temp = std::make_unique<TIEBitmap>(width, height, ie24RGB);
    temp->CopyAndConvertFormat(bitmap);
  }
  if (temp) src = temp.get();
  if (src->IsEmpty()) return progress.Fail("not enough memory for the TGA image");
  std::unique_ptr<TIEQuantizer> quantizer;
  if (plan.Mapped && plan.Asked != 1) quantizer = std::make_unique<TIEQuantizer>(*src, palette, 255, plan.MapLength);

  TIEWriter w(stream, progress);
  const std::int64_t start = w.Position();
  WriteHeader(w, plan, params, palette);
  TTGARowWriter rowWriter(plan, quantizer.get());
  TIERowProgress rows(progress, height);
  for (int y = 0; y < height; ++y) {
    rowWriter.Row(w, src->GetScanLine(y), plan.Depth == 32 ? alphaMask->GetScanLine(y) : nullptr);
    // Stops on the user's stop or a failed write: the file is not finished.
    if (!rows.Done(y + 1) || w.Aborted()) return;
  }
  WriteExtensionAndFooter(w, params, start, plan.Depth == 32);
  w.Flush();
}

bool TGATakesRows(TIEPixelFormat format, const TIOParamsVals& params) {
  // As PlanWrite decides without alpha: true colour and grey rows as they
  // come, two levels from ie1g rows, and a grey source's rows (ie8g) as
  // grey levels or as indexes into the grey ramp any grey picture's palette
  // is; a palette of colours is computed from the whole picture.
  const int bits = params.BITSPERSAMPLE;
  const int asked = params.SAMPLESPERPIXEL != 1 || (bits != 1 && bits != 4 && bits != 8) ? 24 : bits;
  if (format == ie1g) return asked == 1;
  if (format == ie8g) return asked == 8;
  return format == ie24RGB && (asked == 24 || (asked == 8 && params.TGA_GRAYLEVEL));
}

void TGAWriteRows(TStream& stream, TIERowSource& source, TIOParamsVals& params, TProgressRec& progress) {
  if (!TGATakesRows(source.PixelFormat(), params)) return progress.Fail("TGA rows in a form this writer cannot take");
  const int width = source.Width(), height = source.Height();
  if (width < 1 || height < 1) return progress.Fail("there is no image to save");
  TTGAWritePlan plan;
  if (!PlanWrite(width, height, false, params, progress, plan)) return;
  // Two levels are black and white, as for an ie1g picture; grey rows are
  // mapped through the quantizer of a grey picture, made from one grey pixel
  // (its ramp and indexes are those of every grey picture).
  TRGB palette[256] = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)};
  const bool grey = source.PixelFormat() == ie8g;
  std::unique_ptr<TIEQuantizer> quantizer;
  if (grey && plan.Mapped) {
    TIEBitmap greyPixel;
    if (!greyPixel.Allocate(1, 1, ie24RGB)) return progress.Fail("not enough memory for the TGA image");
    std::memset(greyPixel.GetScanLine(0), 0, 3);
    quantizer = std::make_unique<TIEQuantizer>(greyPixel, palette, 255, plan.MapLength);
  }

  TIEWriter w(stream, progress);
  const std::int64_t start = w.Position();
  WriteHeader(w, plan, params, palette);
  TTGARowWriter rowWriter(plan, quantizer.get());
  std::vector<std::uint8_t> row(source.RowBytes()), colour(grey ? std::size_t(width) * 3 : 0);
  TIERowProgress rows(progress, height);
  for (int y = 0; y < height; ++y) {
    // Stops on a failed read or write as well as on the user's stop.
    if (!source.ReadRow(row.data())) return;
    for (int x = 0; grey && x < width; ++x) std::memset(&colour[std::size_t(3) * x], row[std::size_t(x)], 3);
    rowWriter.Row(w, grey ? colour.data() : row.data(), nullptr);
    if (!rows.Done(y + 1) || w.Aborted()) return;
  }
  WriteExtensionAndFooter(w, params, start, false);
  w.Flush();
}

}  // namespace pravik
