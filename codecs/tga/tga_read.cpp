// TGA reader and content test: colour-mapped, true-colour and grey images,
// raw or run-length coded, in any row order, with the version-2 extension
// area when the footer points at one.
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "codecs/tga/tga.h"
#include "codecs/tga/tga_private.h"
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

bool KnownDepth(int depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

// ---- content test ------------------------------------------------------------------------------

// The header alone says little (no magic number), so the test only takes
// combinations that real files use: the weak test must not claim files of
// formats asked after it. A TGA file it declines still loads by extension.
bool PlausibleHeader(const TTGAHeader& h) {
  if (h.ColorMapType > 1 || !h.KnownType() || h.Width == 0 || h.Height == 0) return false;
  if (h.ColorMapType == 1 && (!h.KnownMapEntry() || h.ColorMapLength == 0)) return false;
  switch (h.Kind()) {
    case 1:
      return h.ColorMapType == 1 && (h.PixelDepth == 1 || h.PixelDepth == 4 || h.PixelDepth == 8);
    case 2:
      return h.PixelDepth == 15 || h.PixelDepth == 16 || h.PixelDepth == 24 || h.PixelDepth == 32;
    default:
      return h.PixelDepth == 1 || h.PixelDepth == 8 || h.PixelDepth == 16;
  }
}

// ---- pixels ----------------------------------------------------------------------------------

struct TTGAPalette {
  TRGB Colours[256];
  std::uint8_t Alpha[256];
  bool HasAlpha = false;
};

// Decodes stored rows, raw or run-length coded, into elements of a fixed
// size (a pixel, or a byte of packed 1- and 4-bit pixels). A packet that
// reaches past the end of a row goes on at the start of the next one.
class TTGARowDecoder {
 public:
  TTGARowDecoder(TIEReader& r, bool rle, int elementBytes) : r_(r), rle_(rle), size_(elementBytes) {}

  // Fills count elements; false when the data ended first (the rest is 0).
  bool Row(std::uint8_t* dst, int count) {
    const std::size_t bytes = std::size_t(count) * size_;
    if (!rle_) return Fill(dst, bytes);
    int done = 0;
    while (done < count) {
      if (left_ == 0) {
        const std::uint8_t h = r_.U8();
        if (r_.Failed()) break;
        left_ = (h & 0x7F) + 1;
        run_ = (h & 0x80) != 0;
        if (run_ && !r_.Read(value_, size_)) break;
      }
      const int k = std::min(left_, count - done);
      std::uint8_t* out = dst + std::size_t(done) * size_;
      if (run_) {
        if (size_ == 1) {
          std::memset(out, value_[0], std::size_t(k));
        } else {
          for (int i = 0; i < k; ++i, out += size_) std::memcpy(out, value_, std::size_t(size_));
        }
      } else if (!Fill(out, std::size_t(k) * size_)) {
        std::memset(dst + std::size_t(done + k) * size_, 0, std::size_t(count - done - k) * size_);
        return false;
      }
      done += k;
      left_ -= k;
    }
    if (done == count) return true;
    std::memset(dst + std::size_t(done) * size_, 0, std::size_t(count - done) * size_);
    return false;
  }

 private:
  bool Fill(std::uint8_t* dst, std::size_t bytes) {
    const std::int64_t got = r_.ReadSome(dst, static_cast<std::int64_t>(bytes));
    if (got == static_cast<std::int64_t>(bytes)) return true;
    std::memset(dst + got, 0, bytes - std::size_t(got));
    return false;
  }

  TIEReader& r_;
  bool rle_;
  int size_;
  int left_ = 0;
  bool run_ = false;
  std::uint8_t value_[4] = {};
};

TRGB Colour15(unsigned v) {
  return CreateRGB(TGAExpand5((v >> 10) & 31), TGAExpand5((v >> 5) & 31), TGAExpand5(v & 31));
}

void ReverseRow1(std::uint8_t* row, int width) {
  std::vector<std::uint8_t> copy(row, row + (width + 7) / 8);
  for (int x = 0; x < width; ++x) {
    const int from = width - 1 - x;
    const bool bit = (copy[from >> 3] >> (7 - (from & 7))) & 1;
    if (bit) row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    else row[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
  }
}

// ---- extension area --------------------------------------------------------------------------

std::string FixedText(const std::uint8_t* p, int size) {
  int n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

void ReadExtension(TIEReader& r, TIOParamsVals& params) {
  if (r.Size() < kTGAHeaderSize + kTGAFooterSize) return;
  std::uint8_t footer[kTGAFooterSize];
  r.SeekOffset(r.Size() - kTGAFooterSize);
  if (!r.Read(footer, kTGAFooterSize) || std::memcmp(footer + 8, kTGASignature, 17) != 0) return;
  const std::uint32_t offset = IELE32(footer);
  // Offset 0 means the file has no extension area.
  if (offset < kTGAHeaderSize || !r.InWindow(offset, kTGAExtensionSize)) return;
  std::uint8_t e[kTGAExtensionSize];
  r.SeekOffset(offset);
  if (!r.Read(e, kTGAExtensionSize)) return;
  params.TGA_AUTHOR = FixedText(e + 2, 41);
  params.TGA_IMAGENAME = FixedText(e + 379, 41);
  const unsigned month = IELE16(e + 367), day = IELE16(e + 369), year = IELE16(e + 371);
  const unsigned hour = IELE16(e + 373), minute = IELE16(e + 375), second = IELE16(e + 377);
  if (month != 0 && day != 0 && year != 0 && year < 2500 && month < 13 && day < 32 && hour < 24 && minute < 60 &&
      second < 60) {
    // A day the month does not have (31 April) is not a date.
    const double date = IEEncodeDate(int(year), int(month), int(day));
    int y, m, d;
    if (IEDecodeDate(date, y, m, d) && y == int(year) && m == int(month) && d == int(day))
      params.TGA_DATE = date + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  }
  params.TGA_BACKGROUND = CreateRGB(e[471], e[472], e[473]);
  const unsigned aspectNum = IELE16(e + 474), aspectDen = IELE16(e + 476);
  if (aspectNum != 0 && aspectDen != 0) params.TGA_ASPECTRATIO = double(aspectNum) / aspectDen;
  const unsigned gammaNum = IELE16(e + 478), gammaDen = IELE16(e + 480);
  if (gammaNum != 0 && gammaDen != 0) params.TGA_GAMMA = double(gammaNum) / gammaDen;
}

}  // namespace

bool TryTGA(TStream& stream) {
  const std::int64_t pos = stream.GetPosition();
  bool ok = false;
  {
    TIEReader r(stream, 4096);
    std::uint8_t b[3] = {};
    r.Peek(b, 3);
    // A Netpbm header ("P5" and a line feed, ...) is never a TGA file.
    const bool netpbm = b[0] == 'P' && b[1] >= '2' && b[1] <= '6' && (b[2] == ' ' || b[2] == '#' || b[2] == '\n');
    const TTGAHeader h = ReadTGAHeader(r);
    std::int64_t before = 0;
    if (!netpbm && r.Ok() && PlausibleHeader(h)) {
      before = h.IdLength + (h.ColorMapType == 1 ? h.MapBytes() : 0);
      // The identification field and the colour map must be there, and some pixel data.
      ok = r.Fits(before + 1);
    }
  }
  stream.Seek(pos, soBeginning);
  return ok;
}

namespace {

// ---- step 1: the header --------------------------------------------------------------------
struct TTGARead {
  TTGAHeader Header;
  int Depth = 0;  // 15 counts as 16
  bool Grey = false;
  TTGAPalette Palette;
};

// Extension area, header, identification field and colour map, into t and
// the record; false (failure reported) when the header is unusable.
bool ReadHeader(TIEReader& r, TIOParamsVals& params, TProgressRec& progress, TTGARead& t) {
  params.TGA_AUTHOR.clear();
  params.TGA_IMAGENAME.clear();
  params.TGA_DATE = IENow();
  params.TGA_BACKGROUND = TRGB{};
  params.TGA_ASPECTRATIO = 1.0;
  params.TGA_GAMMA = 2.2;
  ReadExtension(r, params);
  r.SeekOffset(0);

  const TTGAHeader& h = t.Header = ReadTGAHeader(r);
  if (r.Failed()) return progress.Fail("truncated TGA header"), false;
  params.TGA_XPOS = h.XOrigin;
  params.TGA_YPOS = h.YOrigin;
  if (!h.KnownType() || !KnownDepth(h.PixelDepth)) return progress.Fail("unsupported TGA image type or depth"), false;
  const int depth = t.Depth = h.PixelDepth == 15 ? 16 : h.PixelDepth;
  const bool grey = t.Grey = h.Kind() == 3;

  std::string descriptor(h.IdLength, '\0');
  if (!r.Read(descriptor.data(), h.IdLength)) return progress.Fail("truncated TGA identification field"), false;
  params.TGA_DESCRIPTOR = std::move(descriptor);

  // Indexes the file's colour map does not define keep this default palette.
  TTGAPalette& pal = t.Palette;
  for (int i = 0; i < 256; ++i) {
    pal.Colours[i] = CreateRGB(static_cast<std::uint8_t>((i >> 5) * 32 + 28),
                               static_cast<std::uint8_t>(((i >> 2) & 7) * 32 + 28),
                               static_cast<std::uint8_t>((i & 3) * 64 + 60));
    pal.Alpha[i] = 255;
  }
  bool hasMap = false;
  int mapCount = 0;
  if (h.ColorMapType == 1) {
    if (!r.Require(h.MapBytes())) return progress.Fail("truncated TGA colour map"), false;
    if (h.KnownMapEntry()) {
      hasMap = true;
      pal.HasAlpha = h.ColorMapEntryBits == 32;
      const int entryBytes = (h.ColorMapEntryBits + 7) / 8;
      // Entries past the 256 an 8-bit index reaches are read and dropped.
      for (int k = 0; k < h.ColorMapLength; ++k) {
        std::uint8_t e[4] = {};
        r.Read(e, entryBytes);
        const int i = h.ColorMapFirst + k;
        if (i > 255) continue;
        if (entryBytes == 2) {
          pal.Colours[i] = Colour15(IELE16(e));
        } else {
          pal.Colours[i] = TRGB{e[0], e[1], e[2]};
          if (entryBytes == 4) pal.Alpha[i] = e[3];
        }
      }
      mapCount = std::min(256, h.ColorMapFirst + h.ColorMapLength);
    } else if (h.Kind() == 1) {
      return progress.Fail("unsupported TGA colour map entry size"), false;
    } else {
      r.Skip(h.MapBytes());  // a map a true-colour image does not need
    }
  }
  if (r.Failed()) return progress.Fail("truncated TGA colour map"), false;

  const bool mapped = hasMap && !grey;
  if (mapped) {
    params.SetColorMap(pal.Colours, mapCount);
    params.TGA_GRAYLEVEL = false;
  } else {
    params.FreeColorMap();
    if (depth == 8 || (grey && depth == 16)) {
      for (int i = 0; i < 256; ++i) pal.Colours[i] = CreateRGB(std::uint8_t(i), std::uint8_t(i), std::uint8_t(i));
      pal.HasAlpha = false;
      params.TGA_GRAYLEVEL = true;
    } else if (depth == 1) {
      pal.Colours[0] = CreateRGB(0, 0, 0);
      pal.Colours[1] = CreateRGB(255, 255, 255);
    }
  }
  params.TGA_COMPRESSED = h.Compressed();

  params.WIDTH = h.Width;
  params.HEIGHT = h.Height;
  params.ORIGINALWIDTH = h.Width;
  params.ORIGINALHEIGHT = h.Height;
  params.SetDpiX(gDefaultDPIX);
  params.SetDpiY(gDefaultDPIY);
  // Grey with alpha is described as the colour image with alpha it becomes.
  struct Samples {
    int Depth, Bits, Count;
  };
  static constexpr Samples kSamples[] = {{1, 1, 1}, {4, 4, 1}, {8, 8, 1}, {16, 5, 3}, {24, 8, 3}, {32, 8, 4}};
  for (const Samples& c : kSamples)
    if (c.Depth == depth) {
      params.BITSPERSAMPLE = c.Bits;
      params.SAMPLESPERPIXEL = c.Count;
    }
  if (grey && depth == 16) {
    params.BITSPERSAMPLE = 8;
    params.SAMPLESPERPIXEL = 4;
  }
  return true;
}

// ---- step 2: the plan ----------------------------------------------------------------------
// A decoded row of elements (src) into the image row (out, an ie1g row or
// TRGB pixels) and, when alpha is kept, the alpha row (null otherwise).
struct TTGARowArgs {
  const TTGAPalette& Palette;
  int Width;
  int Elements;
  std::uint8_t MonoMask;  // the last byte's bits inside the width
};
using TTGARowFunc = void (*)(const TTGARowArgs& p, const std::uint8_t* src, std::uint8_t* out, std::uint8_t* alpha);

void Row1(const TTGARowArgs& p, const std::uint8_t* s, std::uint8_t* row, std::uint8_t*) {
  std::memcpy(row, s, std::size_t(p.Elements));
  row[p.Elements - 1] &= p.MonoMask;
}
void Row4(const TTGARowArgs& p, const std::uint8_t* s, std::uint8_t* row, std::uint8_t* alpha) {
  auto* out = reinterpret_cast<TRGB*>(row);
  for (int x = 0; x < p.Width; ++x) {
    const unsigned i = (s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    out[x] = p.Palette.Colours[i];
    if (alpha) alpha[x] = p.Palette.Alpha[i];
  }
}
void Row8(const TTGARowArgs& p, const std::uint8_t* s, std::uint8_t* row, std::uint8_t* alpha) {
  auto* out = reinterpret_cast<TRGB*>(row);
  for (int x = 0; x < p.Width; ++x) out[x] = p.Palette.Colours[s[x]];
  if (alpha)
    for (int x = 0; x < p.Width; ++x) alpha[x] = p.Palette.Alpha[s[x]];
}
void RowGreyAlpha(const TTGARowArgs& p, const std::uint8_t* s, std::uint8_t* row, std::uint8_t* alpha) {
  auto* out = reinterpret_cast<TRGB*>(row);
  for (int x = 0; x < p.Width; ++x) {
    out[x] = p.Palette.Colours[s[2 * x]];
    if (alpha) alpha[x] = s[2 * x + 1];
  }
}
template <bool Alpha15>
void Row16(const TTGARowArgs& p, const std::uint8_t* s, std::uint8_t* row, std::uint8_t* alpha) {
  auto* out = reinterpret_cast<TRGB*>(row);
  for (int x = 0; x < p.Width; ++x) out[x] = Colour15(IELE16(s + 2 * x));
  if (Alpha15 && alpha)
    for (int x = 0; x < p.Width; ++x) alpha[x] = (s[2 * x + 1] & 0x80) ? 255 : 0;
}
void Row24(const TTGARowArgs&, const std::uint8_t*, std::uint8_t*, std::uint8_t*) {}  // decoded in place
void Row32(const TTGARowArgs& p, const std::uint8_t* s, std::uint8_t* row, std::uint8_t* alpha) {
  auto* out = reinterpret_cast<TRGB*>(row);
  for (int x = 0; x < p.Width; ++x) {
    out[x] = TRGB{s[4 * x], s[4 * x + 1], s[4 * x + 2]};
    if (alpha) alpha[x] = s[4 * x + 3];
  }
}

// Row functions by depth; variant: grey (16 bits: grey and alpha) or, for
// 16-bit colour, alpha in bit 15.
struct TTGARowChoice {
  int Depth;
  bool Grey, Alpha15;
  TTGARowFunc Row;
};
constexpr TTGARowChoice kRowChoices[] = {
    {1, false, false, Row1},        {1, true, false, Row1},           {4, false, false, Row4},
    {4, true, false, Row4},         {8, false, false, Row8},          {8, true, false, Row8},
    {16, true, false, RowGreyAlpha}, {16, false, false, Row16<false>}, {16, false, true, Row16<true>},
    {24, false, false, Row24},      {24, true, false, Row24},         {32, false, false, Row32},
    {32, true, false, Row32},
};

struct TTGAPlan {
  int Elements = 0, ElementBytes = 0;  // a row's elements: bytes of packed pixels below 8 bits, else pixels
  TTGARowFunc Row = nullptr;
  bool AlphaPixels = false;            // the pixels carry alpha
};

bool Plan(const TTGARead& t, TIEReader& r, TProgressRec& progress, TTGAPlan& p) {
  const TTGAHeader& h = t.Header;
  const int width = h.Width, height = h.Height, depth = t.Depth;
  if (width < 1 || height < 1) return progress.Fail("bad TGA image size"), false;
  if (!IEImageSizeAllowed(width, height, depth == 1 ? 1 : 24)) return progress.Fail("TGA image too large"), false;
  p.ElementBytes = depth < 8 ? 1 : depth / 8;
  p.Elements = depth == 1 ? (width + 7) / 8 : depth == 4 ? (width + 1) / 2 : width;
  // Shortest coding of the claimed rows: raw elements, or full 128-element runs.
  const std::int64_t total = std::int64_t(p.Elements) * height;
  const std::int64_t shortest = h.Compressed() ? (total + 127) / 128 * (1 + p.ElementBytes) : total * p.ElementBytes;
  if (!IEDataCanHold(r.Remaining(), shortest)) return progress.Fail("TGA data far too short for the image size"), false;

  // 16-bit colour carries alpha in bit 15 when the descriptor counts alpha bits.
  const bool alpha15 = depth == 16 && !t.Grey && (h.Descriptor & 0x0F) != 0;
  p.AlphaPixels = depth == 32 || (t.Grey && depth == 16) || alpha15 || ((depth == 8 || depth == 4) && t.Palette.HasAlpha);
  for (const TTGARowChoice& c : kRowChoices)
    if (c.Depth == depth && c.Grey == t.Grey && c.Alpha15 == alpha15) p.Row = c.Row;
  return p.Row != nullptr || (progress.Fail("unsupported TGA image type or depth"), false);
}

// Stored rows into image rows (and their alpha), one at a time in file
// order: the whole-picture load and the row source share it.
class TTGARows {
 public:
  TTGARows(TIEReader& r, const TTGARead& t, const TTGAPlan& plan)
      : plan_(plan),
        depth_(t.Depth),
        reverse_(t.Header.RightToLeft()),
        raw_(std::size_t(plan.Elements) * plan.ElementBytes + 4, 0),
        decoder_(r, t.Header.Compressed(), plan.ElementBytes),
        args_{t.Palette, t.Header.Width, plan.Elements,
              static_cast<std::uint8_t>(0xFF00 >> (((t.Header.Width - 1) & 7) + 1))} {}

  // The next stored row into the image row and a (null: no alpha kept).
  // False when the data ended inside it: what came is kept.
  bool Next(std::uint8_t* row, std::uint8_t* a) {
    // True colour goes straight into the image row.
    const bool complete = decoder_.Row(depth_ == 24 ? row : raw_.data(), plan_.Elements);
    plan_.Row(args_, raw_.data(), row, a);
    if (reverse_) {
      const int width = args_.Width;
      if (depth_ == 1) ReverseRow1(row, width);
      else std::reverse(reinterpret_cast<TRGB*>(row), reinterpret_cast<TRGB*>(row) + width);
      if (a) std::reverse(a, a + width);
    }
    return complete;
  }

 private:
  const TTGAPlan& plan_;
  int depth_;
  bool reverse_;
  std::vector<std::uint8_t> raw_;
  TTGARowDecoder decoder_;
  TTGARowArgs args_;
};

// The rows of a picture without alpha, top first: raw rows in either order
// (a bottom-first file is read a row at a time from where each row lies),
// run-length rows when they are stored top first.
class TTGARowSource final : public TIERowSource {
 public:
  TTGARowSource(std::unique_ptr<TStream> stream, const TProgressRec& progress)
      : stream_(std::move(stream)), progress_(progress), r_(*stream_) {}

  // False: failed (in the progress record), or rows cannot be given
  // (Rowable() false).
  bool Open(TIOParamsVals& params) {
    if (!ReadHeader(r_, params, progress_, read_) || !Plan(read_, r_, progress_, plan_)) return false;
    const TTGAHeader& h = read_.Header;
    // Alpha is dropped or kept by a look at every pixel; run-length rows
    // come in file order only.
    if (plan_.AlphaPixels || (h.Compressed() && !h.TopDown())) return true;
    dataStart_ = r_.Position();
    if (!h.Compressed()) {
      // Raw rows are all at known places: a cut file says what it lacks
      // before any row is asked for, as the whole-picture load does after reading.
      storedRow_ = std::int64_t(plan_.Elements) * plan_.ElementBytes;
      wholeRows_ = static_cast<int>(std::min<std::int64_t>(r_.Remaining() / storedRow_, h.Height));
      if (wholeRows_ < h.Height) {
        progress_.RowsMissing("truncated TGA data", wholeRows_, h.Height, !h.TopDown());
        if (wholeRows_ == 0) return false;  // nothing came: failed
      }
    }
    SetShape(h.Width, h.Height, read_.Depth == 1 ? ie1g : ie24RGB);
    rows_ = std::make_unique<TTGARows>(r_, read_, plan_);
    progressRows_.emplace(progress_, h.Height);
    return true;
  }
  bool Rowable() const { return rows_ != nullptr; }

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override {
    const TTGAHeader& h = read_.Header;
    for (int i = 0; i < count; ++i) {
      const int y = Position() + i;
      if (!progressRows_->Done(y)) return false;  // the user's stop
      const int k = h.TopDown() ? y : h.Height - 1 - y;  // the stored row
      // Rows after the first one cut short stay 0, as in the whole-picture load.
      if (k > wholeRows_) {
        std::memset(rows[i], 0, RowBytes());
        continue;
      }
      if (!h.TopDown() && !r_.Seek(std::min(dataStart_ + k * storedRow_, r_.End()))) return false;
      if (rows_->Next(rows[i], nullptr) || !h.Compressed()) continue;
      // Run-length data cut short: found only now.
      wholeRows_ = k;
      progress_.RowsMissing("truncated TGA data", k, h.Height);
      if (k == 0) return false;  // nothing came: failed
    }
    return true;
  }

  std::unique_ptr<TStream> stream_;
  TProgressRec progress_;
  TIEReader r_;
  TTGARead read_;
  TTGAPlan plan_;
  std::unique_ptr<TTGARows> rows_;
  std::optional<TIERowProgress> progressRows_;
  std::int64_t dataStart_ = 0, storedRow_ = 0;
  int wholeRows_ = std::numeric_limits<int>::max();  // stored rows complete, when known
};

}  // namespace

void ReadTGAStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview,
                   std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha) {
  TIEReader r(stream);
  TTGARead t;
  if (!ReadHeader(r, params, progress, t) || preview) return;
  TTGAPlan plan;
  if (!Plan(t, r, progress, plan)) return;
  const TTGAHeader& h = t.Header;
  const int width = h.Width, height = h.Height, depth = t.Depth;
  bitmap.ForceReallocate = true;
  if (!bitmap.Allocate(width, height, depth == 1 ? ie1g : ie24RGB))
    return progress.Fail("not enough memory for the TGA image");

  // ---- step 3: the rows --------------------------------------------------------------------
  // An alpha channel of nothing but 0 is taken for none: such files are
  // common and would otherwise load invisible.
  TIEAlphaCollector alpha(alphaMask, plan.AlphaPixels && !ignoreAlpha, width, height, TIEAlphaDrop::Clear);
  TTGARows stored(r, t, plan);
  const bool topDown = h.TopDown();
  bool complete = true;
  int rowsDecoded = 0;  // complete rows, in file order
  TIERowProgress rows(progress, height);
  for (int done = 0; done < height && complete; ++done) {
    const int y = topDown ? done : height - 1 - done;
    complete = stored.Next(bitmap.GetScanLine(y), alpha.Row(y));
    if (complete) rowsDecoded = done + 1;
    if (!rows.Done(done + 1)) break;
  }
  alpha.Finish();
  if (!complete) progress.RowsMissing("truncated TGA data", rowsDecoded, height, !topDown);
}

std::unique_ptr<TIERowSource> TGAOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress) {
  auto source = std::make_unique<TTGARowSource>(std::move(stream), progress);
  if (!source->Open(params) || !source->Rowable()) return nullptr;
  return source;
}

}  // namespace pravik
