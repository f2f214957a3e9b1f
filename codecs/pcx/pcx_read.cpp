// PCX reader: a 128-byte header, scan lines with every colour plane of a row
// in turn (optionally run-length coded), and for 256-colour images a palette
// in the last 768 bytes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "codecs/pcx/pcx.h"
#include "codecs/pcx/pcx_private.h"
#include "image/bitmap.h"
#include "imageio/base/kit.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// How the plane lines of a row become pixels.
enum class TPCXLayout {
  Mono,      // 1 plane of 1 bit: the bits are the ie1g row
  Indexed,   // up to 4 bits of index spread over the planes, into the header palette
  Palette8,  // 1 plane of 8 bits into the 256-colour palette
  RGB,       // 3 planes of 8 bits (a fourth plane, alpha, is dropped)
};

bool LayoutOf(int bits, int planes, TPCXLayout& layout) {
  if (planes < 1) return false;
  if (bits == 1 && planes == 1) layout = TPCXLayout::Mono;
  else if (bits == 8 && planes == 1) layout = TPCXLayout::Palette8;
  else if (bits == 8 && (planes == 3 || planes == 4)) layout = TPCXLayout::RGB;
  else if ((bits == 1 || bits == 2 || bits == 4) && bits * planes <= 4) layout = TPCXLayout::Indexed;
  else return false;
  return true;
}

// Decodes plane lines from the image data, read through r a bounded chunk at
// a time. A run that reaches past the end of a line is cut there and its
// rest starts the next line.
class TPCXLineDecoder {
 public:
  // size: the bytes of scan lines from r's position on.
  TPCXLineDecoder(TIEReader& r, std::int64_t size, bool rle)
      : r_(r), left_(size), rle_(rle), chunk_(static_cast<std::size_t>(std::min<std::int64_t>(size, kChunk)) + 1) {
    p_ = end_ = chunk_.data();
  }

  // Fills n bytes; false when the data ended first (the rest is then 0).
  bool Line(std::uint8_t* dst, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      if (runLeft_ > 0) {
        const std::size_t k = std::min<std::size_t>(runLeft_, n - done);
        std::memset(dst + done, runValue_, k);
        done += k;
        runLeft_ -= static_cast<unsigned>(k);
        continue;
      }
      if (p_ == end_ && !Refill()) break;
      const std::size_t span = std::min(n - done, static_cast<std::size_t>(end_ - p_));
      if (!rle_) {
        std::memcpy(dst + done, p_, span);
        p_ += span;
        done += span;
        continue;
      }
      // Literal bytes are the common case: copy them without the run logic,
      // eight at a time while none of the eight is a run header.
      {
        const std::uint8_t* s = p_;
        const std::uint8_t* const stop = p_ + span;
        std::uint8_t* d = dst + done;
        while (stop - s >= 8) {
          std::uint64_t w;
          std::memcpy(&w, s, 8);
          if ((w & (w << 1) & 0x8080808080808080ull) != 0) break;  // a byte of 0xC0 or more
          std::memcpy(d, s, 8);
          s += 8;
          d += 8;
        }
        while (s < stop && *s < 0xC0) *d++ = *s++;
        done += static_cast<std::size_t>(s - p_);
        p_ = s;
      }
      if (done == n || p_ == end_) continue;
      // A run: its header and value byte.
      if (end_ - p_ < 2 && !Refill()) {
        p_ = end_;
        break;
      }
      runLeft_ = p_[0] & 0x3Fu;
      runValue_ = p_[1];
      p_ += 2;
    }
    if (done == n) return true;
    std::memset(dst + done, 0, n - done);
    return false;
  }

 private:
  static constexpr std::int64_t kChunk = 64 * 1024;

  // Moves the bytes not yet decoded to the front of the chunk and reads more
  // after them; false when no more came.
  bool Refill() {
    const std::size_t keep = static_cast<std::size_t>(end_ - p_);
    std::memmove(chunk_.data(), p_, keep);
    const std::int64_t want = std::min<std::int64_t>(left_, static_cast<std::int64_t>(chunk_.size() - keep));
    const std::int64_t got = want > 0 ? r_.ReadSome(chunk_.data() + keep, want) : 0;
    left_ -= got;
    p_ = chunk_.data();
    end_ = p_ + keep + got;
    return got > 0;
  }

  TIEReader& r_;
  std::int64_t left_;
  bool rle_;
  std::vector<std::uint8_t> chunk_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  unsigned runLeft_ = 0;
  std::uint8_t runValue_ = 0;
};

// Index of pixel x in a line of `bits`-bit values, leftmost in the high bits.
inline unsigned PackedValue(const std::uint8_t* line, int x, int bits) {
  const int bit = x * bits;
  return (line[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
}

}  // namespace

namespace {

// ---- step 1: the header ----------------------------------------------------------------------
struct TPCXRead {
  TPCXHeader Header;
  int Width = 0, Height = 0;
  TPCXLayout Layout = TPCXLayout::RGB;
  bool Decodable = false;
  TRGB Palette256[256];
  std::int64_t DataEnd = 0;  // offset from the start where the scan lines end
};

// Header and 256-colour palette into t and the record; false (failure
// reported) when the header is unusable.
bool ReadHeader(TIEReader& r, std::int64_t dataSize, TIOParamsVals& params, TProgressRec& progress, TPCXRead& t) {
  TPCXHeader& h = t.Header;
  if (!ReadPCXHeader(r, h)) return progress.Fail("truncated PCX header"), false;
  if (h.Manufacturer != 10 || h.BitsPerPixel > 8 || h.Encoding > 1) return progress.Fail("not a PCX file"), false;

  // Right left of left (or bottom above top) is a broken header, not an empty image.
  t.Width = int(h.XMax) - int(h.XMin) + 1;
  t.Height = int(h.YMax) - int(h.YMin) + 1;
  if (t.Width < 1 || t.Height < 1) return progress.Fail("bad PCX image size"), false;
  // Layouts this reader does not decode are still described in preview.
  t.Decodable = LayoutOf(h.BitsPerPixel, h.Planes, t.Layout);

  // The 256-colour palette: the last 768 bytes. Without room for one after
  // the header the file can only be grey.
  t.DataEnd = dataSize;
  if (t.Layout == TPCXLayout::Palette8) {
    if (dataSize >= kPCXHeaderSize + 768) {
      t.DataEnd = dataSize - 768;
      r.SeekOffset(t.DataEnd);
      for (TRGB& c : t.Palette256) {
        c.r = r.U8();
        c.g = r.U8();
        c.b = r.U8();
      }
      // The marker byte before the palette is not image data.
      if (t.DataEnd > kPCXHeaderSize) {
        r.SeekOffset(t.DataEnd - 1);
        if (r.U8() == 0x0C) --t.DataEnd;
      }
      r.SeekOffset(kPCXHeaderSize);
      if (r.Failed()) return progress.Fail("truncated PCX palette"), false;
    } else {
      for (int i = 0; i < 256; ++i) t.Palette256[i] = CreateRGB(std::uint8_t(i), std::uint8_t(i), std::uint8_t(i));
    }
  }

  if (h.HRes == 0 || h.VRes == 0) {
    params.SetDpiX(gDefaultDPIX);
    params.SetDpiY(gDefaultDPIY);
  } else {
    params.SetDpiX(h.HRes);
    params.SetDpiY(h.VRes);
  }
  params.BITSPERSAMPLE = h.BitsPerPixel;
  params.SAMPLESPERPIXEL = h.Planes;
  params.WIDTH = t.Width;
  params.HEIGHT = t.Height;
  params.ORIGINALWIDTH = t.Width;
  params.ORIGINALHEIGHT = t.Height;
  params.PCX_VERSION = h.Version;
  params.FreeColorMap();
  if (t.Layout == TPCXLayout::Palette8) {
    params.SetColorMap(t.Palette256, 256);
  } else if (t.Decodable && t.Layout != TPCXLayout::RGB) {
    const int bits = h.BitsPerPixel * h.Planes;
    if (h.Planes > 1) {
      // Planar colour (EGA and the like) is a palette image of that many bits.
      params.BITSPERSAMPLE = bits == 1 ? 1 : 4;
      params.SAMPLESPERPIXEL = 1;
    }
    params.SetColorMap(h.Palette, 1 << bits);
  }
  return true;
}

// ---- step 2: the plan ------------------------------------------------------------------------
// The plane lines of a row (planes one after another, bpl bytes each) into
// the image row.
struct TPCXRowArgs {
  const TPCXRead& Read;
  std::size_t BPL;
  int MonoBytes;
  std::uint8_t MonoMask;  // the last byte's bits inside the width
};
using TPCXRowFunc = void (*)(const TPCXRowArgs& p, const std::uint8_t* lines, std::uint8_t* row);

void RowMono(const TPCXRowArgs& p, const std::uint8_t* lines, std::uint8_t* row) {
  std::memcpy(row, lines, static_cast<std::size_t>(p.MonoBytes));
  row[p.MonoBytes - 1] &= p.MonoMask;  // no stray bits past the width
}
void RowPalette8(const TPCXRowArgs& p, const std::uint8_t* lines, std::uint8_t* row) {
  auto* out = reinterpret_cast<TRGB*>(row);
  for (int x = 0; x < p.Read.Width; ++x) out[x] = p.Read.Palette256[lines[x]];
}
void RowRGB(const TPCXRowArgs& p, const std::uint8_t* lines, std::uint8_t* row) {
  const std::uint8_t* red = lines;
  const std::uint8_t* green = red + p.BPL;
  const std::uint8_t* blue = green + p.BPL;
  for (int x = 0; x < p.Read.Width; ++x) {
    row[3 * x] = blue[x];
    row[3 * x + 1] = green[x];
    row[3 * x + 2] = red[x];
  }
}
void RowIndexed(const TPCXRowArgs& p, const std::uint8_t* lines, std::uint8_t* row) {
  // Plane k supplies the k-th group of index bits (plane 0 the lowest).
  const TPCXHeader& h = p.Read.Header;
  const int planeBits = h.BitsPerPixel;
  auto* out = reinterpret_cast<TRGB*>(row);
  for (int x = 0; x < p.Read.Width; ++x) {
    unsigned index = 0;
    for (int k = 0; k < h.Planes; ++k) index |= PackedValue(&lines[p.BPL * k], x, planeBits) << (k * planeBits);
    out[x] = h.Palette[index];
  }
}

constexpr struct {
  TPCXLayout Layout;
  TPCXRowFunc Row;
} kRowChoices[] = {{TPCXLayout::Mono, RowMono},
                   {TPCXLayout::Palette8, RowPalette8},
                   {TPCXLayout::RGB, RowRGB},
                   {TPCXLayout::Indexed, RowIndexed}};

// False (failure reported) when the pixels cannot be decoded.
bool Plan(const TPCXRead& t, TProgressRec& progress, TPCXRowFunc& row) {
  const TPCXHeader& h = t.Header;
  if (!t.Decodable) return progress.Fail("unsupported PCX depth"), false;
  // A plane line must hold the row; shorter lines mean a broken header.
  if (std::int64_t(h.BytesPerLine) * 8 < std::int64_t(t.Width) * h.BitsPerPixel)
    return progress.Fail("PCX line shorter than the image width"), false;
  if (!IEImageSizeAllowed(t.Width, t.Height, t.Layout == TPCXLayout::Mono ? 1 : 24))
    return progress.Fail("PCX image too large"), false;
  // Shortest coding of the claimed lines: raw, or full runs of 63 bytes.
  const std::int64_t lineBytes = std::int64_t(t.Height) * h.Planes * h.BytesPerLine;
  const std::int64_t shortest = h.Encoding == 1 ? (lineBytes + 62) / 63 * 2 : lineBytes;
  if (!IEDataCanHold(t.DataEnd - kPCXHeaderSize, shortest))
    return progress.Fail("PCX data far too short for the image size"), false;
  for (const auto& c : kRowChoices)
    if (c.Layout == t.Layout) row = c.Row;
  return true;
}

// The scan lines into image rows, top first: the whole-picture load and
// the row source share it. r: at the first scan line.
class TPCXRows {
 public:
  TPCXRows(TIEReader& r, const TPCXRead& t, TPCXRowFunc row)
      : t_(t),
        row_(row),
        lines_(std::size_t(t.Header.BytesPerLine) * t.Header.Planes + 1, 0),
        decoder_(r, t.DataEnd - kPCXHeaderSize, t.Header.Encoding == 1),
        args_{t, t.Header.BytesPerLine, (t.Width + 7) / 8,
              static_cast<std::uint8_t>(0xFF00 >> (((t.Width - 1) & 7) + 1))} {}

  // The next row into the image row; false when the data ended inside it
  // (what came is kept).
  bool Next(std::uint8_t* row) {
    const std::size_t bpl = t_.Header.BytesPerLine;
    bool complete = true;
    for (int p = 0; p < t_.Header.Planes && complete; ++p) complete = decoder_.Line(&lines_[bpl * p], bpl);
    row_(args_, lines_.data(), row);
    return complete;
  }

 private:
  const TPCXRead& t_;
  TPCXRowFunc row_;
  std::vector<std::uint8_t> lines_;
  TPCXLineDecoder decoder_;
  TPCXRowArgs args_;
};

// Header, palette and plan of the image of dataSize bytes at the stream's
// position, read through r (made here, a window of the image's bytes); the
// reader is left at the first scan line. False when it failed or for a preview.
bool OpenPcx(TStream& stream, std::int64_t dataSize, TIOParamsVals& params, TProgressRec& progress, bool preview,
             std::unique_ptr<TIEReader>& r, TPCXRead& t, TPCXRowFunc& row) {
  const std::int64_t start = stream.GetPosition();
  const std::int64_t available = stream.GetSize() - start;
  if (start < 0 || available < kPCXHeaderSize || dataSize < kPCXHeaderSize)
    return progress.Fail("truncated PCX header"), false;
  dataSize = std::min(dataSize, available);
  r = std::make_unique<TIEReader>(stream, dataSize, TIEReader::DefaultBufferSize);
  if (!ReadHeader(*r, dataSize, params, progress, t) || preview || !Plan(t, progress, row)) return false;
  return r->SeekOffset(kPCXHeaderSize) || (progress.Fail("truncated PCX data"), false);
}

// The rows of a PCX image, top first, as the whole-picture load gives them.
class TPCXRowSource final : public TIERowSource {
 public:
  TPCXRowSource(std::unique_ptr<TStream> stream, const TProgressRec& progress)
      : stream_(std::move(stream)), progress_(progress) {}

  // False: failed (in the progress record).
  bool Open(TIOParamsVals& params) {
    const std::int64_t size = PCXSkipTag(*stream_);
    TPCXRowFunc row = nullptr;
    if (!OpenPcx(*stream_, size, params, progress_, false, r_, read_, row)) return false;
    SetShape(read_.Width, read_.Height, read_.Layout == TPCXLayout::Mono ? ie1g : ie24RGB);
    rows_ = std::make_unique<TPCXRows>(*r_, read_, row);
    progressRows_.emplace(progress_, read_.Height);
    return true;
  }

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override {
    for (int i = 0; i < count; ++i) {
      const int y = Position() + i;
      if (!progressRows_->Done(y)) return false;  // the user's stop
      // The rows after the first one cut short stay 0.
      if (cut_) {
        std::memset(rows[i], 0, RowBytes());
        continue;
      }
      if (rows_->Next(rows[i])) continue;
      cut_ = true;
      progress_.RowsMissing("truncated PCX data", y, Height());
      if (y == 0) return false;  // nothing came: failed
    }
    return true;
  }

  std::unique_ptr<TStream> stream_;
  TProgressRec progress_;
  std::unique_ptr<TIEReader> r_;
  TPCXRead read_;
  std::unique_ptr<TPCXRows> rows_;
  std::optional<TIERowProgress> progressRows_;
  bool cut_ = false;
};

}  // namespace

std::int64_t PCXSkipTag(TStream& stream) {
  const std::int64_t pos = stream.GetPosition();
  const std::int64_t size = stream.GetSize() - pos;
  std::uint8_t tag[12] = {};
  const std::int64_t got = stream.Read(tag, 12);
  stream.Seek(pos, soBeginning);
  if (got == 12 && std::memcmp(tag, "PCX2\0", 5) == 0) {
    stream.Seek(pos + 12, soBeginning);
    return std::min<std::int64_t>(IELE32(tag + 8), size - 12);
  }
  if (got >= 4 && std::memcmp(tag, "PCX\0", 4) == 0) {
    stream.Seek(pos + 4, soBeginning);
    return size - 4;
  }
  return size;
}

void ReadPcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, std::int64_t dataSize,
                   TProgressRec& progress, bool preview) {
  std::unique_ptr<TIEReader> r;
  TPCXRead t;
  TPCXRowFunc rowFunc = nullptr;
  if (!OpenPcx(stream, dataSize, params, progress, preview, r, t, rowFunc)) return;
  const int height = t.Height;
  bitmap.ForceReallocate = true;
  if (!bitmap.Allocate(t.Width, height, t.Layout == TPCXLayout::Mono ? ie1g : ie24RGB))
    return progress.Fail("not enough memory for the PCX image");

  // ---- step 3: the rows ------------------------------------------------------------------------
  TPCXRows stored(*r, t, rowFunc);
  TIERowProgress rows(progress, height);
  for (int y = 0; y < height; ++y) {
    if (!rows.Done(y)) return;
    // The rows below stay 0, as allocated.
    if (!stored.Next(bitmap.GetScanLine(y))) return progress.RowsMissing("truncated PCX data", y, height);
  }
  rows.Done(height);
}

std::unique_ptr<TIERowSource> PCXOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress) {
  auto source = std::make_unique<TPCXRowSource>(std::move(stream), progress);
  if (!source->Open(params)) return nullptr;
  return source;
}

}  // namespace pravik
