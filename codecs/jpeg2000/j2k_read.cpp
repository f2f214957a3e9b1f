// JPEG 2000 decoding: OpenJPEG decodes the image (or, for a tiled one, a row
// of tiles at a time) into one integer plane per component; the rows are then
// built from the planes, each component reduced to 8 bits through its own
// mapping and the colour space's row function.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "codecs/jpeg2000/j2k_lib.h"
#include "codecs/jpeg2000/j2k_private.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "image/bitmap.h"
#include "imageio/base/kit.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/process.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

using namespace j2kio;

namespace {

constexpr std::uint8_t kJP2Signature[12] = {0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::uint8_t kCodeStreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};

bool HeadIs(TStream& stream, const std::uint8_t* signature, int n) {
  const std::int64_t pos = stream.GetPosition();
  if (pos < 0) return false;
  std::uint8_t buf[12];
  const std::int64_t got = stream.Read(buf, n);
  stream.Seek(pos, soBeginning);
  return got == n && std::memcmp(buf, signature, static_cast<std::size_t>(n)) == 0;
}

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// Whether the JP2 header holds the boxes after which OpenJPEG changes the
// components once it has decoded them (a palette, its mapping, channel
// definitions), or cannot be walked: OpenJPEG does so for the first area one
// codec decodes only. The stream goes back to start.
bool JP2HeaderChangesComponents(TStream& stream, std::int64_t start) {
  constexpr auto Tag = [](const char* t) {
    return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
           std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint32_t(std::uint8_t(t[3]));
  };
  bool changes = true;
  {
    TIEReader r(stream);
    // A box: its length (0: to the end; 1: a 64-bit one follows) and type.
    const auto next = [&r](std::int64_t end, std::uint32_t& type, std::int64_t& boxEnd) {
      const std::int64_t at = r.Position();
      if (end - at < 8) return false;
      std::uint64_t length = r.U32BE();
      type = r.U32BE();
      if (length == 1 && end - at >= 16) length = r.U64BE();
      else if (length == 0) length = static_cast<std::uint64_t>(end - at);
      if (!r.Ok() || length < 8 || length > static_cast<std::uint64_t>(end - at)) return false;
      boxEnd = at + static_cast<std::int64_t>(length);
      return true;
    };
    std::uint32_t type = 0;
    std::int64_t end = 0;
    for (int n = 0; n < 1024 && next(r.End(), type, end) && type != Tag("jp2c"); ++n) {
      if (type != Tag("jp2h")) {
        if (!r.Seek(end)) break;
        continue;
      }
      std::uint32_t child = 0;
      std::int64_t childEnd = 0;
      changes = false;
      for (int k = 0; k < 1024 && next(end, child, childEnd); ++k) {
        changes = child == Tag("pclr") || child == Tag("cmap") || child == Tag("cdef") || !r.Seek(childEnd);
        if (changes) break;
      }
      changes = changes || r.Position() != end;
      break;
    }
  }
  stream.Seek(start, soBeginning);
  return changes;
}

// YCbCr to RGB, indexed by the 8-bit chroma value; single-precision
// coefficients rounded half to even, as the files this reader meets were made
// to be shown.
struct YCbCrTables {
  int crToRed[256], cbToBlue[256], crToGreen[256], cbToGreen[256];
  YCbCrTables() {
    const float kr = 0.299f, kg = 0.587f, kb = 0.114f;
    const float crRed = 2 - 2 * kr, cbBlue = 2 - 2 * kb;
    const float k1 = kr * crRed / kg, k2 = kb * cbBlue / kg;
    for (int i = 0; i < 256; ++i) {
      const float r = static_cast<float>(i - 128);
      crToRed[i] = static_cast<int>(std::nearbyint(crRed * r));
      cbToBlue[i] = static_cast<int>(std::nearbyint(cbBlue * r));
      crToGreen[i] = -static_cast<int>(std::nearbyint(k1 * r));
      cbToGreen[i] = -static_cast<int>(std::nearbyint(k2 * r));
    }
  }
};

const YCbCrTables& Tables() {
  static const YCbCrTables tables;
  return tables;
}

std::uint8_t Clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Row functions: the three reduced component lines (all the same line for
// grey) into one bitmap row.
using RowFn = void (*)(std::uint8_t* out, const std::uint8_t* const* lines, int width);

void GreyRow(std::uint8_t* out, const std::uint8_t* const* l, int width) {
  for (int x = 0; x < width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = l[0][x];
}
void BilevelRow(std::uint8_t* out, const std::uint8_t* const* l, int width) {
  std::memset(out, 0, static_cast<std::size_t>((width + 7) / 8));
  for (int x = 0; x < width; ++x)
    if (l[0][x] != 0) out[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
}
void RGBRow(std::uint8_t* out, const std::uint8_t* const* l, int width) {
  for (int x = 0; x < width; ++x) {
    out[3 * x] = l[2][x];
    out[3 * x + 1] = l[1][x];
    out[3 * x + 2] = l[0][x];
  }
}
void YCbCrRow(std::uint8_t* out, const std::uint8_t* const* l, int width) {
  const YCbCrTables& t = Tables();
  for (int x = 0; x < width; ++x) {
    const int y = l[0][x], cb = l[1][x], cr = l[2][x];
    out[3 * x] = Clamp8(y + t.cbToBlue[cb]);
    out[3 * x + 1] = Clamp8(y + t.cbToGreen[cb] + t.crToGreen[cr]);
    out[3 * x + 2] = Clamp8(y + t.crToRed[cr]);
  }
}

constexpr RowFn kRowFns[] = {GreyRow, RGBRow, YCbCrRow, BilevelRow};

// The bitmap rows from OpenJPEG's planes: each chosen component reduced to 8
// bits through its column and row maps, then the colour space's row function.
// The planes hold the whole picture, or a band of it decoded on its own (its
// components then start further down their own grids).
class J2KRowBuilder {
 public:
  J2KRowBuilder(const opj_image_t& image, const J2KPlan& plan, std::int64_t x0, std::int64_t y0, int reduce, int width,
                int height)
      : width_(width), colours_(plan.ColourCount()), alpha_(plan.alpha >= 0), premultiplied_(plan.premultiplied),
        row_(kRowFns[plan.Bilevel() ? 3 : plan.kind]) {
    // The colour components, then the opacity.
    sources_.resize(static_cast<std::size_t>(colours_ + (alpha_ ? 1 : 0)));
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      Source& s = sources_[i];
      s.comp = i < static_cast<std::size_t>(colours_) ? plan.comp[i] : plan.alpha;
      const opj_image_comp_t& c = image.comps[s.comp];
      s.column = J2KSampleIndexes(x0, reduce, width, c, true);
      s.row = J2KSampleIndexes(y0, reduce, height, c, false);
      s.reduce = J2KReduce(static_cast<int>(c.prec), c.sgnd != 0);
      s.y0 = c.y0;
      s.dy = c.dy;
      s.w = c.w;
    }
    lineStore_.resize(static_cast<std::size_t>(width) * sources_.size());
    for (int i = 0; i < 3; ++i) lines_[i] = Line(i < colours_ ? static_cast<std::size_t>(i) : 0);
  }

  // Picture row y from planes holding the sample rows it takes.
  void Row(const opj_image_t& planes, int y, std::uint8_t* out, std::uint8_t* alpha) {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      const Source& s = sources_[i];
      const opj_image_comp_t& c = planes.comps[s.comp];
      const std::int64_t r = s.row[static_cast<std::size_t>(y)] - (std::int64_t(c.y0) - s.y0);
      const bool opacity = alpha_ && i == sources_.size() - 1;
      s.reduce.Line(c.data + r * c.w, s.column.data(), opacity ? alpha : Line(i), width_);
    }
    row_(out, lines_, width_);
    if (premultiplied_ && alpha != nullptr) J2KUnpremultiply(out, alpha, width_);
  }

  // Whether a band decoded over grid rows [top, bottom) (full resolution)
  // holds every sample row picture rows [first, last] take.
  bool Holds(int first, int last, std::int64_t top, std::int64_t bottom) const {
    for (const Source& s : sources_) {
      const std::int64_t start = CeilDiv(top, s.dy) - s.y0, end = CeilDiv(bottom, s.dy) - s.y0;
      if (s.row[static_cast<std::size_t>(first)] < start || s.row[static_cast<std::size_t>(last)] >= end) return false;
    }
    return true;
  }
  // Whether a decoded band's planes are those Holds was asked about.
  bool Fits(const opj_image_t& planes, std::int64_t top, std::int64_t bottom) const {
    for (const Source& s : sources_) {
      if (static_cast<OPJ_UINT32>(s.comp) >= planes.numcomps) return false;
      const opj_image_comp_t& c = planes.comps[s.comp];
      if (c.data == nullptr || c.w != s.w || c.dy != s.dy || std::int64_t(c.y0) != CeilDiv(top, s.dy) ||
          std::int64_t(c.h) != CeilDiv(bottom, s.dy) - CeilDiv(top, s.dy))
        return false;
    }
    return true;
  }

 private:
  struct Source {
    int comp = 0;
    std::vector<std::int32_t> column, row;  // picture column (row) -> sample column (row) of the whole component
    J2KReduce reduce;
    std::int64_t y0 = 0;  // the whole component's first sample row on its grid
    std::int64_t dy = 1;
    OPJ_UINT32 w = 0;
  };
  std::uint8_t* Line(std::size_t i) { return lineStore_.data() + static_cast<std::size_t>(width_) * i; }

  int width_, colours_;
  bool alpha_, premultiplied_;
  RowFn row_;
  std::vector<Source> sources_;
  std::vector<std::uint8_t> lineStore_;
  const std::uint8_t* lines_[3] = {};
};

// Reads a picture whole (J2KReadStream) or as rows (J2KOpenRows). A tiled
// picture is decoded a row of tiles at a time, each band by a codec of its
// own told to decode that area alone: OpenJPEG then decodes whole tiles as it
// does for the whole picture, and applies the JP2 colour boxes to every band.
// Peak memory is the bitmap (or nothing, as rows) and one band of 32-bit
// samples instead of the whole picture's. A tall picture of one tile is
// decoded an area of rows at a time by one codec kept from area to area.
// OpenJPEG can fail a later band or area of a file it decodes whole: the rest
// of the picture then comes from the one-pass decode.
class J2KReader {
 public:
  J2KReader(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool bands = true)
      : stream_(stream), bitmap_(bitmap), params_(params), progress_(progress), bandsAllowed_(bands) {}

  void Run(bool headerOnly, int reduce);
  // The record as the load fills it and the first band decoded; false when
  // the file failed (in the progress record) or must be read whole.
  bool OpenRows();
  // Picture row y (in order); false when its band failed (the reason is in
  // the progress record). The last row reports the damage the load warns of.
  bool ReadRow(int y, std::uint8_t* out);
  TIEPixelFormat PixelFormat() const { return plan_.Bilevel() ? ie1g : ie24RGB; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  bool Fail(const char* fallback) {
    progress_.Fail(messages_.error.empty() ? std::string(fallback) : "JPEG 2000: " + messages_.error);
    return false;
  }
  bool Start();
  bool Begin(opj_codec_t* codec, opj_stream_t* stream, std::unique_ptr<opj_image_t, J2KImageDeleter>& image);
  bool ReadHeader(opj_codec_t* codec, opj_stream_t* stream, int reduce);
  bool CheckSizes(opj_codec_t* codec);
  bool Banded() const;
  bool Decode(opj_codec_t* codec, opj_stream_t* stream);
  bool DecodeWhole(opj_codec_t* codec, opj_stream_t* stream);
  bool PlanFromDecoded(const opj_image_t& image);
  bool AllocateBitmap();
  static bool ComponentsReady(const opj_image_t& image);
  void BuildRows();
  void ReportDamage(bool decodedToTheEnd);
  // A band of tile rows at a time.
  std::int64_t BandTop(int band) const;  // on the grid, clipped to the picture
  bool StartBands();
  bool DecodeBand(int band);
  bool DecodeRestInOnePass();
  bool LoadBands();

  TStream& stream_;
  TIEBitmap& bitmap_;
  TIOParamsVals& params_;
  TProgressRec& progress_;
  bool bandsAllowed_;
  bool jp2_ = false;
  std::int64_t start_ = 0;  // where the file starts in the stream
  J2KMessages messages_;
  std::unique_ptr<opj_image_t, J2KImageDeleter> image_;  // the whole picture, or the current band
  J2KPlan plan_;
  int reduce_ = 0;
  std::int64_t x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;  // the image area on the full grid
  int width_ = 0, height_ = 0;
  std::int64_t available_ = 0;  // bytes from the start of the file on
  std::int64_t tiles_ = 0, tileY0_ = 0, tileHeight_ = 0, tileRows_ = 0;  // the tile grid
  std::int64_t bandHeight_ = 0;  // on the grid: a whole number of tile rows, or of one tile's rows
  // The codec decoding the bands: a fresh one for each band, or for a picture
  // of one tile one kept from band to band (OpenJPEG keeps the coded tile).
  struct Decoder {
    Decoder(TStream& s, bool jp2, J2KMessages& m) : codec(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K, true, m), stream(s, true) {}
    J2KCodec codec;
    J2KStream stream;
  };
  std::unique_ptr<Decoder> decoder_;
  bool rows_ = false;
  bool headerChangesComponents_ = false;
  std::unique_ptr<J2KRowBuilder> builder_;
  int band_ = -1;       // the band in image_
  bool onePass_ = false;  // rows from a one-pass decode after a band failed
  bool endFailed_ = false;  // a band decoded, but OpenJPEG did not close it cleanly
};

bool J2KReader::Begin(opj_codec_t* codec, opj_stream_t* stream, std::unique_ptr<opj_image_t, J2KImageDeleter>& image) {
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec, &parameters)) return Fail("cannot start the JPEG 2000 decoder");
  if (const int threads = iegCodecThreads; threads > 1 && opj_has_thread_support()) opj_codec_set_threads(codec, threads);
  opj_image_t* raw = nullptr;
  const bool ok = opj_read_header(stream, codec, &raw);
  image.reset(raw);
  return ok && raw != nullptr;
}

bool J2KReader::ReadHeader(opj_codec_t* codec, opj_stream_t* stream, int reduce) {
  if (!Begin(codec, stream, image_)) return Fail("bad JPEG 2000 header");
  opj_image_t* image = image_.get();

  // The header alone names no colour space for JP2 files (it is applied
  // while decoding): this plan serves the record of a preview; decoding
  // makes the final one.
  std::string reason;
  if (!J2KChoosePlan(*image, plan_, reason)) return Fail(reason.c_str());
  // The resolutions the file has limit how far it can be reduced.
  reduce_ = std::clamp(reduce, 0, 31);
  if (reduce_ > 0) {
    opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
    std::unique_ptr<opj_codestream_info_v2_t, J2KInfoDeleter> owner(info);
    int least = 33;
    if (info != nullptr && info->m_default_tile_info.tccp_info != nullptr)
      for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
        least = std::min(least, static_cast<int>(info->m_default_tile_info.tccp_info[c].numresolutions));
    reduce_ = std::clamp(reduce_, 0, std::max(least - 1, 0));
    if (reduce_ > 0 && !opj_set_decoded_resolution_factor(codec, static_cast<OPJ_UINT32>(reduce_)))
      return Fail("cannot reduce this JPEG 2000 image");
  }
  const std::int64_t step = std::int64_t(1) << reduce_;
  x0_ = image->x0;
  y0_ = image->y0;
  x1_ = image->x1;
  y1_ = image->y1;
  const std::int64_t w = CeilDiv(image->x1, step) - CeilDiv(x0_, step);
  const std::int64_t h = CeilDiv(image->y1, step) - CeilDiv(y0_, step);
  if (w < 1 || h < 1) return Fail("JPEG 2000 image of zero width or height");
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return Fail("JPEG 2000 image too large");
  width_ = static_cast<int>(w);
  height_ = static_cast<int>(h);

  params_.WIDTH = params_.ORIGINALWIDTH = width_;
  params_.HEIGHT = params_.ORIGINALHEIGHT = height_;
  params_.BITSPERSAMPLE = plan_.bitsPerSample;
  params_.SAMPLESPERPIXEL = plan_.ColourCount();
  params_.SetDpiX(gDefaultDPIX);
  params_.SetDpiY(gDefaultDPIY);
  params_.FreeColorMap();
  return true;
}

// OpenJPEG holds every component as 32-bit samples, besides our bitmap; and
// each tile costs at least its tile-part header, so a few bytes cannot claim
// millions of tiles (each of which OpenJPEG sets up on its own).
bool J2KReader::CheckSizes(opj_codec_t* codec) {
  const opj_image_t& image = *image_;
  if (!IEImageSizeAllowed(width_, height_, plan_.Bilevel() ? 1 : 24)) return Fail("JPEG 2000 image too large");
  std::int64_t samples = 0;
  for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
    std::int64_t n;
    if (!IECheckedMul(image.comps[c].w, image.comps[c].h, n)) return Fail("JPEG 2000 image too large");
    samples += n;
  }
  std::int64_t bytes;
  if (!IECheckedMul(samples, 4, bytes) || bytes > iegMaxDecodedBytes) return Fail("JPEG 2000 image too large");

  opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
  std::unique_ptr<opj_codestream_info_v2_t, J2KInfoDeleter> owner(info);
  if (info == nullptr) return Fail("bad JPEG 2000 header");
  constexpr std::int64_t kTilePartHeader = 14;  // SOT and SOD markers
  std::int64_t tiles;
  if (!IECheckedMul(info->tw, info->th, tiles) ||
      !IEDataCanHold(available_, tiles * kTilePartHeader))
    return Fail("JPEG 2000 header claims more tiles than the file holds");
  tiles_ = tiles;
  tileY0_ = info->ty0;
  tileHeight_ = info->tdy;
  tileRows_ = info->th;
  // Every band's codec sets up and passes over every tile: small tiles are
  // taken several rows of them at a time, so that the bands stay few for the
  // tiles there are and no lower than a usual code block.
  constexpr std::int64_t kTileVisits = 1 << 16, kLeastBandRows = 64;
  if (tileHeight_ > 0 && tileRows_ > 0) {
    const std::int64_t perBand = std::max({std::int64_t(1), CeilDiv(kLeastBandRows, tileHeight_),
                                           CeilDiv(tileRows_, std::max<std::int64_t>(kTileVisits / tiles_, 1))});
    bandHeight_ = std::min(perBand, tileRows_) * tileHeight_;
  }
  if (tiles_ == 1) {
    // One tile is decoded an area of rows at a time by one codec. Each area
    // passes over all the tile's packets again and takes fresh buffers for
    // its rows and for the code blocks of the lower resolutions (which reach
    // far above and below it): the areas are no lower than kLeastAreaRows,
    // and a tall picture has at most kMostAreas of them. Peak memory is then
    // about four times an area's 32-bit samples besides those code blocks;
    // their tops keep to whole code blocks of the finer resolutions. A big
    // picture's areas hold about kBigAreaBytes of those samples each (at
    // most kMostBigAreas of them): lower areas cost a few per cent more time
    // there, and halve the peak.
    constexpr std::int64_t kLeastAreaRows = 512, kMostAreas = 8, kAreaStep = 64;
    constexpr std::int64_t kBigPicture = std::int64_t(128) << 20, kBigAreaBytes = std::int64_t(12) << 20;
    constexpr std::int64_t kLeastBigAreaRows = 128, kMostBigAreas = 64;
    const std::int64_t rows = y1_ - y0_;
    if (bytes > kBigPicture) {
      const std::int64_t areas = std::min(kMostBigAreas, bytes / kBigAreaBytes);
      bandHeight_ = std::max(kLeastBigAreaRows, CeilDiv(CeilDiv(rows, areas), kAreaStep) * kAreaStep);
    } else {
      bandHeight_ = std::max(kLeastAreaRows, CeilDiv(CeilDiv(rows, kMostAreas), kAreaStep) * kAreaStep);
    }
    tileY0_ = y0_ - y0_ % bandHeight_;
  }
  return true;
}

bool J2KReader::ComponentsReady(const opj_image_t& image) {
  if (image.numcomps == 0 || image.comps == nullptr) return false;
  for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
    const opj_image_comp_t& comp = image.comps[c];
    if (comp.data == nullptr || comp.w == 0 || comp.h == 0) return false;
  }
  return true;
}

// What the one-pass decode says of a damaged file that still decoded.
void J2KReader::ReportDamage(bool decodedToTheEnd) {
  if (!decodedToTheEnd)
    progress_.Warn(messages_.error.empty() ? "damaged JPEG 2000 data" : "JPEG 2000: " + messages_.error);
  else if (J2KWarningMeansDamage(messages_.warning))
    progress_.Warn("JPEG 2000: " + messages_.warning);
}

bool J2KReader::Decode(opj_codec_t* codec, opj_stream_t* stream) {
  const bool decoded = opj_decode(codec, stream, image_.get()) && opj_end_decompress(codec, stream);
  // OpenJPEG decodes what a cut or damaged stream holds and says so in a
  // warning; the missing parts read as 0.
  if (!ComponentsReady(*image_)) return Fail("bad JPEG 2000 data");
  ReportDamage(decoded);
  return true;
}

// A JP2 file's colour space and channel roles (and a palette's components)
// reach the image only while it decodes: the plan is made again.
bool J2KReader::PlanFromDecoded(const opj_image_t& image) {
  std::string reason;
  if (!J2KChoosePlan(image, plan_, reason) || !ComponentsReady(image)) {
    progress_.Fail(reason.empty() ? "bad JPEG 2000 data" : reason);
    return false;
  }
  params_.BITSPERSAMPLE = plan_.bitsPerSample;
  params_.SAMPLESPERPIXEL = plan_.ColourCount() + (plan_.alpha >= 0 ? 1 : 0);
  // A JP2 colour box of method 2 carries an ICC profile (for Lab, OpenJPEG
  // puts its own parameters there with a length of 0).
  if (image.icc_profile_buf != nullptr && image.icc_profile_len >= 128)
    params_.GetInputICC().LoadFromBuffer(image.icc_profile_buf, image.icc_profile_len);
  if (plan_.alpha >= 0 && !IEImageSizeAllowed(width_, height_, 32)) {
    progress_.Fail("JPEG 2000 image too large");
    return false;
  }
  return true;
}

bool J2KReader::AllocateBitmap() {
  bitmap_.ForceReallocate = true;  // rows not built stay 0
  if (!bitmap_.Allocate(width_, height_, PixelFormat())) {
    progress_.Fail("not enough memory for the JPEG 2000 image");
    return false;
  }
  return true;
}

bool J2KReader::DecodeWhole(opj_codec_t* codec, opj_stream_t* stream) {
  if (!Decode(codec, stream) || !PlanFromDecoded(*image_) || !AllocateBitmap()) return false;
  BuildRows();
  return true;
}

void J2KReader::BuildRows() {
  J2KRowBuilder builder(*image_, plan_, x0_, y0_, reduce_, width_, height_);
  TIEBitmap* alphaChannel = plan_.alpha >= 0 ? bitmap_.GetAlphaChannel() : nullptr;
  if (alphaChannel != nullptr) alphaChannel->AllSet = false;
  TIERowProgress rows(progress_, height_);
  for (int y = 0; y < height_; ++y) {
    builder.Row(*image_, y, bitmap_.GetScanLine(y), alphaChannel != nullptr ? alphaChannel->GetScanLine(y) : nullptr);
    if (!rows.Done(y + 1)) break;
  }
}

// ---- a row of tiles at a time -----------------------------------------------------------------

// A reduced picture or one beyond OpenJPEG's signed coordinates is decoded in
// one pass. So is a picture of one tile where areas would gain little for
// their time: one a few areas high (as rows, fewer than 5; loaded, where the
// bitmap is held anyway, fewer than 8), or whose JP2 header changes the
// components after decoding, which OpenJPEG does for the first area only.
bool J2KReader::Banded() const {
  if (!bandsAllowed_ || reduce_ != 0 || bandHeight_ <= 0 || BandTop(1) >= y1_ || x1_ > 0x7FFFFFFF ||
      y1_ > 0x7FFFFFFF)
    return false;
  if (tiles_ > 1) return true;
  return !headerChangesComponents_ && CeilDiv(y1_ - y0_, bandHeight_) >= (rows_ ? 5 : 8);
}

std::int64_t J2KReader::BandTop(int band) const {
  return std::clamp(tileY0_ + band * bandHeight_, y0_, y1_);
}

// A codec from the start of the file decodes the band's area alone; one kept
// from the band before goes on from the coded tile it holds.
bool J2KReader::DecodeBand(int band) {
  band_ = band;
  if (decoder_ == nullptr || tiles_ > 1) {
    decoder_.reset();
    image_.reset();
    if (stream_.Seek(start_, soBeginning) != start_) return false;
    decoder_ = std::make_unique<Decoder>(stream_, jp2_, messages_);
    if (decoder_->codec.Get() == nullptr || decoder_->stream.Get() == nullptr ||
        !Begin(decoder_->codec.Get(), decoder_->stream.Get(), image_))
      return false;
  }
  opj_codec_t* codec = decoder_->codec.Get();
  opj_stream_t* stream = decoder_->stream.Get();
  const std::int64_t top = BandTop(band), bottom = BandTop(band + 1);
  if (!opj_set_decode_area(codec, image_.get(), static_cast<OPJ_INT32>(x0_), static_cast<OPJ_INT32>(top),
                           static_cast<OPJ_INT32>(x1_), static_cast<OPJ_INT32>(bottom)) ||
      !opj_decode(codec, stream, image_.get()))
    return false;
  if (tiles_ > 1 || bottom == y1_) {
    if (!opj_end_decompress(codec, stream)) endFailed_ = true;
    decoder_.reset();
  }
  return ComponentsReady(*image_) && (builder_ == nullptr || builder_->Fits(*image_, top, bottom));
}

// The first band decoded and the plan made from it; false (nothing reported)
// when the picture is to be read in one pass.
bool J2KReader::StartBands() {
  if (!Banded() || !DecodeBand(0)) return false;
  J2KPlan plan;
  std::string reason;
  if (!J2KChoosePlan(*image_, plan, reason)) return false;
  // The row maps are those of the whole picture's components.
  const opj_image_t& first = *image_;
  std::vector<opj_image_comp_t> comps(first.comps, first.comps + first.numcomps);
  for (opj_image_comp_t& c : comps) {
    if (c.dy == 0) return false;
    c.h = static_cast<OPJ_UINT32>(CeilDiv(y1_, c.dy) - CeilDiv(y0_, c.dy));
  }
  opj_image_t whole = first;
  whole.comps = comps.data();
  builder_ = std::make_unique<J2KRowBuilder>(whole, plan, x0_, y0_, 0, width_, height_);
  // Every band must hold the sample rows its picture rows take (component
  // sub-sampling that does not divide the tile height would not).
  for (int band = 0; BandTop(band) < y1_; ++band) {
    const std::int64_t top = BandTop(band), bottom = BandTop(band + 1);
    if (bottom <= top) return false;
    if (!builder_->Holds(static_cast<int>(top - y0_), static_cast<int>(bottom - y0_ - 1), top, bottom)) return false;
  }
  return builder_->Fits(*image_, BandTop(0), BandTop(1));
}

bool J2KReader::LoadBands() {
  if (!StartBands()) return false;
  if (!PlanFromDecoded(*image_) || !AllocateBitmap()) return true;  // the one-pass decode fails the same way
  TIEBitmap* alphaChannel = plan_.alpha >= 0 ? bitmap_.GetAlphaChannel() : nullptr;
  if (alphaChannel != nullptr) alphaChannel->AllSet = false;
  TIERowProgress rows(progress_, height_);
  for (int y = 0; y < height_; ++y) {
    if (y0_ + y >= BandTop(band_ + 1) && !DecodeBand(band_ + 1)) return false;
    builder_->Row(*image_, y, bitmap_.GetScanLine(y), alphaChannel != nullptr ? alphaChannel->GetScanLine(y) : nullptr);
    if (!rows.Done(y + 1)) return true;
  }
  ReportDamage(!endFailed_);
  return true;
}

bool J2KReader::Start() {
  jp2_ = J2KTryStreamJP2(stream_);
  if (!jp2_ && !J2KTryStreamJ2K(stream_)) {
    progress_.Fail("not a JPEG 2000 file");
    return false;
  }
  start_ = stream_.GetPosition();
  available_ = stream_.GetSize() - start_;
  headerChangesComponents_ = jp2_ && JP2HeaderChangesComponents(stream_, start_);
  return true;
}

void J2KReader::Run(bool headerOnly, int reduce) {
  if (!Start()) return;
  {
    J2KCodec codec(jp2_ ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K, true, messages_);
    J2KStream stream(stream_, true);
    if (codec.Get() == nullptr || stream.Get() == nullptr) {
      progress_.Fail("cannot start the JPEG 2000 decoder");
      return;
    }
    if (!ReadHeader(codec.Get(), stream.Get(), reduce) || headerOnly || !CheckSizes(codec.Get())) return;
    if (!Banded()) {
      DecodeWhole(codec.Get(), stream.Get());
      return;
    }
  }
  if (LoadBands()) return;
  // A band failed: the one-pass decode gives this file's outcome, and says
  // what it says of it.
  decoder_.reset();
  image_.reset();
  builder_.reset();
  messages_ = J2KMessages{};
  endFailed_ = false;
  stream_.Seek(start_, soBeginning);
  J2KCodec codec(jp2_ ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K, true, messages_);
  J2KStream stream(stream_, true);
  if (codec.Get() == nullptr || stream.Get() == nullptr) {
    progress_.Fail("cannot start the JPEG 2000 decoder");
    return;
  }
  bandsAllowed_ = false;
  if (ReadHeader(codec.Get(), stream.Get(), reduce) && CheckSizes(codec.Get())) DecodeWhole(codec.Get(), stream.Get());
}

bool J2KReader::OpenRows() {
  rows_ = true;
  if (!Start()) return false;
  {
    J2KCodec codec(jp2_ ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K, true, messages_);
    J2KStream stream(stream_, true);
    if (codec.Get() == nullptr || stream.Get() == nullptr) return false;
    if (!ReadHeader(codec.Get(), stream.Get(), 0) || !CheckSizes(codec.Get())) return false;
  }
  // A first band that fails, and opacity (which rows do not carry), leave
  // the picture to the load.
  if (!StartBands()) return false;
  J2KPlan plan;
  std::string reason;
  if (!J2KChoosePlan(*image_, plan, reason) || plan.alpha >= 0) return false;
  return PlanFromDecoded(*image_);
}

bool J2KReader::ReadRow(int y, std::uint8_t* out) {
  if (y0_ + y >= BandTop(band_ + 1) && !DecodeBand(band_ + 1) && !DecodeRestInOnePass())
    return Fail("bad JPEG 2000 data");
  builder_->Row(*image_, y, out, nullptr);
  if (y == height_ - 1 && !onePass_) ReportDamage(!endFailed_);
  return true;
}

// A band failed where the load, decoding the picture in one pass after such
// a band, may not: the rest of the rows come from that one pass too, so that
// they and the outcome are the load's.
bool J2KReader::DecodeRestInOnePass() {
  decoder_.reset();
  image_.reset();
  messages_ = J2KMessages{};
  endFailed_ = false;
  onePass_ = true;
  if (stream_.Seek(start_, soBeginning) != start_) return false;
  J2KCodec codec(jp2_ ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K, true, messages_);
  J2KStream stream(stream_, true);
  if (codec.Get() == nullptr || stream.Get() == nullptr || !ReadHeader(codec.Get(), stream.Get(), 0) ||
      !CheckSizes(codec.Get()) || !Decode(codec.Get(), stream.Get()))
    return false;
  // One band, the whole picture.
  band_ = 0;
  tileY0_ = y0_;
  bandHeight_ = y1_ - y0_;
  return true;
}

// The rows of a picture without opacity, a band of tile rows (or of one
// tile, an area of rows) at a time.
class J2KRowSource final : public TIERowSource {
 public:
  J2KRowSource(std::unique_ptr<TStream> stream, const TProgressRec& progress)
      : stream_(std::move(stream)), progress_(progress) {}

  bool Open(TIOParamsVals& params) {
    reader_.emplace(*stream_, unused_, params, progress_);
    if (!reader_->OpenRows()) return false;
    SetShape(reader_->Width(), reader_->Height(), reader_->PixelFormat());
    rows_.emplace(progress_, reader_->Height());
    return true;
  }

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override {
    for (int i = 0; i < count; ++i) {
      const int y = Position() + i;
      if (!rows_->Done(y) || !reader_->ReadRow(y, rows[i])) return false;  // the user's stop, or a band failed
    }
    return true;
  }

  std::unique_ptr<TStream> stream_;
  TProgressRec progress_;
  TIEBitmap unused_;
  std::optional<J2KReader> reader_;
  std::optional<TIERowProgress> rows_;
};

}  // namespace

// ---- shared with the tests through j2k_private.h -------------------------------------------

bool J2KChoosePlan(const opj_image_t& image, J2KPlan& plan, std::string& reason) {
  if (image.numcomps == 0 || image.comps == nullptr) {
    reason = "JPEG 2000 image without components";
    return false;
  }
  // Colour components in file order. OpenJPEG marks the roles a JP2 channel
  // definition gives (1 opacity, 2 premultiplied opacity, 65535 unspecified);
  // the first opacity becomes the alpha channel. Without that box every
  // component counts as colour, and the ones past the colour space are unused.
  constexpr OPJ_UINT16 kOpacity = 1, kPremultipliedOpacity = 2;
  std::vector<int> colour;
  plan.alpha = -1;
  plan.premultiplied = false;
  for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
    const OPJ_UINT16 role = image.comps[c].alpha;
    if (role == 0) colour.push_back(static_cast<int>(c));
    else if (plan.alpha < 0 && (role == kOpacity || role == kPremultipliedOpacity)) {
      plan.alpha = static_cast<int>(c);
      plan.premultiplied = role == kPremultipliedOpacity;
    }
  }
  if (colour.empty()) colour.push_back(0);
  if (colour[0] == plan.alpha) plan.alpha = -1, plan.premultiplied = false;  // nothing but opacity: it is the picture

  switch (image.color_space) {
    case OPJ_CLRSPC_GRAY: plan.kind = J2KPlan::kGrey; break;
    case OPJ_CLRSPC_SRGB: plan.kind = J2KPlan::kRGB; break;
    case OPJ_CLRSPC_SYCC: plan.kind = J2KPlan::kYCbCr; break;
    case OPJ_CLRSPC_UNSPECIFIED:
    case OPJ_CLRSPC_UNKNOWN:
      // Code streams name no colour space (and OpenJPEG names none for some
      // JP2 colour boxes): one or two components are grey, more are RGB.
      plan.kind = image.numcomps <= 2 ? J2KPlan::kGrey : J2KPlan::kRGB;
      break;
    case OPJ_CLRSPC_CMYK: reason = "CMYK JPEG 2000 images are not supported"; return false;
    case OPJ_CLRSPC_EYCC: reason = "e-YCC JPEG 2000 images are not supported"; return false;
    default: reason = "unknown JPEG 2000 colour space"; return false;
  }
  for (int i = 0; i < 3; ++i) {
    // A colour image short of components uses the first in their place.
    const std::size_t k = static_cast<std::size_t>(i);
    plan.comp[i] = plan.kind == J2KPlan::kGrey ? colour[0] : k < colour.size() ? colour[k] : colour[0];
  }
  const int checked[] = {plan.comp[0], plan.comp[1], plan.comp[2], plan.alpha};
  for (const int k : checked) {
    if (k < 0) continue;
    const opj_image_comp_t& c = image.comps[k];
    if (c.prec < 1 || c.prec > 31) {
      reason = "JPEG 2000 component precision " + std::to_string(c.prec) + " is not supported";
      return false;
    }
    if (c.dx == 0 || c.dy == 0) {
      reason = "JPEG 2000 component with sub-sampling 0";
      return false;
    }
  }
  plan.bitsPerSample = static_cast<int>(image.comps[plan.comp[0]].prec);
  return true;
}

std::vector<std::int32_t> J2KSampleIndexes(std::int64_t imageOrigin, int reduce, int count,
                                           const opj_image_comp_t& comp, bool columns) {
  // Sample k of a component lies at k * step on the grid, and reducing scales
  // both alike: image position p (on the reduced grid) takes sample
  // floor(p / step), counted from the component's first sample.
  const std::int64_t step = columns ? comp.dx : comp.dy;
  const std::int64_t scale = std::int64_t(1) << reduce;
  const std::int64_t origin = CeilDiv(imageOrigin, scale);
  const std::int64_t first = CeilDiv(CeilDiv(imageOrigin, step), scale);
  const std::int64_t last = std::max<std::int64_t>(std::int64_t(columns ? comp.w : comp.h) - 1, 0);
  std::vector<std::int32_t> index(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    index[static_cast<std::size_t>(i)] =
        static_cast<std::int32_t>(std::clamp<std::int64_t>((origin + i) / step - first, 0, last));
  return index;
}

J2KReduce::J2KReduce(int precision, bool isSigned) {
  offset_ = isSigned ? std::int64_t(1) << (precision - 1) : 0;
  max_ = (std::int64_t(1) << precision) - 1;
  if (precision < 8) {
    // Stretched to the full range, so that white stays white.
    lut_.resize(static_cast<std::size_t>(max_) + 1);
    for (std::int64_t v = 0; v <= max_; ++v)
      lut_[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>((v * 255 + max_ / 2) / max_);
  }
  shift_ = precision > 8 ? precision - 8 : 0;
}

std::uint8_t J2KReduce::operator()(std::int64_t sample) const {
  const std::int64_t v = std::clamp<std::int64_t>(sample + offset_, 0, max_);
  return lut_.empty() ? static_cast<std::uint8_t>(v >> shift_) : lut_[static_cast<std::size_t>(v)];
}

void J2KReduce::Line(const std::int32_t* src, const std::int32_t* column, std::uint8_t* out, int width) const {
  if (lut_.empty()) {
    for (int x = 0; x < width; ++x)
      out[x] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(std::int64_t(src[column[x]]) + offset_, 0, max_) >> shift_);
  } else {
    const std::uint8_t* lut = lut_.data();
    for (int x = 0; x < width; ++x)
      out[x] = lut[std::clamp<std::int64_t>(std::int64_t(src[column[x]]) + offset_, 0, max_)];
  }
}

void J2KUnpremultiply(std::uint8_t* bgr, const std::uint8_t* alpha, int width) {
  for (int x = 0; x < width; ++x) {
    const int a = alpha[x];
    std::uint8_t* p = bgr + 3 * x;
    for (int k = 0; k < 3; ++k) p[k] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, (p[k] * 255 + a / 2) / a));
  }
}

bool J2KWarningMeansDamage(const std::string& warning) {
  // What OpenJPEG says when the code stream ends early or a tile is cut.
  static constexpr const char* kDamage[] = {"truncated", "Stream too short", "Stream does not end with EOC",
                                            "not enough data", "Not enough data", "incomplete"};
  for (const char* text : kDamage)
    if (warning.find(text) != std::string::npos) return true;
  return false;
}

bool J2KTryStreamJP2(TStream& stream) { return HeadIs(stream, kJP2Signature, 12); }
bool J2KTryStreamJ2K(TStream& stream) { return HeadIs(stream, kCodeStreamStart, 4); }

void J2KReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool headerOnly,
                   TProgressRec& progress, int reduce) {
  J2KReader reader(stream, bitmap, params, progress);
  reader.Run(headerOnly, reduce);
}

void J2KReadStreamInOnePass(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  J2KReader reader(stream, bitmap, params, progress, false);
  reader.Run(false, 0);
}

std::unique_ptr<TIERowSource> J2KOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress) {
  auto source = std::make_unique<J2KRowSource>(std::move(stream), progress);
  if (!source->Open(params)) return nullptr;
  return source;
}

}  // namespace pravik
