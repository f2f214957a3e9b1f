// PCX writer: 1 bit (two colours), 4 bits (16-colour header palette), 8 bits
// (256-colour palette at the end) or 24 bits in three planes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/pcx/pcx.h"
#include "codecs/pcx/pcx_private.h"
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

// Run-length codes one line of n bytes: runs of up to 63 equal bytes, and
// single bytes that would read as a run header, become (192 + count, byte).
// out has room for 2 n bytes. Returns the coded length.
std::size_t PCXEncodeLine(const std::uint8_t* src, std::size_t n, std::uint8_t* out) {
  std::uint8_t* o = out;
  std::size_t i = 0;
  while (i < n) {
    // Bytes that stand for themselves go out in one copy.
    std::size_t j = i;
    while (j < n && src[j] < 0xC0 && (j + 1 == n || src[j + 1] != src[j])) ++j;
    std::memcpy(o, src + i, j - i);
    o += j - i;
    i = j;
    if (i == n) break;
    const std::uint8_t b = src[i];
    std::size_t run = 1;
    while (i + run < n && run < 63 && src[i + run] == b) ++run;
    *o++ = static_cast<std::uint8_t>(0xC0 | run);
    *o++ = b;
    i += run;
  }
  return static_cast<std::size_t>(o - out);
}

void WriteHeader(TIEWriter& w, const TPCXHeader& h) {
  w.U8(h.Manufacturer);
  w.U8(h.Version);
  w.U8(h.Encoding);
  w.U8(h.BitsPerPixel);
  w.U16LE(h.XMin);
  w.U16LE(h.YMin);
  w.U16LE(h.XMax);
  w.U16LE(h.YMax);
  w.U16LE(h.HRes);
  w.U16LE(h.VRes);
  for (const TRGB& c : h.Palette) {
    w.U8(c.r);
    w.U8(c.g);
    w.U8(c.b);
  }
  w.U8(0);
  w.U8(h.Planes);
  w.U16LE(h.BytesPerLine);
  w.U16LE(h.PaletteInfo);
  w.Fill(0, 58);
}

// The depth the record asks for: 1, 4, 8, or 24 for anything else.
int AskedDepth(const TIOParamsVals& params) {
  const std::int64_t asked = std::int64_t(params.BITSPERSAMPLE) * params.SAMPLESPERPIXEL;  // any record's values
  const int depth = params.BITSPERSAMPLE == 1 ? 1 : static_cast<int>(std::clamp<std::int64_t>(asked, 0, 32));
  // Depths PCX has no layout for are written as true colour.
  return depth == 1 || depth == 4 || depth == 8 ? depth : 24;
}

// The header for an image of this size and depth; false (failure reported)
// when PCX cannot hold it. The palettes are left to the caller.
bool PlanHeader(int width, int height, int depth, const TIOParamsVals& params, TProgressRec& progress, TPCXHeader& h) {
  h.Version = static_cast<std::uint8_t>(params.PCX_VERSION);
  h.Encoding = params.PCX_COMPRESSION != ioPCX_UNCOMPRESSED ? 1 : 0;
  h.XMax = static_cast<std::uint16_t>(width - 1);
  h.YMax = static_cast<std::uint16_t>(height - 1);
  // Resolutions from another file may be anything: kept to the 16-bit fields.
  h.HRes = static_cast<std::uint16_t>(std::clamp(params.DPIX(), 0, 65535));
  h.VRes = static_cast<std::uint16_t>(std::clamp(params.DPIY(), 0, 65535));
  std::int64_t bpl = depth == 1 ? (width + 7) / 8 : depth == 4 ? (width + 1) / 2 : width;
  bpl += bpl & 1;  // always even
  if (width > 65536 || height > 65536 || bpl > 65535) return progress.Fail("image too large for PCX"), false;
  h.BytesPerLine = static_cast<std::uint16_t>(bpl);
  h.BitsPerPixel = depth == 24 ? 8 : static_cast<std::uint8_t>(depth);
  h.Planes = depth == 24 ? 3 : 1;
  h.PaletteInfo = depth == 24 ? 0 : 1;
  if (depth == 1) {
    h.Palette[0] = CreateRGB(0, 0, 0);
    h.Palette[1] = CreateRGB(255, 255, 255);
  }
  return true;
}

// Image rows (ie1g for 1 bit, TRGB otherwise) into plane lines, run-length
// coded when the header says: the whole-picture writer and the row writer
// share it. quantizer: the palette's, for 4 and 8 bits.
class TPCXRowWriter {
 public:
  TPCXRowWriter(const TPCXHeader& h, int width, int depth, const TIEQuantizer* quantizer)
      : h_(h), width_(width), depth_(depth), quantizer_(quantizer),
        lines_(std::size_t(h.BytesPerLine) * h.Planes, 0), coded_(std::size_t(h.BytesPerLine) * 2) {}

  void Row(TIEWriter& w, const std::uint8_t* row) {
    const std::size_t lineLen = h_.BytesPerLine;
    const auto* px = reinterpret_cast<const TRGB*>(row);
    switch (depth_) {
      case 1:
        std::memcpy(lines_.data(), row, static_cast<std::size_t>((width_ + 7) / 8));
        break;
      case 4:
        std::memset(lines_.data(), 0, lineLen);
        for (int x = 0; x < width_; ++x)
          lines_[x >> 1] |= static_cast<std::uint8_t>(quantizer_->GetRGBIndex(px[x]) << ((x & 1) ? 0 : 4));
        break;
      case 8:
        for (int x = 0; x < width_; ++x) lines_[x] = static_cast<std::uint8_t>(quantizer_->GetRGBIndex(px[x]));
        break;
      default: {
        std::uint8_t* red = lines_.data();
        std::uint8_t* green = red + lineLen;
        std::uint8_t* blue = green + lineLen;
        for (int x = 0; x < width_; ++x) {
          red[x] = px[x].r;
          green[x] = px[x].g;
          blue[x] = px[x].b;
        }
      }
    }
    // Lines are padded with zeros to the even length, so a coded line also
    // decodes to exactly bytes-per-line bytes.
    for (int p = 0; p < h_.Planes; ++p) {
      const std::uint8_t* line = &lines_[lineLen * p];
      if (h_.Encoding == 1) w.Write(coded_.data(), static_cast<std::int64_t>(PCXEncodeLine(line, lineLen, coded_.data())));
      else w.Write(line, static_cast<std::int64_t>(lineLen));
    }
  }

 private:
  const TPCXHeader& h_;
  int width_, depth_;
  const TIEQuantizer* quantizer_;
  std::vector<std::uint8_t> lines_, coded_;
};

}  // namespace

void WritePcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  const int width = bitmap.GetWidth(), height = bitmap.GetHeight();
  if (bitmap.IsEmpty() || width < 1 || height < 1) return progress.Fail("there is no image to save");
  const int depth = AskedDepth(params);
  TPCXHeader h;
  if (!PlanHeader(width, height, depth, params, progress, h)) return;

  // The source in the pixel format the depth is taken from.
  TIEBitmap* src = &bitmap;
  std::unique_ptr<TIEBitmap> temp;
  if (depth == 1) {
    if (bitmap.GetPixelFormat() != ie1g) {
      temp = IETwoLevelCopy(bitmap, h.Palette[0], h.Palette[1]);
      if (!temp) return progress.Fail("not enough memory for the PCX image");
      src = temp.get();
    }
  } else if (bitmap.GetPixelFormat() != ie24RGB) {
    temp = std::make_unique<TIEBitmap>(width, height, ie24RGB);
    temp->CopyAndConvertFormat(bitmap);
    src = temp.get();
  }
  if (src->IsEmpty()) return progress.Fail("not enough memory for the PCX image");

  TRGB palette256[256];
  std::unique_ptr<TIEQuantizer> quantizer;
  if (depth == 4 || depth == 8) {
    quantizer = std::make_unique<TIEQuantizer>(*src, depth == 4 ? h.Palette : palette256, 255, depth == 4 ? 16 : 256);
  }

  TIEWriter w(stream, progress);
  WriteHeader(w, h);
  TPCXRowWriter rowWriter(h, width, depth, quantizer.get());
  TIERowProgress rows(progress, height);
  for (int y = 0; y < height; ++y) {
    if (!rows.Done(y)) return;
    rowWriter.Row(w, src->GetScanLine(y));
  }
  if (depth == 8 && !w.Aborted()) {
    w.U8(0x0C);
    for (const TRGB& c : palette256) {
      w.U8(c.r);
      w.U8(c.g);
      w.U8(c.b);
    }
  }
  w.Flush();
  rows.Done(height);
}

bool PCXTakesRows(TIEPixelFormat format, const TIOParamsVals& params) {
  // Three planes from colour rows, one from ie1g rows; a palette, or two
  // levels chosen for a colour picture, take the whole picture.
  const int depth = AskedDepth(params);
  return (format == ie24RGB && depth == 24) || (format == ie1g && depth == 1);
}

void PCXWriteRows(TStream& stream, TIERowSource& source, TIOParamsVals& params, TProgressRec& progress) {
  if (!PCXTakesRows(source.PixelFormat(), params)) return progress.Fail("PCX rows in a form this writer cannot take");
  const int width = source.Width(), height = source.Height();
  if (width < 1 || height < 1) return progress.Fail("there is no image to save");
  const int depth = AskedDepth(params);
  TPCXHeader h;
  if (!PlanHeader(width, height, depth, params, progress, h)) return;

  TIEWriter w(stream, progress);
  WriteHeader(w, h);
  TPCXRowWriter rowWriter(h, width, depth, nullptr);
  std::vector<std::uint8_t> row(source.RowBytes());
  TIERowProgress rows(progress, height);
  for (int y = 0; y < height; ++y) {
    // Stops on a failed read or write as well as on the user's stop.
    if (!rows.Done(y) || w.Aborted() || !source.ReadRow(row.data())) return;
    rowWriter.Row(w, row.data());
  }
  w.Flush();
  rows.Done(height);
}

}  // namespace pravik
