// The TIFF writer's plan and strips: the record is brought into a state that
// describes one valid layout, then the working image's rows are turned into
// that layout and coded strip by strip.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "codecs/jpeg/jpeg_lib.h"
#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_lzw.h"
#include "codecs/tiff/tiff_packbits.h"
#include "codecs/tiff/tiff_write_private.h"
#include "image/bitmap.h"
#include "image/convert.h"
#include "image/quantize.h"
#include "imageio/base/kit.h"
#include "imageio/base/params.h"
#include "imageio/base/reader.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

TTIFFWritePlan::TTIFFWritePlan() = default;
TTIFFWritePlan::~TTIFFWritePlan() = default;

namespace {

bool IsCCITT(TIOTIFFCompression c) {
  return c == ioTIFF_CCITT1D || c == ioTIFF_G3FAX1D || c == ioTIFF_G3FAX2D || c == ioTIFF_G4FAX;
}
bool IsJPEG(TIOTIFFCompression c) { return c == ioTIFF_JPEG || c == ioTIFF_OLDJPEG; }

// A copy of source in another pixel format (null when memory runs out).
std::unique_ptr<TIEBitmap> ConvertedCopy(TIEBitmap& source, TIEPixelFormat format) {
  TIEBitmap* from = &source;
  std::unique_ptr<TIEBitmap> rgb;
  // The two-level conversion would convert these sources in place first.
  if (format == ie1g && (source.GetPixelFormat() == ieCMYK || source.GetPixelFormat() == ieCIELab)) {
    rgb = ConvertedCopy(source, ie24RGB);
    if (!rgb) return nullptr;
    from = rgb.get();
  }
  auto copy = std::make_unique<TIEBitmap>();
  if (!copy->Allocate(source.GetWidth(), source.GetHeight(), format)) return nullptr;
  const bool hadAlpha = source.GetHasAlphaChannel();
  copy->CopyAndConvertFormat(*from);
  if (hadAlpha && !source.GetHasAlphaChannel() && copy->GetHasAlphaChannel()) {
    // The conversion hands the alpha channel over to the copy: the caller's
    // image keeps its own, which the writer reads.
    TIEBitmap& moved = *copy->GetAlphaChannel();
    source.GetAlphaChannel()->CopyAndConvertFormat(moved);
    source.GetAlphaChannel()->AllSet = moved.AllSet;
  }
  return copy;
}

int TagCompression(TIOTIFFCompression c) {
  switch (c) {
    case ioTIFF_CCITT1D: return 2;
    case ioTIFF_G3FAX1D: case ioTIFF_G3FAX2D: return 3;
    case ioTIFF_G4FAX: return 4;
    case ioTIFF_LZW: return 5;
    case ioTIFF_OLDJPEG: return 6;
    case ioTIFF_JPEG: return 7;
    case ioTIFF_PACKBITS: return 32773;
    case ioTIFF_ZIP: case ioTIFF_DEFLATE: return 32946;
    default: return 1;
  }
}

}  // namespace

bool TIFFPlanWrite(TIEBitmap& image, TIOParamsVals& p, TTIFFWritePlan& plan, TProgressRec& progress) {
  auto replace = [&](std::unique_ptr<TIEBitmap> copy) {
    if (!copy) {
      progress.Fail("not enough memory to convert the image for TIFF");
      return false;
    }
    plan.Owned = std::move(copy);
    plan.Image = plan.Owned.get();
    return true;
  };
  plan.Image = &image;
  plan.Width = image.GetWidth();
  plan.Height = image.GetHeight();
  auto format = [&] { return plan.Image->GetPixelFormat(); };
  // Formats without a TIFF row layout of their own go out as 24-bit colour.
  if (format() == ie32f || format() == ieCIELab || format() == ie32RGB)
    if (!replace(ConvertedCopy(image, ie24RGB))) return false;

  // Record values from any file: keep them in the range the steps know.
  std::int32_t& bits = p.BITSPERSAMPLE;
  std::int32_t& spp = p.SAMPLESPERPIXEL;
  if (spp < 1) spp = 1;
  if (bits < 1) bits = 8;
  if (bits > 16 || (spp == 1 && bits > 8)) bits = 16;

  // Two-level record: a 1-bit image; otherwise no 1-bit image.
  if (bits == 1 && spp == 1) {
    if (format() != ie1g) {
      TRGB dark, light;
      std::unique_ptr<TIEBitmap> two = _ConvertTo1bitEx(*plan.Image, dark, light);
      if (!two) two = ConvertedCopy(*plan.Image, ie1g);
      if (!replace(std::move(two))) return false;
    }
  } else if (format() == ie1g) {
    if (!replace(ConvertedCopy(image, ie24RGB))) return false;
  }

  // TIFF's palettes and grey levels carry no transparency: a picture with
  // transparent pixels goes out as colour with its alpha instead of losing it.
  if (spp == 1 && bits >= 2 && format() != ie1g && !IsJPEG(p.TIFF_COMPRESSION) && image.GetHasAlphaChannel() &&
      !image.GetAlphaChannel()->AllSet) {
    spp = 3, bits = 8;
    p.TIFF_PHOTOMETINTEPRET = ioTIFF_RGB;
  }
  // One sample of 2 to 16 bits: a palette, or grey levels when the image is grey.
  if (spp == 1 && bits >= 2) {
    const TIEPixelFormat f = format();
    if (f != ie24RGB && f != ie8p && f != ie8g && f != ie16g)
      if (!replace(ConvertedCopy(*plan.Image, ie24RGB))) return false;
    const int n = std::min(1 << std::min(bits, 8), 256);
    plan.Quantizer = std::make_unique<TIEQuantizer>(*plan.Image, plan.Palette.data(), 255, n);
    const TIOTIFFCompression c = p.TIFF_COMPRESSION;
    if (c != ioTIFF_LZW && c != ioTIFF_PACKBITS && c != ioTIFF_ZIP && c != ioTIFF_DEFLATE)
      p.TIFF_COMPRESSION = ioTIFF_UNCOMPRESSED;
    if (plan.Quantizer->IsGrayScale()) {
      p.TIFF_PHOTOMETINTEPRET = ioTIFF_BLACKISZERO;
    } else {
      p.TIFF_PHOTOMETINTEPRET = ioTIFF_RGBPALETTE;
      if (bits == 16) bits = 8;
    }
  }
  TIOTIFFPhotometInterpret& ph = p.TIFF_PHOTOMETINTEPRET;
  if (ph == ioTIFF_RGBPALETTE && spp > 1) ph = ioTIFF_RGB;
  if (format() == ie48RGB) spp = 3, bits = 16, ph = ioTIFF_RGB;
  if (bits > 8 && spp != 1) spp = 3, bits = 8, ph = ioTIFF_RGB;
  if ((ph == ioTIFF_WHITEISZERO || ph == ioTIFF_BLACKISZERO) && bits == 8 && spp == 3) ph = ioTIFF_RGB;
  if (ph == ioTIFF_RGB && spp == 1 && bits == 1) ph = ioTIFF_BLACKISZERO;
  if (ph == ioTIFF_YCBCR && !IsJPEG(p.TIFF_COMPRESSION)) ph = ioTIFF_RGB;
  if (ph == ioTIFF_RGB && spp > 3) spp = 3;
  if (format() == ie48RGB) spp = 3, bits = 16, ph = ioTIFF_RGB;
  if (format() == ieCMYK) spp = 4, bits = 8, ph = ioTIFF_CMYK;

  // The mode.
  TTIFFMode mode;
  switch (ph) {
    case ioTIFF_WHITEISZERO: case ioTIFF_BLACKISZERO: mode = TTIFFMode::Grey; break;
    case ioTIFF_RGBPALETTE: mode = TTIFFMode::Palette; break;
    case ioTIFF_CMYK: mode = TTIFFMode::CMYK; break;
    case ioTIFF_CIELAB: mode = TTIFFMode::Lab; break;
    default: mode = TTIFFMode::RGB; break;
  }
  // Grey levels and palette indexes come from the quantizer, which only a
  // one-sample record makes; any other record left in grey or palette is
  // written as colour.
  if ((mode == TTIFFMode::Grey || mode == TTIFFMode::Palette) && format() != ie1g && !plan.Quantizer) {
    mode = TTIFFMode::RGB;
    ph = ioTIFF_RGB;
  }
  if (IsJPEG(p.TIFF_COMPRESSION)) {
    switch (p.TIFF_JPEGCOLORSPACE) {
      case ioJPEG_RGB: mode = TTIFFMode::RGB; break;
      case ioJPEG_GRAYLEV: mode = TTIFFMode::Grey; break;
      case ioJPEG_CMYK: mode = TTIFFMode::CMYK; break;
      case ioJPEG_YCbCrK: mode = TTIFFMode::RGB, p.TIFF_JPEGCOLORSPACE = ioJPEG_RGB; break;
      default: mode = TTIFFMode::YCbCr; break;
    }
  } else if (IsCCITT(p.TIFF_COMPRESSION)) {
    if (format() == ie1g) mode = TTIFFMode::CCITT;
    else p.TIFF_COMPRESSION = ioTIFF_UNCOMPRESSED;
  }
  // A 1-bit image has only grey rows, whatever photometric an earlier file left.
  if (format() == ie1g && mode != TTIFFMode::CCITT && !IsJPEG(p.TIFF_COMPRESSION)) {
    mode = TTIFFMode::Grey;
    ph = ioTIFF_BLACKISZERO;
  }
  // Single-channel formats outside grey and palette mode go out as colour.
  if (!IsJPEG(p.TIFF_COMPRESSION) && mode != TTIFFMode::Grey && mode != TTIFFMode::Palette &&
      (format() == ie8p || format() == ie8g || format() == ie16g))
    if (!replace(ConvertedCopy(*plan.Image, ie24RGB))) return false;
  if (mode == TTIFFMode::CMYK && format() != ieCMYK && format() != ie24RGB)
    if (!replace(ConvertedCopy(*plan.Image, ie24RGB))) return false;
  if (mode == TTIFFMode::Lab && format() != ie24RGB)
    if (!replace(ConvertedCopy(*plan.Image, ie24RGB))) return false;
  plan.Mode = mode;

  // Compression, LZW coder and predictor.
  plan.LZW = p.TIFF_LZWCOMPFUNC != nullptr ? p.TIFF_LZWCOMPFUNC : DefTIFF_LZWCOMPFUNC;
  if (p.TIFF_COMPRESSION == ioTIFF_LZW && plan.LZW == nullptr) p.TIFF_COMPRESSION = ioTIFF_UNCOMPRESSED;
  plan.Compression = TagCompression(p.TIFF_COMPRESSION);
  plan.T4Options = p.TIFF_COMPRESSION == ioTIFF_G3FAX2D ? 1 : 0;
  const int c = plan.Compression;
  // Alpha rides along as a fourth sample with the lossless coders.
  if (mode == TTIFFMode::RGB && format() == ie24RGB && image.GetHasAlphaChannel() &&
      (c == 1 || c == 5 || c == 32773 || c == 32946)) {
    TIEBitmap* alpha = image.GetAlphaChannel();
    if (alpha != nullptr && !alpha->AllSet && alpha->GetWidth() == image.GetWidth() &&
        alpha->GetHeight() == image.GetHeight() && alpha->GetPixelFormat() == ie8g)
      plan.Alpha = alpha;
  }
  plan.Predictor = c == 5 && bits == 8 && spp == 3 && mode == TTIFFMode::RGB && plan.Alpha == nullptr;

  // What the directory says.
  const bool jpeg = c == 6 || c == 7;
  switch (mode) {
    case TTIFFMode::Grey:
    case TTIFFMode::CCITT:
    case TTIFFMode::Palette:
      plan.Samples = 1;
      plan.Bits = jpeg ? 8 : format() == ie1g ? 1 : bits;
      plan.BitsTag = {static_cast<std::uint32_t>(plan.Bits)};
      break;
    case TTIFFMode::CMYK:
      plan.Samples = 4;
      plan.BitsTag = {8, 8, 8, 8};
      break;
    default:
      plan.Samples = plan.Alpha != nullptr ? 4 : 3;
      plan.BitsTag.assign(static_cast<std::size_t>(plan.Samples), !jpeg && format() == ie48RGB ? 16 : 8);
      break;
  }
  if (mode == TTIFFMode::CMYK || mode == TTIFFMode::Lab || mode == TTIFFMode::YCbCr) spp = mode == TTIFFMode::CMYK ? 4 : 3, bits = 8;

  // Fax codes take 1 as black: the working image is inverted (0 is white).
  if (mode == TTIFFMode::CCITT) {
    if (plan.Image == &image) {
      auto copy = std::make_unique<TIEBitmap>();
      copy->Allocate(image.GetWidth(), image.GetHeight(), ie1g);
      if (copy->GetPixelFormat() != ie1g) return replace(nullptr);
      copy->CopyAndConvertFormat(image);
      if (!replace(std::move(copy))) return false;
    }
    _Negative1BitEx(*plan.Image);
  }
  return true;
}

bool TIFFTakesRows(TIEPixelFormat format, const TIOParamsVals& params) {
  // Colour rows and grey ones (a grey source's, which the whole picture
  // would be found to be), coded as they come: a palette or grey levels of
  // a colour picture, two levels and the JPEG coders take the whole picture.
  const TIOTIFFCompression c = params.TIFF_COMPRESSION;
  if (IsJPEG(c)) return false;
  if (params.SAMPLESPERPIXEL == 1) return format == ie8g && params.BITSPERSAMPLE == 8;
  return format == ie24RGB || format == ie48RGB;
}

bool TIFFPlanWriteRows(TIERowSource& rows, TIOParamsVals& params, TTIFFWritePlan& plan, TProgressRec& progress) {
  if (!TIFFTakesRows(rows.PixelFormat(), params) || rows.Width() < 1 || rows.Height() < 1)
    return progress.Fail("TIFF rows in a form this writer cannot take"), false;
  // For such rows the plan reads nothing of the image but its pixel format
  // (no copy, no quantizer, no alpha): a one-pixel stand-in of that format
  // gives the plan the whole picture gets. Grey rows are the levels a grey
  // picture's quantizer gives (each its own), so theirs goes unused.
  TIEBitmap standIn;
  if (!standIn.Allocate(1, 1, rows.PixelFormat())) return progress.Fail("not enough memory"), false;
  if (!TIFFPlanWrite(standIn, params, plan, progress)) return false;
  const bool greyLevels = rows.PixelFormat() == ie8g && plan.Mode == TTIFFMode::Grey && plan.Bits == 8;
  if (plan.Owned || (plan.Quantizer && !greyLevels) || plan.Alpha != nullptr || plan.Compression == 6 ||
      plan.Compression == 7)
    return progress.Fail("TIFF rows in a form this writer cannot take"), false;
  plan.Quantizer.reset();
  plan.Image = nullptr;
  plan.Rows = &rows;
  plan.Width = rows.Width();
  plan.Height = rows.Height();
  return true;
}

TTIFFStrips TIFFStripLayout(std::int64_t height, std::int64_t memoryRowLen, bool oneStrip) {
  TTIFFStrips s;
  if (height < 1) return s;
  std::int64_t n = oneStrip ? 1 : std::max<std::int64_t>(1, height * memoryRowLen / 524288);
  s.RowsPerStrip = std::max<std::int64_t>(1, height / n);
  s.Count = (height + s.RowsPerStrip - 1) / s.RowsPerStrip;
  return s;
}

// ---- rows --------------------------------------------------------------------------------------

namespace {

// Fills one row of the file's layout from the working image.
class TRowMaker {
 public:
  TRowMaker(TTIFFWritePlan& plan, TIOParamsVals& params) : plan_(plan), params_(params) {
    width_ = plan.Width;
    format_ = plan.Rows != nullptr ? plan.Rows->PixelFormat() : plan.Image->GetPixelFormat();
    if (plan.Rows != nullptr) in_.resize(plan.Rows->RowBytes());
    const std::int64_t wd = width_;
    switch (plan.Mode) {
      case TTIFFMode::Grey:
      case TTIFFMode::CCITT:
      case TTIFFMode::Palette:
        len_ = (wd * plan.Bits + 7) / 8;
        break;
      case TTIFFMode::CMYK: len_ = wd * 4; break;
      case TTIFFMode::Lab: len_ = wd * 3; break;
      default: len_ = format_ == ie48RGB ? wd * 6 : wd * plan.Samples; break;
    }
    row_.assign(static_cast<std::size_t>(len_), 0);
    if (plan.Mode == TTIFFMode::Grey || plan.Mode == TTIFFMode::Palette)
      colours_.resize(static_cast<std::size_t>(wd));
  }
  std::int64_t Length() const { return len_; }

  // Row y in the file's layout; rows from a reader come in order, once
  // each. Null when the reader stopped.
  const std::uint8_t* Make(int y) {
    const std::uint8_t* src = in_.data();
    if (plan_.Rows == nullptr) src = plan_.Image->GetScanLine(y);
    else if (!plan_.Rows->ReadRow(in_.data())) return nullptr;
    std::uint8_t* d = row_.data();
    const int n = width_;
    switch (plan_.Mode) {
      case TTIFFMode::Grey:
      case TTIFFMode::CCITT:
      case TTIFFMode::Palette:
        // ie1g rows, and a grey source's ie8g rows at 8 bits, are the file's.
        if (format_ == ie1g || plan_.Rows != nullptr) {
          std::memcpy(d, src, static_cast<std::size_t>(len_));
        } else {
          Indexes(y, src, d);
        }
        break;
      case TTIFFMode::CMYK:
        if (format_ == ieCMYK) std::memcpy(d, src, static_cast<std::size_t>(len_));
        else IEConvertColorFunction(src, iecmsBGR, d, iecmsCMYK, n, &params_);
        // The image keeps ink complemented; the file wants ink amounts.
        for (std::int64_t i = 0; i < len_; ++i) d[i] = static_cast<std::uint8_t>(~d[i]);
        break;
      case TTIFFMode::Lab:
        IEConvertColorFunction(src, iecmsBGR, d, iecmsCIELab, n, &params_);
        break;
      default:
        if (format_ == ie48RGB) {
          std::memcpy(d, src, static_cast<std::size_t>(len_));
        } else {
          const std::uint8_t* alpha = plan_.Alpha != nullptr ? plan_.Alpha->GetScanLine(y) : nullptr;
          const int step = alpha != nullptr ? 4 : 3;
          for (int x = 0; x < n; ++x) {
            std::uint8_t* p = d + static_cast<std::int64_t>(x) * step;
            p[0] = src[3 * x + 2];
            p[1] = src[3 * x + 1];
            p[2] = src[3 * x];
            if (alpha != nullptr) p[3] = alpha[x];
          }
          if (plan_.Predictor)
            for (std::int64_t i = len_ - 1; i >= 3; --i) d[i] = static_cast<std::uint8_t>(d[i] - d[i - 3]);
        }
        break;
    }
    return d;
  }

 private:
  // Grey levels or palette indexes, at the record's bits.
  void Indexes(int y, const std::uint8_t* src, std::uint8_t* d) {
    TIEBitmap& w = *plan_.Image;
    const int n = width_, bits = plan_.Bits;
    const TIEPixelFormat f = w.GetPixelFormat();
    if (plan_.Mode == TTIFFMode::Grey && f == ie8g && bits == 8) {
      std::memcpy(d, src, static_cast<std::size_t>(n));
      return;
    }
    if (plan_.Mode == TTIFFMode::Grey && f == ie16g && bits == 16) {
      std::memcpy(d, src, static_cast<std::size_t>(n) * 2);
      return;
    }
    for (int x = 0; x < n; ++x) {
      switch (f) {
        case ie24RGB: colours_[x] = reinterpret_cast<const TRGB*>(src)[x]; break;
        case ie8g: colours_[x] = TRGB{src[x], src[x], src[x]}; break;
        case ie8p: colours_[x] = w.GetPalette(src[x]); break;
        default: colours_[x] = w.GetPixels(x, y); break;
      }
    }
    const TIEQuantizer& q = *plan_.Quantizer;
    if (bits == 16) {
      for (int x = 0; x < n; ++x) {
        const int v = q.GetRGBIndex(colours_[x]) * 257;
        d[2 * x] = static_cast<std::uint8_t>(v);
        d[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      }
    } else if (bits == 8) {
      for (int x = 0; x < n; ++x) d[x] = static_cast<std::uint8_t>(q.GetRGBIndex(colours_[x]));
    } else {
      std::memset(d, 0, static_cast<std::size_t>(len_));
      for (int x = 0; x < n; ++x) {
        const std::int64_t bit = static_cast<std::int64_t>(x) * bits;
        const int v = q.GetRGBIndex(colours_[x]) & ((1 << bits) - 1);
        // Values never straddle a byte when bits divides 8; others may.
        for (int b = bits - 1; b >= 0; --b) {
          const std::int64_t at = bit + (bits - 1 - b);
          if (v & (1 << b)) d[at >> 3] |= static_cast<std::uint8_t>(0x80 >> (at & 7));
        }
      }
    }
  }

  TTIFFWritePlan& plan_;
  TIOParamsVals& params_;
  int width_ = 0;
  TIEPixelFormat format_ = ie24RGB;
  std::int64_t len_ = 0;
  std::vector<std::uint8_t> row_, in_;
  std::vector<TRGB> colours_;
};

// Codes the rows of one strip after another into the writer.
class TStripCoder {
 public:
  virtual ~TStripCoder() = default;
  virtual void Row(const std::uint8_t* row, std::int64_t len) = 0;
  virtual void EndStrip() = 0;
};

class TRawCoder final : public TStripCoder {
 public:
  explicit TRawCoder(TIEWriter& out) : out_(out) {}
  void Row(const std::uint8_t* row, std::int64_t len) override { out_.Write(row, len); }
  void EndStrip() override {}

 private:
  TIEWriter& out_;
};

class TPackBitsCoder final : public TStripCoder {
 public:
  explicit TPackBitsCoder(TIEWriter& out) : out_(out) {}
  void Row(const std::uint8_t* row, std::int64_t len) override {
    buf_.clear();
    PackBitsEncodeRow(row, len, buf_);
    out_.Write(buf_.data(), static_cast<std::int64_t>(buf_.size()));
  }
  void EndStrip() override {}

 private:
  TIEWriter& out_;
  std::vector<std::uint8_t> buf_;
};

// Coders that write to a stream of their own: a memory stream drained into
// the writer after every row.
class TLZWCoder final : public TStripCoder {
 public:
  TLZWCoder(TIEWriter& out, TTIFFLZWCompFunc f) : out_(out), f_(f) {}
  ~TLZWCoder() override {
    if (state_ != nullptr) f_(nullptr, 0, mem_, state_, out_.AbortFlag());
  }
  void Row(const std::uint8_t* row, std::int64_t len) override {
    f_(row, static_cast<int>(len), mem_, state_, out_.AbortFlag());
    Drain();
  }
  void EndStrip() override {
    f_(nullptr, 0, mem_, state_, out_.AbortFlag());
    state_ = nullptr;
    Drain();
  }

 private:
  void Drain() {
    if (mem_.GetSize() > 0) out_.Write(mem_.Memory(), mem_.GetSize());
    mem_.Clear();
  }
  TIEWriter& out_;
  TTIFFLZWCompFunc f_;
  TMemoryStream mem_;
  void* state_ = nullptr;
};

class TCCITTCoder final : public TStripCoder {
 public:
  TCCITTCoder(TIEWriter& out, int width, TCCITTScheme scheme, int fillOrder)
      : out_(out), width_(width), scheme_(scheme), fillOrder_(fillOrder) {}
  void Row(const std::uint8_t* row, std::int64_t) override {
    if (!enc_) enc_ = std::make_unique<TCCITTEncoder>(mem_, out_.AbortFlag(), width_, scheme_, fillOrder_);
    enc_->EncodeRow(row);
    Drain();
  }
  void EndStrip() override {
    if (enc_) enc_->Finish();
    enc_.reset();
    Drain();
  }

 private:
  void Drain() {
    if (mem_.GetSize() > 0) out_.Write(mem_.Memory(), mem_.GetSize());
    mem_.Clear();
  }
  TIEWriter& out_;
  int width_;
  TCCITTScheme scheme_;
  int fillOrder_;
  TMemoryStream mem_;
  std::unique_ptr<TCCITTEncoder> enc_;
};

// One zlib stream over the whole image (a single strip).
class TDeflateCoder final : public TStripCoder {
 public:
  TDeflateCoder(TIEWriter& out, int level) : out_(out) {
    ok_ = deflateInit(&z_, level) == Z_OK;
    if (!ok_) out_.AbortFlag() = true;
  }
  ~TDeflateCoder() override {
    if (ok_) deflateEnd(&z_);
  }
  void Row(const std::uint8_t* row, std::int64_t len) override {
    z_.next_in = const_cast<Bytef*>(row);
    z_.avail_in = static_cast<uInt>(len);
    Pump(Z_NO_FLUSH);
  }
  void EndStrip() override {
    z_.next_in = nullptr;
    z_.avail_in = 0;
    Pump(Z_FINISH);
  }

 private:
  void Pump(int flush) {
    if (!ok_) return;
    std::uint8_t buf[65536];
    for (;;) {
      z_.next_out = buf;
      z_.avail_out = sizeof buf;
      const int rc = deflate(&z_, flush);
      out_.Write(buf, static_cast<std::int64_t>(sizeof buf - z_.avail_out));
      if (rc == Z_STREAM_END || rc == Z_STREAM_ERROR || rc == Z_BUF_ERROR) break;
      if (z_.avail_out != 0 && flush == Z_NO_FLUSH) break;
    }
  }
  TIEWriter& out_;
  z_stream z_{};
  bool ok_ = false;
};

}  // namespace

bool TIFFWriteInkJPEG(TStream& stream, TTIFFWritePlan& plan, TIOParamsVals& params, int quality,
                      TProgressRec& progress) {
  using jpegio::JpegGuarded;
  TIEBitmap& w = *plan.Image;
  jpegio::Compressor c;
  bool writeFailed = false;
  const auto fail = [&] {
    progress.Fail(c.err.message[0] != '\0' ? c.err.message : "JPEG encoding failed");
    return false;
  };
  if (!c.Create()) return fail();
  c.AttachDestination(stream, &writeFailed);
  jpeg_compress_struct& ci = c.cinfo;
  ci.image_width = static_cast<JDIMENSION>(w.GetWidth());
  ci.image_height = static_cast<JDIMENSION>(w.GetHeight());
  ci.input_components = 4;
  ci.in_color_space = JCS_CMYK;
  if (!JpegGuarded(c.err, [&] {
        jpeg_set_defaults(&ci);
        jpeg_set_colorspace(&ci, JCS_CMYK);
        ci.write_Adobe_marker = FALSE;  // the marker would say the ink is complemented
        ci.write_JFIF_header = FALSE;
        jpeg_set_quality(&ci, quality, TRUE);
        jpeg_start_compress(&ci, TRUE);
      }))
    return fail();
  TRowMaker rows(plan, params);
  TIERowProgress progressRows(progress, w.GetHeight());
  for (int y = 0; y < w.GetHeight(); ++y) {
    if (!progressRows.Done(y) || writeFailed) return false;
    JSAMPROW row = const_cast<JSAMPROW>(rows.Make(y));
    if (!JpegGuarded(c.err, [&] { jpeg_write_scanlines(&ci, &row, 1); })) return fail();
  }
  if (!JpegGuarded(c.err, [&] { jpeg_finish_compress(&ci); })) return fail();
  return !writeFailed;
}

bool TIFFWriteStrips(TIEWriter& out, std::int64_t start, TTIFFWritePlan& plan, const TTIFFStrips& strips,
                     TIOParamsVals& params, TProgressRec& progress, std::vector<std::uint32_t>& offsets,
                     std::vector<std::uint32_t>& counts) {
  const int height = plan.Height;
  TRowMaker rows(plan, params);
  std::unique_ptr<TStripCoder> coder;
  switch (plan.Compression) {
    case 2: case 3: case 4: {
      const TCCITTScheme scheme = plan.Compression == 2 ? TCCITTScheme::MH
                                  : plan.Compression == 4 ? TCCITTScheme::T6
                                  : plan.T4Options == 1 ? TCCITTScheme::T4_2D : TCCITTScheme::T4;
      coder = std::make_unique<TCCITTCoder>(out, plan.Width, scheme, params.TIFF_FILLORDER == 2 ? 2 : 1);
      break;
    }
    case 5: coder = std::make_unique<TLZWCoder>(out, plan.LZW); break;
    case 32773: coder = std::make_unique<TPackBitsCoder>(out); break;
    case 32946: {
      static constexpr int kLevel[] = {Z_BEST_SPEED, Z_DEFAULT_COMPRESSION, Z_BEST_COMPRESSION};
      coder = std::make_unique<TDeflateCoder>(out, kLevel[std::clamp(params.TIFF_ZIPCOMPRESSION, 0, 2)]);
      break;
    }
    default: coder = std::make_unique<TRawCoder>(out); break;
  }
  TIEBitmap* w = plan.Image;
  const std::uint8_t oldAccess = w != nullptr ? w->RowAccess : 0;
  if (w != nullptr) w->RowAccess = iedRead;
  TIERowProgress progressRows(progress, height);
  bool ok = true;
  for (std::int64_t s = 0; s < strips.Count && ok; ++s) {
    if (((out.Position() - start) & 1) != 0) out.U8(0);
    const std::int64_t at = out.Position() - start;
    const std::int64_t first = s * strips.RowsPerStrip, last = std::min<std::int64_t>(height, first + strips.RowsPerStrip);
    for (std::int64_t y = first; y < last; ++y) {
      if (!progressRows.Done(y) || out.Aborted()) {
        ok = false;
        break;
      }
      const std::uint8_t* row = rows.Make(static_cast<int>(y));
      if (row == nullptr) {
        ok = false;
        break;
      }
      coder->Row(row, rows.Length());
    }
    if (!ok) break;
    coder->EndStrip();
    const std::int64_t end = out.Position() - start;
    if (out.Aborted()) ok = false;
    if (end > 0xFFFFFFFFll) {
      progress.Fail("the TIFF file would pass 4 GB");
      ok = false;
    }
    offsets.push_back(static_cast<std::uint32_t>(at));
    counts.push_back(static_cast<std::uint32_t>(end - at));
  }
  if (w != nullptr) w->RowAccess = oldAccess;
  return ok && !out.Aborted();
}

}  // namespace pravik
