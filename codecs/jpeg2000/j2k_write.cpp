// JPEG 2000 encoding: the bitmap's rows are spread into OpenJPEG's component
// planes, and the file is coded into memory first, so that a failing encoder
// or a stop leaves nothing in the stream.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/jpeg2000/j2k_lib.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "image/bitmap.h"
#include "image/colour.h"
#include "imageio/base/kit.h"
#include "imageio/base/metadata.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

using namespace j2kio;

namespace {

// The converter's smallest setting (track bar at 1): what a rate of 0 or
// less means, rather than "no target", which would give the largest file.
constexpr double kSmallestRate = 0.01;
// Wavelet levels + 1 and code-block side: the settings most JPEG 2000 coders use.
constexpr int kResolutions = 6;
constexpr int kBlockSide = 64;

// Component planes for one bitmap row; `scale` turns an 8-bit value into the
// written precision (1 for 8 bits, 257 for 16).
struct RowTarget {
  OPJ_INT32* comp[4];
  int components;
  int scale;
};
using FillFn = void (*)(const std::uint8_t* src, const std::uint8_t* alpha, const RowTarget& t, int width);

void FillBilevel(const std::uint8_t* src, const std::uint8_t*, const RowTarget& t, int width) {
  for (int x = 0; x < width; ++x) t.comp[0][x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
}
void FillGrey24(const std::uint8_t* src, const std::uint8_t*, const RowTarget& t, int width) {
  const auto* p = reinterpret_cast<const TRGB*>(src);
  for (int x = 0; x < width; ++x) t.comp[0][x] = _RGBToGray(p[x]) * t.scale;
}
void FillGrey48(const std::uint8_t* src, const std::uint8_t*, const RowTarget& t, int width) {
  const auto* p = reinterpret_cast<const TRGB48*>(src);
  for (int x = 0; x < width; ++x)
    t.comp[0][x] = static_cast<OPJ_INT32>(
        (std::int64_t(p[x].r) * gRedToGrayCoef + std::int64_t(p[x].g) * gGreenToGrayCoef +
         std::int64_t(p[x].b) * gBlueToGrayCoef) / 100);
}
void FillRGB24(const std::uint8_t* src, const std::uint8_t* alpha, const RowTarget& t, int width) {
  const auto* p = reinterpret_cast<const TRGB*>(src);
  for (int x = 0; x < width; ++x) {
    t.comp[0][x] = p[x].r * t.scale;
    t.comp[1][x] = p[x].g * t.scale;
    t.comp[2][x] = p[x].b * t.scale;
  }
  if (t.components == 4)
    for (int x = 0; x < width; ++x) t.comp[3][x] = alpha[x] * t.scale;
}
void FillRGB48(const std::uint8_t* src, const std::uint8_t* alpha, const RowTarget& t, int width) {
  const auto* p = reinterpret_cast<const TRGB48*>(src);
  for (int x = 0; x < width; ++x) {
    t.comp[0][x] = p[x].r;
    t.comp[1][x] = p[x].g;
    t.comp[2][x] = p[x].b;
  }
  if (t.components == 4)
    for (int x = 0; x < width; ++x) t.comp[3][x] = alpha[x] * 257;
}

std::string RateText(double rate) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, rate, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

// Halving a side of 1 leaves nothing: tiny images get fewer levels.
int ResolutionsFor(int width, int height) {
  int n = 1;
  while (n < kResolutions && (std::min(width, height) >> n) > 0) ++n;
  return n;
}

std::uint32_t BoxU32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void PutBoxU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Replaces the colour box of a JP2 file's header box by one of method 2
// holding `profile`. OpenJPEG writes the enumerated colour space only (its
// own method-2 path is broken in the versions we build with). The boxes hold
// no offsets, so growing one moves nothing else. False: the file is left as
// it was.
bool J2KPutProfile(std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& profile) {
  for (std::size_t at = 0; at + 8 <= file.size();) {
    const std::uint32_t length = BoxU32(file, at);
    if (length < 8 || at + length > file.size()) return false;
    if (std::memcmp(&file[at + 4], "jp2h", 4) != 0) {
      at += length;
      continue;
    }
    for (std::size_t in = at + 8; in + 8 <= at + length;) {
      const std::uint32_t sub = BoxU32(file, in);
      if (sub < 8 || in + sub > at + length) return false;
      if (std::memcmp(&file[in + 4], "colr", 4) == 0) {
        std::vector<std::uint8_t> colr(11, 0);
        PutBoxU32(colr, 0, static_cast<std::uint32_t>(11 + profile.size()));
        std::memcpy(&colr[4], "colr", 4);
        colr[8] = 2;  // method: restricted ICC profile
        colr.insert(colr.end(), profile.begin(), profile.end());
        const auto grown = static_cast<std::uint32_t>(length - sub + colr.size());
        file.erase(file.begin() + static_cast<std::ptrdiff_t>(in), file.begin() + static_cast<std::ptrdiff_t>(in + sub));
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(in), colr.begin(), colr.end());
        PutBoxU32(file, at, grown);
        return true;
      }
      in += sub;
    }
    return false;
  }
  return false;
}

class J2KWriter {
 public:
  J2KWriter(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TJ2KFormat format, TProgressRec& progress)
      : stream_(stream), bitmap_(bitmap), params_(params), format_(format), progress_(progress),
        abortFlag_(progress) {}

  void Run();

 private:
  bool Fail(const char* what) {
    progress_.Fail(messages_.error.empty() ? std::string(what) : std::string(what) + ": " + messages_.error);
    return false;
  }
  bool MakeImage();
  std::vector<std::uint8_t> ProfileToEmbed() const;
  bool FillRows();
  bool Encode(TMemoryStream& out);

  TStream& stream_;
  TIEBitmap& bitmap_;
  TIOParamsVals& params_;
  TJ2KFormat format_;
  TProgressRec& progress_;
  TIEAbortFlag abortFlag_;
  J2KMessages messages_;
  TIEBitmap* source_ = &bitmap_;
  std::unique_ptr<TIEBitmap> copy_;
  std::unique_ptr<opj_image_t, J2KImageDeleter> image_;
  FillFn fill_ = nullptr;
  int colourComponents_ = 0;
  bool alpha_ = false;
  int scale_ = 1;
};

bool J2KWriter::MakeImage() {
  TIEPixelFormat pf = bitmap_.GetPixelFormat();
  if (pf != ie1g && pf != ie24RGB && pf != ie48RGB) {
    copy_ = std::make_unique<TIEBitmap>();
    copy_->Assign(bitmap_);
    copy_->ConvertToPixelFormat(ie24RGB);
    if (copy_->GetPixelFormat() != ie24RGB) return Fail("not enough memory to convert the image");
    source_ = copy_.get();
    pf = ie24RGB;
  }
  // Two-level images are one 1-bit grey component whatever the record says,
  // and the record is left as it was: the next image of a batch is written
  // by the record's own colour space. Palette sources leave their index
  // depth in BITSPERSAMPLE, which says nothing about the colours: RGB is
  // written at 8 bits, or 16 when the source had 16-bit samples.
  int precision = 8;
  if (pf == ie1g) {
    precision = 1;
    fill_ = FillBilevel;
    colourComponents_ = 1;
  } else {
    if (pf == ie48RGB || params_.BITSPERSAMPLE == 16) precision = 16;
    scale_ = precision == 16 && pf == ie24RGB ? 257 : 1;
    const bool grey = params_.J2000_COLORSPACE == ioJ2000_GRAYLEV;
    colourComponents_ = grey ? 1 : 3;
    fill_ = grey ? (pf == ie48RGB ? FillGrey48 : FillGrey24) : (pf == ie48RGB ? FillRGB48 : FillRGB24);
    alpha_ = !grey && source_->GetHasAlphaChannel() && !source_->GetAlphaChannel()->AllSet;
  }
  const int width = source_->GetWidth(), height = source_->GetHeight();
  const int components = colourComponents_ + (alpha_ ? 1 : 0);
  if (!IEImageSizeAllowed(width, height, std::int64_t(32) * components)) return Fail("image too large for JPEG 2000");
  opj_image_cmptparm_t parts[4] = {};
  for (int c = 0; c < components; ++c) {
    parts[c].dx = parts[c].dy = 1;
    parts[c].w = static_cast<OPJ_UINT32>(width);
    parts[c].h = static_cast<OPJ_UINT32>(height);
    parts[c].prec = static_cast<OPJ_UINT32>(precision);
    parts[c].sgnd = 0;
  }
  image_.reset(opj_image_create(static_cast<OPJ_UINT32>(components), parts,
                                colourComponents_ == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
  if (!image_) return Fail("not enough memory for the JPEG 2000 image");
  image_->x0 = image_->y0 = 0;
  image_->x1 = static_cast<OPJ_UINT32>(width);
  image_->y1 = static_cast<OPJ_UINT32>(height);
  if (alpha_) image_->comps[3].alpha = 1;
  return true;
}

// The source's profile for the boxed format's colour box (method 2); empty
// when there is none to carry. A bare code stream has no place for one, and
// a profile of another colour space than the components' would misdescribe
// them.
std::vector<std::uint8_t> J2KWriter::ProfileToEmbed() const {
  const TIEICC* icc = params_.INPUTICC.get();
  if (format_ != j2kFormatJP2 || icc == nullptr || icc->Applied || !icc->IsValid()) return {};
  if (std::memcmp(icc->Raw.data() + 16, colourComponents_ == 1 ? "GRAY" : "RGB ", 4) != 0) return {};
  return icc->Raw;
}

bool J2KWriter::FillRows() {
  const int width = source_->GetWidth(), height = source_->GetHeight();
  RowTarget target{};
  target.components = static_cast<int>(image_->numcomps);
  target.scale = scale_;
  TIEBitmap* alpha = alpha_ ? source_->GetAlphaChannel() : nullptr;
  TIERowProgress rows(progress_, height);
  for (int y = 0; y < height; ++y) {
    for (int c = 0; c < target.components; ++c) target.comp[c] = image_->comps[c].data + std::int64_t(y) * width;
    fill_(source_->GetScanLine(y), alpha != nullptr ? alpha->GetScanLine(y) : nullptr, target, width);
    if (!rows.Done(y + 1) || abortFlag_) return false;  // stopped: nothing is written
  }
  return true;
}

bool J2KWriter::Encode(TMemoryStream& out) {
  const TJ2KEncoderSettings settings = J2KEncoderSettingsFor(params_);
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  // OpenJPEG's defaults differ from the usual coder's: one quality layer at
  // the rate asked, the colour transform for RGB, the reversible wavelet
  // only when lossless.
  p.tcp_numlayers = 1;
  p.cp_disto_alloc = 1;
  p.tcp_rates[0] = settings.Lossless ? 0.0f : static_cast<float>(settings.Ratio);
  p.irreversible = settings.Lossless ? 0 : 1;
  p.numresolution = ResolutionsFor(static_cast<int>(image_->x1), static_cast<int>(image_->y1));
  p.cblockw_init = p.cblockh_init = kBlockSide;
  p.prog_order = settings.ResolutionFirst ? OPJ_RLCP : OPJ_LRCP;
  p.tcp_mct = colourComponents_ == 3 ? 1 : 0;

  J2KCodec codec(format_ == j2kFormatJP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K, false, messages_);
  J2KStream stream(out, false);
  if (codec.Get() == nullptr || stream.Get() == nullptr) return Fail("cannot start the JPEG 2000 encoder");
  if (!opj_setup_encoder(codec.Get(), &p, image_.get())) return Fail("JPEG 2000 encoder refused the settings");
  if (!opj_start_compress(codec.Get(), image_.get(), stream.Get())) return Fail("JPEG 2000 encoder failed to start");
  if (!opj_encode(codec.Get(), stream.Get())) return Fail("JPEG 2000 encoding failed");
  if (!opj_end_compress(codec.Get(), stream.Get())) return Fail("JPEG 2000 encoder failed to finish");
  if (stream.Failed()) return Fail("cannot hold the JPEG 2000 data");
  return true;
}

void J2KWriter::Run() {
  if (bitmap_.IsEmpty()) {
    progress_.Fail("there is no image to save");
    return;
  }
  if (!MakeImage() || !FillRows()) return;
  TMemoryStream coded;
  if (!Encode(coded)) return;
  const std::vector<std::uint8_t> profile = ProfileToEmbed();
  if (!profile.empty()) J2KPutProfile(coded.Bytes(), profile);
  SafeStreamWrite(stream_, abortFlag_.Get(), coded.Memory(), coded.GetSize());
  if (abortFlag_) progress_.Fail("cannot write the JPEG 2000 file");
}

}  // namespace

TJ2KEncoderSettings J2KEncoderSettingsFor(const TIOParamsVals& params) {
  TJ2KEncoderSettings s;
  const bool resolutionFirst = params.J2000_SCALABLEBY == ioJ2000_Resolution;
  s.OptionText = "rate=" + RateText(params.J2000_RATE) + (resolutionFirst ? " prg=rlcp" : " prg=lrcp");
  s.ResolutionFirst = resolutionFirst;
  // The rate is the coded size as a fraction of the raw samples; OpenJPEG
  // takes the inverse, a compression ratio.
  double rate = params.J2000_RATE;
  if (!(rate > 0)) rate = kSmallestRate;  // also NaN
  s.Lossless = rate >= 1;
  s.Ratio = s.Lossless ? 0 : 1 / rate;
  return s;
}

void J2KWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TJ2KFormat format,
                    TProgressRec& progress) {
  J2KWriter writer(stream, bitmap, params, format, progress);
  writer.Run();
}

}  // namespace pravik
