// JPEG 2000 reader and writer: what the wrapper decides around OpenJPEG (the
// colour space and components it picks, the 8-bit reduction, the encoder
// settings, the record it leaves), round trips, and bad input. Files with
// features our writer never makes (sYCC, sub-sampled and signed components)
// are built here with OpenJPEG itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/jpeg2000/j2k_lib.h"
#include "codecs/jpeg2000/j2k_private.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "image/bitmap.h"
#include "image/colour.h"
#include "imageio/base/formats.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/process.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"
#include "imageio/registry.h"
#include "unit/codecs/codec_test_util.h"

namespace pravik {
namespace {

using codectest::Bytes;
using codectest::Outcome;
using namespace j2kio;

// ---- fixtures -------------------------------------------------------------------------------

// A colour picture with edges and gradients, so that coding has work to do.
void FillColour(TIEBitmap& b, int width, int height) {
  b.Allocate(width, height, ie24RGB);
  for (int y = 0; y < height; ++y) {
    auto* p = reinterpret_cast<TRGB*>(b.GetScanLine(y));
    for (int x = 0; x < width; ++x)
      p[x] = CreateRGB(static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1)),
                       static_cast<std::uint8_t>((x * 7 + y * 13) & 255),
                       static_cast<std::uint8_t>(((x / 8 + y / 8) & 1) ? 230 : 20));
  }
}

void FillBilevel(TIEBitmap& b, int width, int height) {
  b.Allocate(width, height, ie1g);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if ((x * 3 + y) % 5 < 2) b.GetScanLine(y)[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
}

Bytes Encode(TIEBitmap& b, TIOParamsVals& params, TJ2KFormat format = j2kFormatJP2) {
  Outcome run;
  TProgressRec progress = run.Progress();
  TMemoryStream m;
  J2KWriteStream(m, b, params, format, progress);
  EXPECT_FALSE(run.abort) << run.reason;
  return m.Bytes();
}

Outcome Decode(const Bytes& data, TIEBitmap& b, TIOParamsVals& params, bool headerOnly = false, int reduce = 0) {
  Outcome run;
  TProgressRec progress = run.Progress();
  TReadOnlyMemoryStream s(data.data(), static_cast<std::int64_t>(data.size()));
  J2KReadStream(s, b, params, headerOnly, progress, reduce);
  return run;
}

// What a coded file holds, as OpenJPEG decodes it (a JP2 file's colour space
// and channel roles are applied while decoding).
struct Header {
  bool ok = false;
  OPJ_COLOR_SPACE colourSpace = OPJ_CLRSPC_UNKNOWN;
  std::vector<opj_image_comp_t> comps;
  OPJ_PROG_ORDER order = OPJ_PROG_UNKNOWN;
  int layers = 0, mct = -1, resolutions = 0, wavelet = -1, blockW = 0, blockH = 0;
};

Header Inspect(const Bytes& data) {
  Header h;
  TReadOnlyMemoryStream s(data.data(), static_cast<std::int64_t>(data.size()));
  J2KMessages messages;
  const bool jp2 = J2KTryStreamJP2(s);
  J2KCodec codec(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K, true, messages);
  J2KStream stream(s, true);
  opj_dparameters_t p;
  opj_set_default_decoder_parameters(&p);
  opj_setup_decoder(codec.Get(), &p);
  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.Get(), codec.Get(), &raw)) return h;
  std::unique_ptr<opj_image_t, J2KImageDeleter> image(raw);
  std::unique_ptr<opj_codestream_info_v2_t, J2KInfoDeleter> info(opj_get_cstr_info(codec.Get()));
  if (!opj_decode(codec.Get(), stream.Get(), image.get())) return h;
  h.ok = true;
  h.colourSpace = image->color_space;
  h.comps.assign(image->comps, image->comps + image->numcomps);
  const opj_tile_info_v2_t& t = info->m_default_tile_info;
  h.order = t.prg;
  h.layers = static_cast<int>(t.numlayers);
  h.mct = static_cast<int>(t.mct);
  h.resolutions = static_cast<int>(t.tccp_info[0].numresolutions);
  h.wavelet = static_cast<int>(t.tccp_info[0].qmfbid);
  h.blockW = 1 << t.tccp_info[0].cblkw;
  h.blockH = 1 << t.tccp_info[0].cblkh;
  return h;
}

// Codes an image built in the test with OpenJPEG itself (lossless unless
// irreversible; in tiles of tile x tile when tile > 0).
Bytes EncodeWithOpenJPEG(opj_image_t* image, OPJ_CODEC_FORMAT format, int tile = 0, bool irreversible = false,
                         int resolutions = 2) {
  std::unique_ptr<opj_image_t, J2KImageDeleter> owner(image);
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.numresolution = resolutions;
  if (tile > 0) {
    p.tile_size_on = OPJ_TRUE;
    p.cp_tdx = p.cp_tdy = tile;
  }
  if (irreversible) {
    p.irreversible = 1;
    p.tcp_numlayers = 1;
    p.tcp_rates[0] = 8;
    p.cp_disto_alloc = 1;
  }
  TMemoryStream out;
  {
    J2KMessages messages;
    J2KCodec codec(format, false, messages);
    J2KStream stream(out, false);
    const bool ok = opj_setup_encoder(codec.Get(), &p, image) && opj_start_compress(codec.Get(), image, stream.Get()) &&
                    opj_encode(codec.Get(), stream.Get()) && opj_end_compress(codec.Get(), stream.Get());
    EXPECT_TRUE(ok) << messages.error;
  }
  return out.Bytes();
}

struct CompLayout {
  int dx = 1, dy = 1, prec = 8;
  bool sgnd = false;
};

// An image of width x height with the given components; sample(c, x, y) fills
// component c at its own sample position.
// With an origin, the image lies at (ox, oy) on the grid.
template <class F>
opj_image_t* MakeImage(int width, int height, OPJ_COLOR_SPACE space, const std::vector<CompLayout>& layouts, F sample,
                       int ox = 0, int oy = 0) {
  std::vector<opj_image_cmptparm_t> parts(layouts.size());
  const auto ceilDiv = [](int a, int b) { return (a + b - 1) / b; };
  for (std::size_t c = 0; c < layouts.size(); ++c) {
    const int dx = layouts[c].dx, dy = layouts[c].dy;
    parts[c] = {};
    parts[c].dx = static_cast<OPJ_UINT32>(dx);
    parts[c].dy = static_cast<OPJ_UINT32>(dy);
    parts[c].x0 = static_cast<OPJ_UINT32>(ceilDiv(ox, dx));
    parts[c].y0 = static_cast<OPJ_UINT32>(ceilDiv(oy, dy));
    parts[c].w = static_cast<OPJ_UINT32>(ceilDiv(ox + width, dx) - ceilDiv(ox, dx));
    parts[c].h = static_cast<OPJ_UINT32>(ceilDiv(oy + height, dy) - ceilDiv(oy, dy));
    parts[c].prec = static_cast<OPJ_UINT32>(layouts[c].prec);
    parts[c].sgnd = layouts[c].sgnd ? 1 : 0;
  }
  opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(parts.size()), parts.data(), space);
  image->x0 = static_cast<OPJ_UINT32>(ox);
  image->y0 = static_cast<OPJ_UINT32>(oy);
  image->x1 = static_cast<OPJ_UINT32>(ox + width);
  image->y1 = static_cast<OPJ_UINT32>(oy + height);
  for (std::size_t c = 0; c < layouts.size(); ++c)
    for (OPJ_UINT32 y = 0; y < parts[c].h; ++y)
      for (OPJ_UINT32 x = 0; x < parts[c].w; ++x)
        image->comps[c].data[y * parts[c].w + x] = sample(static_cast<int>(c), static_cast<int>(x), static_cast<int>(y));
  return image;
}

TRGB Pixel(TIEBitmap& b, int x, int y) { return reinterpret_cast<TRGB*>(b.GetScanLine(y))[x]; }

bool SamePixels(TIEBitmap& a, TIEBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetPixelFormat() != b.GetPixelFormat())
    return false;
  const std::size_t used = a.GetPixelFormat() == ie1g ? static_cast<std::size_t>((a.GetWidth() + 7) / 8)
                                                       : static_cast<std::size_t>(a.GetWidth()) * 3;
  for (int y = 0; y < a.GetHeight(); ++y)
    if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), used) != 0) return false;
  return true;
}

// ---- detection ------------------------------------------------------------------------------

TEST(J2KDetect, OwnOutputIsFoundByItsForm) {
  TIEBitmap b;
  FillColour(b, 9, 7);
  TIOParamsVals params;
  struct Case {
    TJ2KFormat format;
    int id;
  } cases[] = {{j2kFormatJP2, ioJP2}, {j2kFormatCodeStream, ioJ2K}};
  for (const Case& c : cases) {
    const Bytes file = Encode(b, params, c.format);
    TReadOnlyMemoryStream s(file.data(), static_cast<std::int64_t>(file.size()));
    EXPECT_EQ(FindStreamFormat(s), c.id);
    EXPECT_EQ(s.GetPosition(), 0);
    EXPECT_EQ(J2KTryStreamJP2(s), c.format == j2kFormatJP2);
    EXPECT_EQ(J2KTryStreamJ2K(s), c.format == j2kFormatCodeStream);
  }
  // A signature cut short is no signature.
  const Bytes cut = {0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87};
  TReadOnlyMemoryStream s(cut.data(), static_cast<std::int64_t>(cut.size()));
  EXPECT_FALSE(J2KTryStreamJP2(s));
  EXPECT_FALSE(J2KTryStreamJ2K(s));
}

// ---- round trips ----------------------------------------------------------------------------

TEST(J2KRoundTrip, LosslessIsExactForEveryFormAndSize) {
  struct Case {
    TIEPixelFormat pf;
    int width, height;
    TJ2KFormat format;
  } cases[] = {
      {ie24RGB, 37, 23, j2kFormatJP2}, {ie24RGB, 37, 23, j2kFormatCodeStream}, {ie24RGB, 1, 1, j2kFormatJP2},
      {ie24RGB, 3, 200, j2kFormatJP2}, {ie1g, 29, 11, j2kFormatJP2},          {ie1g, 1, 1, j2kFormatCodeStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " format " + std::to_string(c.pf));
    TIEBitmap in, out;
    if (c.pf == ie1g) FillBilevel(in, c.width, c.height);
    else FillColour(in, c.width, c.height);
    TIOParamsVals params, read;
    const Bytes file = Encode(in, params, c.format);
    const Outcome run = Decode(file, out, read);
    ASSERT_FALSE(run.abort) << run.reason;
    EXPECT_TRUE(run.warning.empty()) << run.warning;
    EXPECT_TRUE(SamePixels(in, out));
    EXPECT_EQ(read.BITSPERSAMPLE, c.pf == ie1g ? 1 : 8);
    EXPECT_EQ(read.SAMPLESPERPIXEL, c.pf == ie1g ? 1 : 3);
    EXPECT_EQ(read.DPIX(), gDefaultDPIX);
  }
}

// A two-level image is written as one 1-bit grey component, and the record
// keeps its colour space: the colour file after it in a batch stays colour.
TEST(J2KWrite, BilevelImageLeavesTheRecordAlone) {
  TIOParamsVals params;
  params.BITSPERSAMPLE = 8;
  TIEBitmap bilevel, colour;
  FillBilevel(bilevel, 16, 16);
  FillColour(colour, 16, 16);
  const Header first = Inspect(Encode(bilevel, params));
  ASSERT_TRUE(first.ok);
  ASSERT_EQ(first.comps.size(), 1u);
  EXPECT_EQ(first.comps[0].prec, 1u);
  EXPECT_EQ(first.colourSpace, OPJ_CLRSPC_GRAY);
  EXPECT_EQ(params.J2000_COLORSPACE, ioJ2000_RGB);
  const Header second = Inspect(Encode(colour, params));
  EXPECT_EQ(second.comps.size(), 3u);
  EXPECT_EQ(second.colourSpace, OPJ_CLRSPC_SRGB);
}

// The written precision follows the samples, not BITSPERSAMPLE as a palette
// file's reader left it (a 16-colour GIF says 4, a 2-colour one 1).
TEST(J2KWrite, PrecisionFollowsTheSamples) {
  struct Case {
    int bitsPerSample;
    TIEPixelFormat pf;
    unsigned precision;
  } cases[] = {{1, ie24RGB, 8}, {4, ie24RGB, 8}, {8, ie24RGB, 8}, {16, ie24RGB, 16}, {8, ie48RGB, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitsPerSample);
    TIEBitmap in, out;
    FillColour(in, 20, 10);
    TIEBitmap original;
    original.Assign(in);
    if (c.pf == ie48RGB) in.ConvertToPixelFormat(ie48RGB);
    TIOParamsVals params, read;
    params.BITSPERSAMPLE = c.bitsPerSample;
    const Bytes file = Encode(in, params);
    const Header h = Inspect(file);
    ASSERT_EQ(h.comps.size(), 3u);
    for (const opj_image_comp_t& comp : h.comps) EXPECT_EQ(comp.prec, c.precision);
    ASSERT_FALSE(Decode(file, out, read).abort);
    EXPECT_TRUE(SamePixels(original, out));  // 16 bits read back as their high byte
    EXPECT_EQ(read.BITSPERSAMPLE, static_cast<int>(c.precision));
  }
}

TEST(J2KWrite, GreyColourSpaceUsesTheGreyWeights) {
  TIEBitmap in, out;
  in.Allocate(2, 1, ie24RGB);
  auto* p = reinterpret_cast<TRGB*>(in.GetScanLine(0));
  p[0] = CreateRGB(200, 100, 50);
  p[1] = CreateRGB(255, 255, 255);
  TIOParamsVals params, read;
  params.J2000_COLORSPACE = ioJ2000_GRAYLEV;
  const Bytes file = Encode(in, params);
  const Header h = Inspect(file);
  ASSERT_EQ(h.comps.size(), 1u);
  EXPECT_EQ(h.mct, 0);
  ASSERT_FALSE(Decode(file, out, read).abort);
  EXPECT_EQ(Pixel(out, 0, 0).r, (200 * 21 + 100 * 71 + 50 * 8) / 100);
  EXPECT_EQ(Pixel(out, 1, 0).g, 255);
  EXPECT_EQ(read.SAMPLESPERPIXEL, 1);
}

TEST(J2KWrite, AlphaBecomesAnOpacityComponentOnlyWhenItCarriesSomething) {
  for (bool allSet : {false, true}) {
    TIEBitmap in;
    FillColour(in, 8, 8);
    TIEBitmap* alpha = in.GetAlphaChannel();
    for (int y = 0; y < 8; ++y) std::memset(alpha->GetScanLine(y), y < 4 ? 255 : 40, 8);
    alpha->AllSet = allSet;
    TIOParamsVals params;
    const Header h = Inspect(Encode(in, params));
    ASSERT_EQ(h.comps.size(), allSet ? 3u : 4u);
    if (!allSet) {
      EXPECT_EQ(h.comps[3].alpha, 1);
    }
    EXPECT_EQ(h.mct, 1);  // the colour transform still covers red, green and blue
  }
}

// ---- encoder settings -----------------------------------------------------------------------

TEST(J2KSettings, RateAndProgressionMapOntoOpenJPEG) {
  struct Case {
    double rate;
    TIOJ2000ScalableBy by;
    const char* text;
    bool lossless;
    double ratio;
  } cases[] = {
      {1.0, ioJ2000_Rate, "rate=1 prg=lrcp", true, 0},
      {1.5, ioJ2000_Rate, "rate=1.5 prg=lrcp", true, 0},
      {0.8, ioJ2000_Rate, "rate=0.8 prg=lrcp", false, 1.25},
      {0.05, ioJ2000_Resolution, "rate=0.05 prg=rlcp", false, 20},
      // The track bar at 0: the smallest file offered, not the largest.
      {0.0, ioJ2000_Rate, "rate=0 prg=lrcp", false, 100},
      {-2.0, ioJ2000_Rate, "rate=-2 prg=lrcp", false, 100},
      {NAN, ioJ2000_Rate, "rate=nan prg=lrcp", false, 100},
  };
  for (const Case& c : cases) {
    TIOParamsVals params;
    params.J2000_RATE = c.rate;
    params.J2000_SCALABLEBY = c.by;
    const TJ2KEncoderSettings s = J2KEncoderSettingsFor(params);
    EXPECT_EQ(s.OptionText, c.text);
    EXPECT_EQ(s.Lossless, c.lossless) << c.text;
    EXPECT_NEAR(s.Ratio, c.ratio, 1e-9) << c.text;
    EXPECT_EQ(s.ResolutionFirst, c.by == ioJ2000_Resolution);
  }
}

TEST(J2KSettings, CodedFileCarriesThem) {
  TIEBitmap in;
  FillColour(in, 96, 80);
  struct Case {
    double rate;
    TIOJ2000ScalableBy by;
    OPJ_PROG_ORDER order;
    int wavelet;  // 1 reversible 5/3, 0 irreversible 9/7
  } cases[] = {{1.0, ioJ2000_Rate, OPJ_LRCP, 1}, {0.2, ioJ2000_Resolution, OPJ_RLCP, 0}};
  for (const Case& c : cases) {
    TIOParamsVals params;
    params.J2000_RATE = c.rate;
    params.J2000_SCALABLEBY = c.by;
    const Header h = Inspect(Encode(in, params));
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(h.order, c.order);
    EXPECT_EQ(h.wavelet, c.wavelet);
    EXPECT_EQ(h.layers, 1);
    EXPECT_EQ(h.mct, 1);
    EXPECT_EQ(h.resolutions, 6);
    EXPECT_EQ(h.blockW, 64);
    EXPECT_EQ(h.blockH, 64);
  }
  // Too small to halve five times: fewer levels, still coded.
  TIEBitmap tiny;
  FillColour(tiny, 5, 40);
  TIOParamsVals params;
  EXPECT_EQ(Inspect(Encode(tiny, params)).resolutions, 3);
}

TEST(J2KSettings, RateBoundsTheSize) {
  TIEBitmap in;
  FillColour(in, 128, 128);
  const double raw = 128.0 * 128 * 3;
  for (double rate : {0.05, 0.2, 0.8}) {
    TIOParamsVals params;
    params.J2000_RATE = rate;
    EXPECT_LE(static_cast<double>(Encode(in, params, j2kFormatCodeStream).size()), rate * raw + 300) << rate;
  }
  TIOParamsVals smallest, lowest;
  smallest.J2000_RATE = 0.01;
  lowest.J2000_RATE = 0;
  EXPECT_EQ(Encode(in, smallest).size(), Encode(in, lowest).size());
}

// ---- reading: the wrapper's decisions --------------------------------------------------------

TEST(J2KRead, ReductionToEightBits) {
  struct Case {
    int precision;
    bool isSigned;
    std::int64_t sample;
    int expected;
  } cases[] = {
      {1, false, 1, 255},      {1, false, 0, 0},          {4, false, 15, 255},   {4, false, 8, 136},
      {8, false, 200, 200},    {9, false, 511, 255},      {12, false, 4095, 255}, {16, false, 0x1234, 0x12},
      {16, true, -32768, 0},   {16, true, 32767, 255},    {8, true, 0, 128},     {31, false, 0x7FFFFFFF, 255},
      {25, true, -(1 << 24), 0}, {8, false, 300, 255},    {8, false, -5, 0},
  };
  for (const Case& c : cases) {
    const J2KReduce reduce(c.precision, c.isSigned);
    EXPECT_EQ(reduce(c.sample), c.expected) << c.precision << (c.isSigned ? " signed " : " ") << c.sample;
  }
}

TEST(J2KRead, ColourSpaceAndComponentChoice) {
  struct Case {
    OPJ_COLOR_SPACE space;
    std::vector<CompLayout> comps;
    int alphaComp;  // -1: none
    bool ok;
    J2KPlan::Kind kind;
    int first;
  } cases[] = {
      {OPJ_CLRSPC_UNSPECIFIED, {{}}, -1, true, J2KPlan::kGrey, 0},
      {OPJ_CLRSPC_UNSPECIFIED, {{}, {}}, -1, true, J2KPlan::kGrey, 0},
      {OPJ_CLRSPC_UNSPECIFIED, {{}, {}, {}}, -1, true, J2KPlan::kRGB, 0},
      {OPJ_CLRSPC_UNKNOWN, {{}, {}, {}, {}}, 3, true, J2KPlan::kRGB, 0},
      {OPJ_CLRSPC_GRAY, {{}, {}}, 0, true, J2KPlan::kGrey, 1},
      {OPJ_CLRSPC_SYCC, {{}, {2, 2}, {2, 2}}, -1, true, J2KPlan::kYCbCr, 0},
      {OPJ_CLRSPC_CMYK, {{}, {}, {}, {}}, -1, false, J2KPlan::kGrey, 0},
      {OPJ_CLRSPC_EYCC, {{}, {}, {}}, -1, false, J2KPlan::kGrey, 0},
  };
  for (const Case& c : cases) {
    opj_image_t* raw = MakeImage(4, 4, c.space, c.comps, [](int, int, int) { return 0; });
    std::unique_ptr<opj_image_t, J2KImageDeleter> image(raw);
    if (c.alphaComp >= 0) image->comps[c.alphaComp].alpha = 1;
    J2KPlan plan;
    std::string reason;
    const bool ok = J2KChoosePlan(*image, plan, reason);
    EXPECT_EQ(ok, c.ok) << c.space << " " << c.comps.size();
    if (!ok) {
      EXPECT_NE(reason.find("not supported"), std::string::npos) << reason;
      continue;
    }
    EXPECT_EQ(plan.kind, c.kind) << c.space << " " << c.comps.size();
    EXPECT_EQ(plan.comp[0], c.first);
  }
  for (int precision : {0, 32, 38}) {
    std::unique_ptr<opj_image_t, J2KImageDeleter> image(
        MakeImage(2, 2, OPJ_CLRSPC_GRAY, {{}}, [](int, int, int) { return 0; }));
    image->comps[0].prec = static_cast<OPJ_UINT32>(precision);
    J2KPlan plan;
    std::string reason;
    EXPECT_FALSE(J2KChoosePlan(*image, plan, reason)) << precision;
    EXPECT_NE(reason.find("precision"), std::string::npos) << reason;
  }
}

TEST(J2KRead, SampleIndexesFollowTheGrid) {
  opj_image_comp_t comp{};
  // A component sub-sampled beyond the image width holds one column.
  comp.dx = 129;
  comp.w = 1;
  EXPECT_EQ(J2KSampleIndexes(0, 0, 32, comp, true), std::vector<std::int32_t>(32, 0));
  // Step 2 from an odd origin: the component's samples lie at 2, 4, 6;
  // position 1, left of the first, takes the first too.
  comp.dx = 2;
  comp.w = 3;
  EXPECT_EQ(J2KSampleIndexes(1, 0, 5, comp, true), (std::vector<std::int32_t>{0, 0, 0, 1, 1}));
  // Halved once: positions on the reduced grid.
  comp.dx = 1;
  comp.w = 2;
  EXPECT_EQ(J2KSampleIndexes(0, 1, 2, comp, true), (std::vector<std::int32_t>{0, 1}));
}

// sYCC with chroma at half width and height, coded as OpenJPEG codes it: read
// through the YCbCr tables, each pixel with the chroma sample over it.
TEST(J2KRead, SubsampledYCbCr) {
  auto sample = [](int c, int x, int y) { return c == 0 ? 40 + 10 * x + y : c == 1 ? 100 + 20 * x : 160 - 15 * y; };
  const Bytes file = EncodeWithOpenJPEG(
      MakeImage(6, 4, OPJ_CLRSPC_SYCC, {{}, {2, 2}, {2, 2}}, sample), OPJ_CODEC_JP2);
  TIEBitmap out;
  TIOParamsVals params;
  const Outcome run = Decode(file, out, params);
  ASSERT_FALSE(run.abort) << run.reason;
  ASSERT_EQ(out.GetWidth(), 6);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const int yy = sample(0, x, y), cb = sample(1, x / 2, y / 2) - 128, cr = sample(2, x / 2, y / 2) - 128;
      const TRGB p = Pixel(out, x, y);
      EXPECT_NEAR(p.r, std::clamp(yy + 1.402 * cr, 0.0, 255.0), 1.01) << x << "," << y;
      EXPECT_NEAR(p.g, std::clamp(yy - 0.344136 * cb - 0.714136 * cr, 0.0, 255.0), 1.51) << x << "," << y;
      EXPECT_NEAR(p.b, std::clamp(yy + 1.772 * cb, 0.0, 255.0), 1.01) << x << "," << y;
    }
}

// OpenJPEG's encoder marks every opacity channel as plain opacity: the
// channel definition box's entry for component `channel` gets `role` here.
void SetChannelRole(Bytes& file, int channel, int role) {
  const char tag[] = "cdef";
  const auto at = std::search(file.begin(), file.end(), tag, tag + 4);
  ASSERT_NE(at, file.end());
  const std::size_t entries = static_cast<std::size_t>(at - file.begin()) + 6;
  const std::size_t count = std::size_t(file[entries - 2]) << 8 | file[entries - 1];
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* entry = &file[entries + 6 * i];
    if ((entry[0] << 8 | entry[1]) == channel) entry[3] = static_cast<std::uint8_t>(role);
  }
}

// A JP2 channel definition that names an opacity component gives the picture
// its alpha channel; premultiplied colour is divided back out. Components
// past the colour space with no definition (a bare code stream) stay unused.
TEST(J2KRead, OpacityBecomesTheAlphaChannel) {
  // Four pixels: opaque, a fifth, clear, and colour above its opacity.
  const int alpha[4] = {255, 51, 0, 51};
  const int stored[4] = {200, 40, 0, 100};
  struct Case {
    const char* name;
    OPJ_COLOR_SPACE space;
    int colours;
    OPJ_UINT16 role;  // what the writer puts in the channel definition; 0: none
    OPJ_CODEC_FORMAT format;
    int expected[4];  // colour after reading; -1: no alpha channel
  } cases[] = {
      {"rgba", OPJ_CLRSPC_SRGB, 3, 1, OPJ_CODEC_JP2, {200, 40, 0, 100}},
      {"premultiplied rgba", OPJ_CLRSPC_SRGB, 3, 2, OPJ_CODEC_JP2, {200, 200, 0, 255}},
      {"grey and alpha", OPJ_CLRSPC_GRAY, 1, 1, OPJ_CODEC_JP2, {200, 40, 0, 100}},
      {"premultiplied grey", OPJ_CLRSPC_GRAY, 1, 2, OPJ_CODEC_JP2, {200, 200, 0, 255}},
      {"code stream", OPJ_CLRSPC_SRGB, 3, 0, OPJ_CODEC_J2K, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CompLayout> layout(static_cast<std::size_t>(c.colours + 1));
    opj_image_t* image = MakeImage(4, 2, c.space, layout, [&](int comp, int x, int) {
      return comp == c.colours ? alpha[x] : stored[x];
    });
    image->comps[c.colours].alpha = c.role != 0 ? 1 : 0;
    Bytes file = EncodeWithOpenJPEG(image, c.format);
    if (c.role == 2) SetChannelRole(file, c.colours, 2);
    TIEBitmap out;
    TIOParamsVals params;
    const Outcome run = Decode(file, out, params);
    ASSERT_FALSE(run.abort) << run.reason;
    ASSERT_EQ(out.GetPixelFormat(), ie24RGB);
    if (c.expected[0] < 0) {
      EXPECT_FALSE(out.GetHasAlphaChannel());
      EXPECT_EQ(params.SAMPLESPERPIXEL, 3);
      EXPECT_EQ(Pixel(out, 1, 0).r, 40);
      continue;
    }
    ASSERT_TRUE(out.GetHasAlphaChannel());
    EXPECT_FALSE(out.GetAlphaChannel()->AllSet);
    EXPECT_EQ(params.SAMPLESPERPIXEL, c.colours + 1);
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(out.GetAlpha(x, 0), alpha[x]) << x;
      EXPECT_EQ(Pixel(out, x, 0).r, c.expected[x]) << x;
      EXPECT_EQ(Pixel(out, x, 0).b, c.expected[x]) << x;
    }
  }
}

// A one-bit picture with opacity is not read as a bilevel one: the mask
// would be lost on the way.
TEST(J2KRead, BilevelWithOpacityKeepsIt) {
  opj_image_t* image = MakeImage(8, 2, OPJ_CLRSPC_GRAY, {{1, 1, 1}, {1, 1, 1}},
                                 [](int comp, int x, int y) { return comp == 0 ? x & 1 : y; });
  image->comps[1].alpha = 1;
  TIEBitmap out;
  TIOParamsVals params;
  ASSERT_FALSE(Decode(EncodeWithOpenJPEG(image, OPJ_CODEC_JP2), out, params).abort);
  ASSERT_EQ(out.GetPixelFormat(), ie24RGB);
  ASSERT_TRUE(out.GetHasAlphaChannel());
  EXPECT_EQ(Pixel(out, 1, 1).g, 255);
  EXPECT_EQ(out.GetAlpha(3, 0), 0);
  EXPECT_EQ(out.GetAlpha(3, 1), 255);
}

// Signed samples are moved up by half their range; precisions below 8 are
// stretched so that their top value is white.
TEST(J2KRead, SignedAndShallowComponents) {
  struct Case {
    CompLayout component;
    int value;
    int expected;
  } cases[] = {{{1, 1, 8, true}, -128, 0}, {{1, 1, 8, true}, 127, 255}, {{1, 1, 4, false}, 15, 255},
               {{1, 1, 12, true}, 0, 128}};
  for (const Case& c : cases) {
    const Bytes file = EncodeWithOpenJPEG(
        MakeImage(3, 3, OPJ_CLRSPC_UNSPECIFIED, {c.component}, [&](int, int, int) { return c.value; }), OPJ_CODEC_J2K);
    TIEBitmap out;
    TIOParamsVals params;
    ASSERT_FALSE(Decode(file, out, params).abort);
    EXPECT_EQ(Pixel(out, 2, 2).g, c.expected) << c.component.prec << " " << c.value;
  }
}

TEST(J2KRead, HeaderOnlyAndReduction) {
  TIEBitmap in;
  FillColour(in, 64, 48);
  TIOParamsVals params;
  const Bytes file = Encode(in, params);
  TIEBitmap out;
  TIOParamsVals read;
  ASSERT_FALSE(Decode(file, out, read, true).abort);
  EXPECT_EQ(read.WIDTH, 64);
  EXPECT_EQ(read.HEIGHT, 48);
  EXPECT_TRUE(out.IsEmpty());
  ASSERT_FALSE(Decode(file, out, read, false, 2).abort);
  EXPECT_EQ(out.GetWidth(), 16);
  EXPECT_EQ(out.GetHeight(), 12);
  EXPECT_EQ(read.WIDTH, 16);
}

// ---- bad input -------------------------------------------------------------------------------

TEST(J2KRead, BadInputFailsOrWarnsCleanly) {
  TIEBitmap in;
  FillColour(in, 80, 60);
  TIOParamsVals params;
  params.J2000_RATE = 0.3;
  for (TJ2KFormat format : {j2kFormatJP2, j2kFormatCodeStream}) {
    const Bytes file = Encode(in, params, format);
    // Cut inside the header: nothing to show. Cut inside the data: what
    // decoded is kept, with a warning.
    for (std::size_t keep : {std::size_t(20), std::size_t(60), file.size() / 2, file.size() - 3}) {
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
      TIEBitmap out;
      TIOParamsVals read;
      const Outcome run = Decode(cut, out, read);
      if (run.abort) {
        EXPECT_FALSE(run.reason.empty()) << keep;
      } else {
        EXPECT_EQ(out.GetWidth(), 80) << keep;
        if (keep < file.size() - 3) {
          EXPECT_FALSE(run.warning.empty()) << keep;
        }
      }
    }
  }
  struct Case {
    Bytes data;
    const char* reason;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6}, "not a JPEG 2000 file"},
      {{0xFF, 0x4F, 0xFF, 0x51, 0, 0, 0, 0}, "JPEG 2000"},
  };
  for (const Case& c : cases) {
    TIEBitmap out;
    TIOParamsVals read;
    const Outcome run = Decode(c.data, out, read);
    EXPECT_TRUE(run.abort);
    EXPECT_NE(run.reason.find(c.reason), std::string::npos) << run.reason;
  }
}

TEST(J2KRead, SizeLimitIsCheckedBeforeDecoding) {
  TIEBitmap in;
  FillColour(in, 300, 200);
  TIOParamsVals params;
  const Bytes file = Encode(in, params);
  const std::int64_t saved = iegMaxDecodedBytes;
  iegMaxDecodedBytes = 300 * 200 * 3;  // the bitmap fits, OpenJPEG's planes do not
  TIEBitmap out;
  TIOParamsVals read;
  const Outcome run = Decode(file, out, read);
  iegMaxDecodedBytes = saved;
  EXPECT_TRUE(run.abort);
  EXPECT_NE(run.reason.find("too large"), std::string::npos) << run.reason;
}

TEST(J2KWrite, StopWritesNothing) {
  TIEBitmap in;
  FillColour(in, 40, 40);
  TIOParamsVals params;
  Outcome run;
  TProgressRec progress = run.Progress();
  progress.Callback = [&](void*, int per) {
    if (per >= 50) run.abort = true;
  };
  TMemoryStream m;
  J2KWriteStream(m, in, params, j2kFormatJP2, progress);
  EXPECT_EQ(m.GetSize(), 0);
}

TEST(J2KWrite, ShortWriteFails) {
  TIEBitmap in;
  FillColour(in, 40, 40);
  TIOParamsVals params;
  Outcome run;
  TProgressRec progress = run.Progress();
  TMemoryStream m;
  m.WriteLimit = 100;
  J2KWriteStream(m, in, params, j2kFormatJP2, progress);
  EXPECT_TRUE(run.abort);
  EXPECT_FALSE(run.reason.empty());
}

// ---- through the front ------------------------------------------------------------------------

TEST(J2KFront, SaveAndLoadBothForms) {
  for (int format : {ioJP2, ioJ2K}) {
    TImageIO io;
    FillColour(io.IEBitmap(), 33, 17);
    const Bytes file = codectest::SaveBytes(io, format);
    TImageIO back;
    const codectest::LoadResult r = codectest::LoadBytes(back, file);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(back.IOParams().FILETYPE, format);
    EXPECT_TRUE(SamePixels(io.IEBitmap(), back.IEBitmap()));
  }
}

TEST(J2KFront, TransparencySurvivesARoundTrip) {
  TImageIO io;
  FillColour(io.IEBitmap(), 20, 10);
  TIEBitmap* alpha = io.IEBitmap().GetAlphaChannel();
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) alpha->GetScanLine(y)[x] = static_cast<std::uint8_t>(x * 13);
  alpha->AllSet = false;
  TImageIO back;
  const codectest::LoadResult r = codectest::LoadBytes(back, codectest::SaveBytes(io, ioJP2));
  ASSERT_FALSE(r.aborted) << r.reason;
  ASSERT_TRUE(back.IEBitmap().GetHasAlphaChannel());
  for (int x = 0; x < 20; ++x) EXPECT_EQ(back.IEBitmap().GetAlpha(x, 9), x * 13) << x;
  EXPECT_TRUE(SamePixels(io.IEBitmap(), back.IEBitmap()));
}

// A profile as far as the writer looks: size, colour space, "acsp".
std::vector<std::uint8_t> FakeProfile(const char* space) {
  std::vector<std::uint8_t> p(200, 0x11);
  p[0] = p[1] = p[2] = 0;
  p[3] = 200;
  std::memcpy(&p[16], space, 4);
  std::memcpy(&p[36], "acsp", 4);
  return p;
}

TEST(J2KWrite, ProfileGoesIntoTheColourBoxOfJP2Only) {
  struct Case {
    TJ2KFormat format;
    const char* space;
    bool applied, kept;
  } cases[] = {{j2kFormatJP2, "RGB ", false, true},
               {j2kFormatCodeStream, "RGB ", false, false},   // a code stream has no box for it
               {j2kFormatJP2, "GRAY", false, false},   // would misdescribe three components
               {j2kFormatJP2, "RGB ", true, false}};   // already in the pixels
  for (const Case& c : cases) {
    TIEBitmap b;
    FillColour(b, 12, 9);
    TIOParamsVals wp;
    const std::vector<std::uint8_t> profile = FakeProfile(c.space);
    wp.GetInputICC().LoadFromBuffer(profile.data(), std::int64_t(profile.size()));
    wp.INPUTICC->Applied = c.applied;
    const Bytes file = Encode(b, wp, c.format);
    TIEBitmap out;
    TIOParamsVals rp;
    ASSERT_FALSE(Decode(file, out, rp).abort);
    const bool got = rp.INPUTICC && rp.INPUTICC->Raw == profile;
    EXPECT_EQ(got, c.kept) << c.format << " " << c.space << " " << c.applied;
  }
}

// ---- tiled pictures, a row of tiles at a time ------------------------------------------------

// What one way of reading gave.
struct Read {
  Outcome run;
  TIEBitmap bitmap;
  TIOParamsVals params;
};

// The load of a tiled file (a band of tiles at a time) and its rows give
// what the one-pass decode gives: the same pixels and alpha, record, failure
// and warning. Rows come for the layouts they can carry; the others are left
// to the load.
void ExpectTheSameAllWays(const Bytes& file, bool rows) {
  Read one, load;
  {
    TProgressRec progress = one.run.Progress();
    TReadOnlyMemoryStream s(file.data(), static_cast<std::int64_t>(file.size()));
    J2KReadStreamInOnePass(s, one.bitmap, one.params, progress);
  }
  load.run = Decode(file, load.bitmap, load.params);
  EXPECT_EQ(one.run.abort, load.run.abort);
  EXPECT_EQ(one.run.reason, load.run.reason);
  EXPECT_EQ(one.run.warning, load.run.warning);
  if (!one.run.abort) {
    EXPECT_TRUE(SamePixels(one.bitmap, load.bitmap));
    EXPECT_EQ(one.bitmap.GetHasAlphaChannel(), load.bitmap.GetHasAlphaChannel());
    if (one.bitmap.GetHasAlphaChannel() && load.bitmap.GetHasAlphaChannel()) {
      for (int y = 0; y < one.bitmap.GetHeight(); ++y) {
        EXPECT_EQ(std::memcmp(one.bitmap.GetAlphaChannel()->GetScanLine(y),
                              load.bitmap.GetAlphaChannel()->GetScanLine(y),
                              static_cast<std::size_t>(one.bitmap.GetWidth())),
                  0);
      }
    }
    EXPECT_EQ(one.params.BITSPERSAMPLE, load.params.BITSPERSAMPLE);
    EXPECT_EQ(one.params.SAMPLESPERPIXEL, load.params.SAMPLESPERPIXEL);
  }

  Outcome streamed;
  TIOParamsVals rowParams;
  const std::unique_ptr<TIERowSource> source =
      J2KOpenRows(std::make_unique<TMemoryStream>(file.data(), static_cast<std::int64_t>(file.size())), rowParams,
                  streamed.Progress());
  ASSERT_EQ(source != nullptr, rows);
  if (source == nullptr) {
    // Left to the load: nothing failed here (a bad header fails as the load does).
    if (streamed.abort) EXPECT_EQ(streamed.reason, one.run.reason);
    return;
  }
  ASSERT_FALSE(one.run.abort);
  ASSERT_EQ(source->Width(), one.bitmap.GetWidth());
  ASSERT_EQ(source->Height(), one.bitmap.GetHeight());
  ASSERT_EQ(source->PixelFormat(), one.bitmap.GetPixelFormat());
  EXPECT_EQ(rowParams.BITSPERSAMPLE, one.params.BITSPERSAMPLE);
  EXPECT_EQ(rowParams.SAMPLESPERPIXEL, one.params.SAMPLESPERPIXEL);
  std::vector<std::uint8_t> row(source->RowBytes());
  for (int y = 0; y < source->Height(); ++y) {
    ASSERT_TRUE(source->ReadRow(row.data())) << "row " << y << ": " << streamed.reason;
    ASSERT_EQ(std::memcmp(row.data(), one.bitmap.GetScanLine(y), row.size()), 0) << "row " << y;
  }
  EXPECT_FALSE(streamed.abort);
  EXPECT_EQ(streamed.warning, one.run.warning);
}

// Tiles of 32 over pictures that end inside the last tile row and column
// (3 x 2 tiles and more), in the layouts the load's row plan knows.
TEST(J2KTiles, LoadAndRowsGiveTheOnePassDecode) {
  const auto photo = [](int comp, int x, int y) { return (x * 5 + y * 3 + comp * 40 + ((x / 4 + y / 4) & 1) * 60) & 255; };
  const CompLayout c8, c16{1, 1, 16, false}, s12{1, 1, 12, true}, half{2, 2, 8, false}, third{1, 3, 8, false},
      bit{1, 1, 1, false};
  const struct Case {
    const char* name;
    OPJ_COLOR_SPACE space;
    std::vector<CompLayout> comps;
    OPJ_CODEC_FORMAT format;
    bool irreversible;
    int ox, oy;  // the image origin on the grid
    bool rows;
  } cases[] = {
      {"rgb", OPJ_CLRSPC_SRGB, {c8, c8, c8}, OPJ_CODEC_JP2, false, 0, 0, true},
      {"rgb lossy", OPJ_CLRSPC_SRGB, {c8, c8, c8}, OPJ_CODEC_JP2, true, 0, 0, true},
      {"rgb code stream", OPJ_CLRSPC_SRGB, {c8, c8, c8}, OPJ_CODEC_J2K, false, 0, 0, true},
      {"grey", OPJ_CLRSPC_GRAY, {c8}, OPJ_CODEC_JP2, false, 0, 0, true},
      {"grey 16 bits", OPJ_CLRSPC_GRAY, {c16}, OPJ_CODEC_JP2, false, 0, 0, true},
      {"rgb 16 bits", OPJ_CLRSPC_SRGB, {c16, c16, c16}, OPJ_CODEC_J2K, true, 0, 0, true},
      {"signed 12 bits", OPJ_CLRSPC_GRAY, {s12}, OPJ_CODEC_J2K, false, 0, 0, true},
      {"two levels", OPJ_CLRSPC_GRAY, {bit}, OPJ_CODEC_JP2, false, 0, 0, true},
      {"ycc half chroma", OPJ_CLRSPC_SYCC, {c8, half, half}, OPJ_CODEC_JP2, false, 0, 0, true},
      {"moved origin", OPJ_CLRSPC_SYCC, {c8, half, half}, OPJ_CODEC_JP2, false, 5, 7, true},
      // A chroma row every 3 picture rows: a band would need its neighbour's.
      {"a third of the chroma rows", OPJ_CLRSPC_SYCC, {c8, third, third}, OPJ_CODEC_JP2, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int maxval = (1 << c.comps[0].prec) - 1;
    opj_image_t* image = MakeImage(90, 75, c.space, c.comps,
                                   [&](int comp, int x, int y) {
                                     const int v = photo(comp, x, y) * maxval / 255;
                                     return c.comps[0].sgnd ? v - (maxval + 1) / 2 : v;
                                   },
                                   c.ox, c.oy);
    ExpectTheSameAllWays(EncodeWithOpenJPEG(image, c.format, 32, c.irreversible), c.rows);
  }
}

// A tall picture of one tile is decoded an area of rows at a time by one
// codec, as rows (from 5 areas on) and loaded (from 8): both give the one-pass
// decode. A short one, one whose chroma rows do not divide an area, and one
// whose JP2 header OpenJPEG applies to its first area only go whole.
TEST(J2KTiles, OneTileIsReadAnAreaAtATime) {
  const auto photo = [](int comp, int x, int y) { return (x * 5 + y * 3 + comp * 40 + ((x / 4 + y / 4) & 1) * 60) & 255; };
  const CompLayout c8, c16{1, 1, 16, false}, half{2, 2, 8, false}, third{1, 3, 8, false};
  const struct Case {
    const char* name;
    int height;
    OPJ_COLOR_SPACE space;
    std::vector<CompLayout> comps;
    OPJ_CODEC_FORMAT format;
    bool irreversible;
    int resolutions;
    int oy;  // the image origin on the grid
    bool rows;
  } cases[] = {
      {"rgb, six areas", 2600, OPJ_CLRSPC_SRGB, {c8, c8, c8}, OPJ_CODEC_JP2, false, 6, 0, true},
      {"rgb lossy code stream, loaded by areas", 4100, OPJ_CLRSPC_SRGB, {c8, c8, c8}, OPJ_CODEC_J2K, true, 6, 0, true},
      {"grey 16 bits, one resolution", 4100, OPJ_CLRSPC_GRAY, {c16}, OPJ_CODEC_JP2, true, 1, 0, true},
      {"ycc half chroma, moved origin", 4100, OPJ_CLRSPC_SYCC, {c8, half, half}, OPJ_CODEC_JP2, true, 4, 301, true},
      {"a third of the chroma rows", 2600, OPJ_CLRSPC_SYCC, {c8, third, third}, OPJ_CODEC_JP2, false, 3, 0, false},
      {"four areas high", 2000, OPJ_CLRSPC_SRGB, {c8, c8, c8}, OPJ_CODEC_JP2, false, 6, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int maxval = (1 << c.comps[0].prec) - 1;
    opj_image_t* image = MakeImage(37, c.height, c.space, c.comps,
                                   [&](int comp, int x, int y) { return photo(comp, x, y) * maxval / 255; }, 0, c.oy);
    ExpectTheSameAllWays(EncodeWithOpenJPEG(image, c.format, 0, c.irreversible, c.resolutions), c.rows);
  }
  // Channel definitions: naming an opacity (the load's), then nothing but
  // colour; the box is there either way.
  opj_image_t* image = MakeImage(37, 2600, OPJ_CLRSPC_SRGB, std::vector<CompLayout>(4), photo);
  image->comps[3].alpha = 1;
  Bytes file = EncodeWithOpenJPEG(image, OPJ_CODEC_JP2);
  ExpectTheSameAllWays(file, false);
  SetChannelRole(file, 3, 0);
  ExpectTheSameAllWays(file, false);
  // Cut short: OpenJPEG fails the first area, and the load gives the
  // one-pass outcome.
  opj_image_t* tall = MakeImage(37, 4100, OPJ_CLRSPC_SRGB, {c8, c8, c8}, photo);
  const Bytes whole = EncodeWithOpenJPEG(tall, OPJ_CODEC_J2K, 0, false, 6);
  for (const double keep : {0.3, 0.8}) {
    SCOPED_TRACE(keep);
    ExpectTheSameAllWays(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * keep)), false);
  }
}

// Opacity goes to the load (which gives it through the bands); a cut file
// fails the load the way the one-pass decode fails it, and opens no rows.
TEST(J2KTiles, OpacityAndCutFilesAreTheLoads) {
  opj_image_t* image = MakeImage(90, 75, OPJ_CLRSPC_SRGB, std::vector<CompLayout>(4),
                                 [](int comp, int x, int y) { return comp == 3 ? (x * 3) & 255 : (x + y * comp) & 255; });
  image->comps[3].alpha = 1;
  Bytes rgba = EncodeWithOpenJPEG(image, OPJ_CODEC_JP2, 32);
  ExpectTheSameAllWays(rgba, false);
  SetChannelRole(rgba, 3, 2);
  ExpectTheSameAllWays(rgba, false);

  opj_image_t* plain = MakeImage(90, 75, OPJ_CLRSPC_SRGB, std::vector<CompLayout>(3),
                                 [](int comp, int x, int y) { return (x * 7 + y * comp) & 255; });
  const Bytes whole = EncodeWithOpenJPEG(plain, OPJ_CODEC_J2K, 32);
  for (const double keep : {0.1, 0.5, 0.9}) {
    SCOPED_TRACE(keep);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * keep));
    ExpectTheSameAllWays(cut, false);
    TIEBitmap out;
    TIOParamsVals params;
    EXPECT_TRUE(Decode(cut, out, params).abort);
  }
}

}  // namespace
}  // namespace pravik
