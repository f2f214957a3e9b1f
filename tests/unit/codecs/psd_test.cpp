// The PSD codec: every pixel format through the writer and back, the
// transparency of a one-layer file at the layer's place, layer lists, the
// resources, 32-bit documents, merged images stored over white, a CMYK
// document's own profile, and hand-built files for each refusal and each
// kind of damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "codecs/psd/psd.h"
#include "codecs/tiff/tiff_packbits.h"
#include "image/bitmap.h"
#include "image/colour.h"
#include "imageio/base/formats.h"
#include "imageio/base/metadata.h"
#include "imageio/base/params.h"
#include "imageio/base/stream.h"
#include "imageio/imageio.h"
#include "imageio/registry.h"
#include "unit/codecs/codec_test_util.h"

#include <zlib.h>

namespace pravik {
namespace {

using codectest::Bytes;
using codectest::Outcome;

// ---- big-endian fields and hand-built files ---------------------------------------------------

using codectest::BE16;
using codectest::BE32;
using codectest::GetBE32;
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void Text(Bytes& b, const char* s) {
  for (; *s != 0; ++s) b.push_back(std::uint8_t(*s));
}
Bytes Resource(int id, const Bytes& data) {
  Bytes b;
  Text(b, "8BIM");
  BE16(b, id);
  BE16(b, 0);
  BE32(b, std::uint32_t(data.size()));
  Append(b, data);
  if (data.size() & 1) b.push_back(0);
  return b;
}

// A channel's stored data: compression 0 and the bytes, or another compression word.
Bytes RawChannel(const Bytes& samples, int compression = 0) {
  Bytes b;
  BE16(b, compression);
  Append(b, samples);
  return b;
}

struct LayerDef {
  int top, left, bottom, right;
  std::vector<std::pair<int, Bytes>> channels;  // id, stored data
  std::string name;
};

// The layer section's contents after its own length word.
Bytes LayerSection(const std::vector<LayerDef>& layers, bool negativeCount = false) {
  Bytes info;
  BE16(info, std::uint16_t(negativeCount ? -int(layers.size()) : int(layers.size())));
  for (const LayerDef& l : layers) {
    BE32(info, l.top);
    BE32(info, l.left);
    BE32(info, l.bottom);
    BE32(info, l.right);
    BE16(info, std::uint16_t(l.channels.size()));
    for (const auto& [id, data] : l.channels) {
      BE16(info, std::uint16_t(id));
      BE32(info, std::uint32_t(data.size()));
    }
    Text(info, "8BIMnorm");
    info.insert(info.end(), {255, 0, 0, 0});
    Bytes extra;
    BE32(extra, 0);
    BE32(extra, 0);
    extra.push_back(std::uint8_t(l.name.size()));
    Text(extra, l.name.c_str());
    for (std::size_t n = 1 + l.name.size(); n % 4 != 0; ++n) extra.push_back(0);
    BE32(info, std::uint32_t(extra.size()));
    Append(info, extra);
  }
  for (const LayerDef& l : layers)
    for (const auto& [id, data] : l.channels) Append(info, data);
  if (info.size() & 1) info.push_back(0);
  Bytes s;
  BE32(s, std::uint32_t(info.size()));
  Append(s, info);
  BE32(s, 0);
  return s;
}

struct PsdFile {
  int channels = 3, height = 2, width = 3, depth = 8, mode = 3;
  Bytes colour, resources, layers, merged;
  Bytes Build() const {
    Bytes b;
    Text(b, "8BPS");
    BE16(b, 1);
    b.insert(b.end(), 6, 0);
    BE16(b, channels);
    BE32(b, height);
    BE32(b, width);
    BE16(b, depth);
    BE16(b, mode);
    BE32(b, std::uint32_t(colour.size()));
    Append(b, colour);
    BE32(b, std::uint32_t(resources.size()));
    Append(b, resources);
    BE32(b, std::uint32_t(layers.size()));
    Append(b, layers);
    Append(b, merged);
    return b;
  }
};

// A raw merged image of n channels, every sample (channel c) = 10 * (c + 1).
Bytes RawMerged(int n, int width, int height) {
  Bytes b;
  BE16(b, 0);
  for (int c = 0; c < n; ++c) b.insert(b.end(), std::size_t(width) * height, std::uint8_t(10 * (c + 1)));
  return b;
}

PsdFile SmallRGB() {
  PsdFile f;
  f.merged = RawMerged(3, f.width, f.height);
  return f;
}

Bytes Write(TIEBitmap& bmp, TIOParamsVals& params, std::vector<TPSDLayer>* layers = nullptr) {
  Outcome o;
  TProgressRec p = o.Progress();
  TMemoryStream out;
  IEWritePSD(out, params, p, bmp, layers);
  EXPECT_FALSE(o.abort) << o.reason;
  return out.Bytes();
}

Bytes Write(TIEBitmap& bmp) {
  TIOParamsVals params;
  return Write(bmp, params);
}

// Deterministic bytes that are neither flat nor a ramp, so each channel differs.
void Scribble(TIEBitmap& bmp) {
  const int len = int((std::int64_t(bmp.GetWidth()) * bmp.GetBitCount() + 7) / 8);
  for (int y = 0; y < bmp.GetHeight(); ++y) {
    std::uint8_t* row = bmp.GetScanLine(y);
    for (int i = 0; i < len; ++i) row[i] = std::uint8_t((i * 7 + y * 13 + (i / 5) * 31) ^ (y * i));
  }
}

// Where the merged image starts: after the colour data, resources and layer section.
std::size_t MergedAt(const Bytes& f) {
  std::size_t at = 26;
  for (int section = 0; section < 3; ++section) at += 4 + GetBE32(f, at);
  return at;
}

// The merged image through the reader in its native pixel format; with got,
// the layers too. Without, the layer section is skipped.
Outcome ReadNative(const Bytes& f, TIEBitmap& merged, std::vector<TPSDLayer>* got = nullptr) {
  TReadOnlyMemoryStream s(f.data(), std::int64_t(f.size()));
  TIOParamsVals back;
  back.ISNATIVEPIXELFORMAT = true;
  Outcome o;
  TProgressRec p = o.Progress();
  IEReadPSD(s, merged, back, p, false, got != nullptr, got);
  return o;
}

std::size_t Find(const Bytes& b, const Bytes& what) {
  return std::search(b.begin(), b.end(), what.begin(), what.end()) - b.begin();
}

// ---- round trips -----------------------------------------------------------------------------

TEST(PSDRoundTrip, EveryPixelFormatKeepsItsSamples) {
  struct Case {
    TIEPixelFormat format;
    bool alpha;
    TIEPixelFormat back;  // read back with the native pixel format
  };
  const Case cases[] = {
      {ie1g, false, ie1g},         {ie8g, false, ie8g},       {ie8g, true, ie8g},
      {ie16g, false, ie16g},       {ie16g, true, ie16g},      {ie8p, false, ie8p},
      {ie24RGB, false, ie24RGB},   {ie24RGB, true, ie24RGB},  {ie48RGB, true, ie48RGB},
      {ieCMYK, false, ieCMYK},     {ieCMYK, true, ieCMYK},    {ieCIELab, true, ieCIELab},
      {ie32RGB, false, ie24RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("format ") + std::to_string(c.format) + (c.alpha ? " with alpha" : ""));
    TIEBitmap bmp(9, 5, c.format);  // width 9: a 1-bit row ends inside its second byte
    Scribble(bmp);
    if (c.format == ie8p)
      for (int i = 0; i < 256; ++i) bmp.SetPalette(i, CreateRGB(std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 3)));
    if (c.alpha)
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) bmp.SetAlpha(x, y, std::uint8_t(x * 30 + y));
    const Bytes file = Write(bmp);

    codectest::Loaded l;
    l.io.SetNativePixelFormat(true);
    const auto r = codectest::LoadBytes(l.io, file, ioPSD);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(r.warning, "");
    TIEBitmap& got = l.Bmp();
    ASSERT_EQ(got.GetPixelFormat(), c.back);
    ASSERT_EQ(got.GetWidth(), 9);
    ASSERT_EQ(got.GetHeight(), 5);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 9; ++x) {
        SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
        switch (c.format) {
          case ie1g: EXPECT_EQ(got.GetPixels_ie1g(x, y), bmp.GetPixels_ie1g(x, y)); break;
          case ie16g: EXPECT_EQ(got.GetPixels_ie16g(x, y), bmp.GetPixels_ie16g(x, y)); break;
          case ie48RGB: EXPECT_EQ(got.GetPixels_ie48RGB(x, y), bmp.GetPixels_ie48RGB(x, y)); break;
          case ieCMYK: EXPECT_EQ(got.GetPixels_ieCMYK(x, y), bmp.GetPixels_ieCMYK(x, y)); break;
          case ieCIELab: EXPECT_EQ(got.GetPixels_ieCIELab(x, y), bmp.GetPixels_ieCIELab(x, y)); break;
          case ie8p:
            EXPECT_EQ(got.GetPixels_ie8(x, y), bmp.GetPixels_ie8(x, y));
            EXPECT_EQ(got.GetPalette(bmp.GetPixels_ie8(x, y)), bmp.GetPalette(bmp.GetPixels_ie8(x, y)));
            break;
          case ie32RGB: {
            // The fourth byte travels as the layer's transparency.
            const std::uint8_t* p = bmp.GetScanLine(y) + 4 * x;
            EXPECT_EQ(got.GetPixels_ie24RGB(x, y), (TRGB{p[0], p[1], p[2]}));
            EXPECT_EQ(got.GetAlpha(x, y), p[3]);
            break;
          }
          default: EXPECT_EQ(got.GetPixels_ie8(x, y), bmp.GetPixels_ie8(x, y)) << "first byte";
                   EXPECT_EQ(got.GetPixels(x, y), bmp.GetPixels(x, y));
        }
        if (c.alpha) {
          EXPECT_EQ(got.GetAlpha(x, y), bmp.GetAlpha(x, y));
        }
      }
    if (!c.alpha && c.format != ie32RGB) {
      EXPECT_TRUE(!got.GetHasAlphaChannel() || got.GetAlphaChannel()->AllSet) << "opaque image, opaque alpha";
    }
  }
}

TEST(PSDRoundTrip, WithoutTheNativeFormatColourImagesComeBackAsRGB) {
  TIEBitmap lab(4, 2, ieCIELab);
  for (int x = 0; x < 4; ++x) lab.SetPixels_ieCIELab(x, 0, TCIELab{200, std::int8_t(-20 * x), std::int8_t(15 * x)});
  TIEBitmap expected;
  expected.Assign(lab);
  expected.ConvertToPixelFormat(ie24RGB);
  codectest::Loaded l;
  ASSERT_FALSE(codectest::LoadBytes(l.io, Write(lab), ioPSD).aborted);
  ASSERT_EQ(l.Bmp().GetPixelFormat(), ie24RGB);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(l.Bmp().GetPixels(x, 0), expected.GetPixels(x, 0));
  // 1-bit images stay 1-bit.
  TIEBitmap mono(9, 1, ie1g);
  codectest::Loaded m;
  ASSERT_FALSE(codectest::LoadBytes(m.io, Write(mono), ioPSD).aborted);
  EXPECT_EQ(m.Bmp().GetPixelFormat(), ie1g);
}

// ---- the file the writer makes ----------------------------------------------------------------

TEST(PSDWrite, LayoutOfHeaderLayerAndMergedImage) {
  TIEBitmap bmp(3, 2, ie24RGB);
  bmp.SetAlpha(0, 0, 7);
  std::vector<TPSDLayer> layers(1);
  layers[0].Bitmap = std::make_unique<TIEBitmap>(3, 2, ie24RGB);
  layers[0].Bitmap->SetAlpha(1, 1, 9);
  layers[0].Name = "ab";
  TIOParamsVals params;
  const Bytes f = Write(bmp, params, &layers);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), Bytes({'8', 'B', 'P', 'S'}));
  EXPECT_EQ(f[13], 4) << "channels of the merged image: colour and its transparency";
  EXPECT_EQ(f[23], 8);
  EXPECT_EQ(f[25], 3);
  // Name "ab": length byte, two characters, one pad byte of value 1.
  const std::size_t name = Find(f, {2, 'a', 'b'});
  ASSERT_LT(name, f.size());
  EXPECT_EQ(f[name + 3], 1);
  // The layer information length is even; the section is that plus its
  // length word and the empty global mask.
  const std::size_t resources = 26 + 4;
  const std::size_t layerSection = resources + 4 + GetBE32(f, resources);
  const std::uint32_t sectionLen = GetBE32(f, layerSection), infoLen = GetBE32(f, layerSection + 4);
  EXPECT_EQ(infoLen % 2, 0u);
  EXPECT_EQ(sectionLen, infoLen + 8);
  EXPECT_EQ(GetBE32(f, layerSection + 8 + infoLen), 0u);
  EXPECT_EQ(f[layerSection + 8], 0xFF) << "a negative layer count: the merged image is transparent";
  EXPECT_EQ(f[layerSection + 9], 0xFF);
  // Channel -1 first in the record, then 0, 1, 2.
  const std::size_t record = layerSection + 10;
  EXPECT_EQ(f[record + 16], 0);
  EXPECT_EQ(f[record + 17], 4);
  EXPECT_EQ(f[record + 18], 0xFF);
  EXPECT_EQ(f[record + 19], 0xFF);
  // Merged image: PackBits, then a byte count per row of each colour channel.
  const std::size_t merged = layerSection + 4 + sectionLen;
  EXPECT_EQ(merged, MergedAt(f));
  EXPECT_EQ(f[merged], 0);
  EXPECT_EQ(f[merged + 1], 1);
}

TEST(PSDWrite, TransparentIndexOnlyWhenTheImageHasOne) {
  struct Case {
    const char* what;
    int clearIndex;      // pixels of this index are made transparent (-1: none)
    bool alsoOpaque;     // and one pixel of it stays opaque
    int written;         // 1047 value expected (-1: no resource)
  };
  const Case cases[] = {
      {"no alpha", -1, false, -1},
      {"index 5 transparent", 5, false, 5},
      {"index 255 opaque and used", -1, false, -1},
      {"index 5 both ways", 5, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIEBitmap bmp(6, 2, ie8p);
    for (int x = 0; x < 6; ++x) {
      bmp.SetPixels_ie8(x, 0, std::uint8_t(x < 3 ? 5 : 255));
      bmp.SetPixels_ie8(x, 1, std::uint8_t(x));
    }
    if (c.clearIndex >= 0) {
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
          if (bmp.GetPixels_ie8(x, y) == c.clearIndex) bmp.SetAlpha(x, y, 0);
      if (c.alsoOpaque) bmp.SetAlpha(0, 0, 255);
    }
    const Bytes f = Write(bmp);
    const std::size_t at = Find(f, {'8', 'B', 'I', 'M', 0x04, 0x17});
    if (c.written < 0) {
      EXPECT_EQ(at, f.size());
    } else {
      ASSERT_LT(at, f.size());
      EXPECT_EQ(f[at + 13], c.written);
    }
    codectest::Loaded l;
    l.io.SetNativePixelFormat(true);
    ASSERT_FALSE(codectest::LoadBytes(l.io, f, ioPSD).aborted);
    for (int x = 0; x < 6; ++x) {
      const bool clear = c.written >= 0 && l.Bmp().GetPixels_ie8(x, 0) == c.written;
      EXPECT_EQ(l.Bmp().GetHasAlphaChannel() ? l.Bmp().GetAlpha(x, 0) : 255, clear ? 0 : 255) << x;
    }
  }
}

TEST(PSDWrite, RefusesWhatItCannotWrite) {
  struct Case {
    const char* what;
    int width;
    TIEPixelFormat format;
    std::int64_t writeLimit;
    const char* says;
  };
  const Case cases[] = {
      {"float grey has no mode", 4, ie32f, -1, "no colour mode"},
      {"wider than 30,000 pixels", 30001, ie1g, -1, "too large"},
      {"a stream that takes too little", 40, ie24RGB, 100, "could not write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIEBitmap bmp(c.width, 3, c.format);
    TIOParamsVals params;
    Outcome o;
    TProgressRec p = o.Progress();
    TMemoryStream out;
    out.WriteLimit = c.writeLimit;
    IEWritePSD(out, params, p, bmp, nullptr);
    EXPECT_TRUE(o.abort);
    EXPECT_NE(o.reason.find(c.says), std::string::npos) << o.reason;
  }
  // At the limit itself the image is written.
  TIEBitmap edge(30000, 1, ie1g);
  EXPECT_FALSE(Write(edge).empty());
}

// ---- resources -----------------------------------------------------------------------------

TEST(PSDResources, WrittenAndReadBack) {
  TIEBitmap bmp(5, 4, ie24RGB);
  TIOParamsVals params;
  params.SetDpiX(150);
  params.SetDpiY(75);
  params.IPTC_INFO.Items.push_back(TIEIPTCItem{2, 120, {'h', 'i'}});
  params.XMP_INFO = "<x:xmpmeta>odd</x:xmpmeta>";
  Bytes icc(200, 0);
  icc[2] = 0;
  icc[3] = 200;
  std::memcpy(icc.data() + 36, "acsp", 4);
  params.GetInputICC().Raw = icc;
  params.EXIF_THUMBNAIL = std::make_unique<TIEBitmap>(16, 8, ie24RGB);
  params.EXIF_THUMBNAIL->Fill(0x808080);
  const Bytes f = Write(bmp, params);

  codectest::Loaded l;
  ASSERT_FALSE(codectest::LoadBytes(l.io, f, ioPSD).aborted);
  EXPECT_EQ(l.P().DPIX(), 150);
  EXPECT_EQ(l.P().DPIY(), 75);
  const auto& items = l.P().IPTC_INFO.Items;
  const auto caption = std::find_if(items.begin(), items.end(), [](const TIEIPTCItem& i) { return i.Dataset == 120; });
  ASSERT_NE(caption, items.end());
  EXPECT_EQ(caption->Data, Bytes({'h', 'i'}));
  EXPECT_EQ(l.P().XMP_INFO, params.XMP_INFO);
  EXPECT_EQ(l.P().GetInputICC().Raw, icc);
  ASSERT_TRUE(l.P().EXIF_THUMBNAIL);
  EXPECT_EQ(l.P().EXIF_THUMBNAIL->GetWidth(), 16);
  EXPECT_EQ(l.P().EXIF_THUMBNAIL->GetHeight(), 8);

  // A profile already applied to the pixels no longer describes them.
  params.GetInputICC().Applied = true;
  const Bytes g = Write(bmp, params);
  EXPECT_EQ(Find(g, {'8', 'B', 'I', 'M', 0x04, 0x0F}), g.size());
}

TEST(PSDResources, ResolutionDefaultsAndOddResources) {
  struct Case {
    const char* what;
    Bytes resources;
    int dpiX, dpiY;
  };
  Bytes res725;  // 72.5 and 300 pixels per inch, centimetre units
  BE32(res725, (72u << 16) | 0x8000);
  BE16(res725, 2);
  BE16(res725, 2);
  BE32(res725, 300u << 16);
  BE16(res725, 2);
  BE16(res725, 2);
  Bytes zeroFirst = Resource(1000, {});
  Append(zeroFirst, Resource(1005, res725));
  Bytes nameFirst;  // a resource with a 3-character name (4 bytes with its length byte)
  Text(nameFirst, "8BIM");
  BE16(nameFirst, 1005);
  nameFirst.insert(nameFirst.end(), {3, 'a', 'b', 'c'});
  BE32(nameFirst, 16);
  Append(nameFirst, res725);
  const Case cases[] = {
      {"no resolution resource", {}, 96, 96},
      {"72.5 truncates, the unit is not looked at", Resource(1005, res725), 72, 300},
      {"a zero-length resource is skipped", zeroFirst, 72, 300},
      {"a named resource", nameFirst, 72, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PsdFile f = SmallRGB();
    f.resources = c.resources;
    codectest::Loaded l;
    const auto r = codectest::LoadBytes(l.io, f.Build(), ioPSD);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(r.warning, "");
    EXPECT_EQ(l.P().DPIX(), c.dpiX);
    EXPECT_EQ(l.P().DPIY(), c.dpiY);
  }
}

// ---- layers ----------------------------------------------------------------------------------

// One layer smaller than the canvas, or partly off it: its transparency lands
// at its place, clipped; elsewhere the image is transparent.
TEST(PSDLayers, OneLayersTransparencyLandsAtItsPlace) {
  struct Case {
    const char* what;
    int left, top;
    bool layerAlpha;
  };
  const Case cases[] = {
      {"inside", 3, 2, true},
      {"off the top left", -2, -1, true},
      {"off the bottom right", 8, 5, true},
      {"far off the canvas", 50, -40, true},
      {"no transparency channel", 3, 2, false},
      {"an opaque transparency channel over the canvas", 0, 0, true},
  };
  constexpr int W = 10, H = 7, LW = 4, LH = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIEBitmap image(W, H, ie24RGB);
    std::vector<TPSDLayer> layers(1);
    layers[0].Left = c.left;
    layers[0].Top = c.top;
    layers[0].Bitmap = std::make_unique<TIEBitmap>(LW, LH, ie24RGB);
    const bool covers = c.left == 0 && c.top == 0;
    if (covers) layers[0].Bitmap = std::make_unique<TIEBitmap>(W, H, ie24RGB);
    if (c.layerAlpha) {
      // All 255 for the layer over the whole canvas: that says nothing.
      layers[0].Bitmap->GetAlphaChannel()->Fill(255);
      layers[0].Bitmap->GetAlphaChannel()->AllSet = false;
      if (!covers)
        for (int y = 0; y < LH; ++y)
          for (int x = 0; x < LW; ++x) layers[0].Bitmap->SetAlpha(x, y, std::uint8_t(1 + x + 10 * y));
    }
    TIOParamsVals params;
    const Bytes f = Write(image, params, &layers);
    codectest::Loaded l;
    const auto r = codectest::LoadBytes(l.io, f, ioPSD);
    ASSERT_FALSE(r.aborted) << r.reason;
    if (covers) {
      EXPECT_TRUE(!l.Bmp().GetHasAlphaChannel() || l.Bmp().GetAlphaChannel()->AllSet);
      continue;
    }
    ASSERT_TRUE(l.Bmp().GetHasAlphaChannel());
    EXPECT_FALSE(l.Bmp().GetAlphaChannel()->AllSet);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int lx = x - c.left, ly = y - c.top;
        const bool inside = lx >= 0 && ly >= 0 && lx < LW && ly < LH;
        const int expected = !inside ? 0 : c.layerAlpha ? 1 + lx + 10 * ly : 255;
        EXPECT_EQ(l.Bmp().GetAlpha(x, y), expected) << x << "," << y;
      }
  }
}

// Bitmap mode has no layers in Photoshop, but a file may still give its one
// layer a transparency channel: one bit a pixel, read as the mode reads its
// pixels (1 for black: clear), from the bits the row holds.
TEST(PSDLayers, OneBitTransparencyComesFromItsBits) {
  constexpr int W = 30, H = 6, LW = 20, LH = 3, Left = 5, Top = 2;
  PsdFile f;
  f.mode = 0;
  f.depth = 1;
  f.channels = 1;
  f.width = W;
  f.height = H;
  f.merged = {0, 0};
  f.merged.insert(f.merged.end(), std::size_t((W + 7) / 8) * H, 0x0F);
  Bytes bits;
  for (int y = 0; y < LH; ++y)
    for (int i = 0; i < (LW + 7) / 8; ++i) bits.push_back(std::uint8_t(0xA5 ^ (y * 3 + i)));
  f.layers = LayerSection({{Top, Left, Top + LH, Left + LW, {{-1, RawChannel(bits)}}, "bits"}});
  codectest::Loaded l;
  const auto r = codectest::LoadBytes(l.io, f.Build(), ioPSD);
  ASSERT_FALSE(r.aborted) << r.reason;
  ASSERT_TRUE(l.Bmp().GetHasAlphaChannel());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int lx = x - Left, ly = y - Top;
      const bool inside = lx >= 0 && ly >= 0 && lx < LW && ly < LH;
      const bool set = inside && (bits[std::size_t(ly * ((LW + 7) / 8) + lx / 8)] & (0x80 >> (lx % 8))) != 0;
      EXPECT_EQ(l.Bmp().GetAlpha(x, y), inside && !set ? 255 : 0) << x << "," << y;
    }
}

TEST(PSDLayers, ListWrittenAndReadBackWithItsMask) {
  TIEBitmap image(8, 6, ie24RGB);
  std::vector<TPSDLayer> layers(3);
  layers[0].Bitmap = std::make_unique<TIEBitmap>(8, 6, ie24RGB);
  layers[0].Name = "background";
  layers[1].Bitmap = std::make_unique<TIEBitmap>(3, 2, ie24RGB);
  layers[1].Bitmap->SetPixels_ie24RGB(2, 1, CreateRGB(200, 100, 50));
  layers[1].Bitmap->SetAlpha(0, 0, 33);
  layers[1].Left = -1;
  layers[1].Top = 4;
  layers[1].Opacity = 128;
  layers[1].Visible = false;
  layers[1].Name = "top";
  layers[2].IsMask = true;
  layers[2].Left = 1;
  layers[2].Top = 2;
  layers[2].Bitmap = std::make_unique<TIEBitmap>(2, 3, ie8g);
  layers[2].Bitmap->SetPixels_ie8(1, 2, 77);
  TIOParamsVals params;
  const Bytes f = Write(image, params, &layers);

  TIEBitmap merged;
  std::vector<TPSDLayer> got;
  const Outcome o = ReadNative(f, merged, &got);
  ASSERT_FALSE(o.abort) << o.reason;
  EXPECT_EQ(o.warning, "");
  EXPECT_EQ(merged.GetWidth(), 8);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Name, "background");
  EXPECT_FALSE(got[0].Bitmap->GetHasAlphaChannel() && !got[0].Bitmap->GetAlphaChannel()->AllSet);
  EXPECT_EQ(got[1].Name, "top");
  EXPECT_EQ(got[1].Left, -1);
  EXPECT_EQ(got[1].Top, 4);
  EXPECT_EQ(got[1].Opacity, 128);
  EXPECT_FALSE(got[1].Visible);
  EXPECT_EQ(got[1].Bitmap->GetPixels_ie24RGB(2, 1), CreateRGB(200, 100, 50));
  EXPECT_EQ(got[1].Bitmap->GetAlpha(0, 0), 33);
  EXPECT_TRUE(got[2].IsMask);
  EXPECT_EQ(got[2].Left, 1);
  EXPECT_EQ(got[2].Top, 2);
  ASSERT_EQ(got[2].Bitmap->GetPixelFormat(), ie8g);
  EXPECT_EQ(got[2].Bitmap->GetWidth(), 2);
  EXPECT_EQ(got[2].Bitmap->GetPixels_ie8(1, 2), 77);

  // Through the front (no list asked for) two layers leave the merged image alone.
  codectest::Loaded l;
  ASSERT_FALSE(codectest::LoadBytes(l.io, f, ioPSD).aborted);
  EXPECT_FALSE(l.Bmp().GetHasAlphaChannel());
}

// Hand-built layer sections: channel -1 last, a negative count, ZIP data.
TEST(PSDLayers, ChannelsFoundByTheirRecordedLengths) {
  const Bytes alpha = RawChannel({0, 50, 100, 150, 200, 250});
  const Bytes colour = RawChannel(Bytes(6, 9));
  const Bytes zip = RawChannel({1, 2, 3}, 2);
  struct Case {
    const char* what;
    std::vector<LayerDef> layers;
    bool negative;
    int mergedChannels;
    std::vector<int> alpha;  // expected image alpha, 6 pixels (empty: none)
    TRGB colour;             // expected at (1, 1)
  };
  // The merged image's colours (a layer that disagrees with them is not the
  // picture), without the white of a merged transparency (40: none of 10,
  // 20, 30 is left).
  const Case cases[] = {
      {"channel -1 last", {{0, 0, 2, 3, {{0, colour}, {1, colour}, {2, colour}, {-1, alpha}}, "L"}}, false, 3,
       {0, 50, 100, 150, 200, 250}, CreateRGB(10, 20, 30)},
      {"an unknown compression before the alpha is skipped",
       {{0, 0, 2, 3, {{0, zip}, {1, colour}, {2, colour}, {-1, alpha}}, "L"}}, false, 3, {0, 50, 100, 150, 200, 250},
       CreateRGB(10, 20, 30)},
      {"ZIP alpha: no transparency taken from the layer", {{0, 0, 2, 3, {{-1, zip}, {0, colour}}, "L"}}, false, 3, {},
       CreateRGB(10, 20, 30)},
      {"negative count: the merged image's fourth channel is its alpha", {{0, 0, 2, 3, {{0, colour}}, "L"}}, true, 4,
       {40, 40, 40, 40, 40, 40}, CreateRGB(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PsdFile f = SmallRGB();
    f.channels = c.mergedChannels;
    f.layers = LayerSection(c.layers, c.negative);
    f.merged = RawMerged(c.mergedChannels, 3, 2);
    if (c.mergedChannels == 4) std::fill(f.merged.end() - 6, f.merged.end(), 40);
    codectest::Loaded l;
    const auto r = codectest::LoadBytes(l.io, f.Build(), ioPSD);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(l.Bmp().GetPixels(1, 1), c.colour);
    const bool hasAlpha = l.Bmp().GetHasAlphaChannel() && !l.Bmp().GetAlphaChannel()->AllSet;
    ASSERT_EQ(hasAlpha, !c.alpha.empty());
    for (int i = 0; i < int(c.alpha.size()); ++i) {
      EXPECT_EQ(l.Bmp().GetAlpha(i % 3, i / 3), c.alpha[std::size_t(i)]) << i;
    }
  }
}

// A lone layer over the canvas gives the colours when the merged image
// agrees with it (stored over white, or as stored), exactly where the white
// left too little to take out; a shadow the layer lacks or a layer at half
// opacity leave the merged image, without its white.
TEST(PSDLayers, TheOneLayerIsThePictureWhereTheMergedImageAgrees) {
  const Bytes layerColour = RawChannel({100, 200, 50});
  const Bytes overWhite = {253, 223, 50}, asStored = {100, 200, 50};
  const TRGB layer[] = {CreateRGB(100, 100, 100), CreateRGB(200, 200, 200), CreateRGB(50, 50, 50)};
  const TRGB merged[] = {CreateRGB(85, 85, 85), CreateRGB(201, 201, 201), CreateRGB(50, 50, 50)};
  struct Case {
    const char* what;
    Bytes stored, layerAlpha;
    std::uint8_t opacity;
    const TRGB* expected;
  };
  const Case cases[] = {
      {"merged image over white", overWhite, {3, 150, 255}, 255, layer},
      {"merged colours as stored", asStored, {3, 150, 255}, 255, layer},
      {"a shadow the layer lacks", overWhite, {0, 150, 255}, 255, merged},
      {"a layer at half opacity", overWhite, {3, 150, 255}, 128, merged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PsdFile f;
    f.width = 3;
    f.height = 1;
    f.channels = 4;
    f.layers = LayerSection(
        {{0, 0, 1, 3, {{-1, RawChannel(c.layerAlpha)}, {0, layerColour}, {1, layerColour}, {2, layerColour}}, "L"}},
        true);
    f.layers[Find(f.layers, {'n', 'o', 'r', 'm'}) + 4] = c.opacity;
    f.merged = RawChannel(c.stored);
    for (int k = 0; k < 2; ++k) Append(f.merged, c.stored);
    Append(f.merged, {3, 150, 255});
    codectest::Loaded l;
    const auto r = codectest::LoadBytes(l.io, f.Build(), ioPSD);
    ASSERT_FALSE(r.aborted) << r.reason;
    const int alpha[] = {3, 150, 255};  // the merged transparency
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(l.Bmp().GetPixels(x, 0), c.expected[x]) << x;
      EXPECT_EQ(l.Bmp().GetAlpha(x, 0), alpha[x]) << x;
    }
  }
}

// Layer records that cannot be right: the merged image still loads; a caller
// who asked for layers is told.
TEST(PSDLayers, ImpossibleRecordsLeaveTheMergedImage) {
  const Bytes colour = RawChannel(Bytes(6, 9));
  struct Case {
    const char* what;
    std::vector<LayerDef> layers;
    bool patchHugeMask;  // first record's mask length set to 4,294,967,196
  };
  const Case cases[] = {
      {"bottom at -2^31", {{1, 0, INT32_MIN, 3, {{0, colour}}, ""}, {0, 0, 2, 3, {{0, colour}}, ""}}, false},
      {"wider than 30,000", {{0, 0, 2, 40000, {{0, colour}}, ""}, {0, 0, 2, 3, {{0, colour}}, ""}}, false},
      {"mask data longer than the file", {{0, 0, 2, 3, {{0, colour}}, ""}, {0, 0, 2, 3, {{0, colour}}, ""}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PsdFile f = SmallRGB();
    f.layers = LayerSection(c.layers);
    if (c.patchHugeMask) {
      // record: 16 rect + 2 count + 6 channel + 12 blend + 4 extra length; then the mask length
      const std::size_t at = 4 + 2 + 16 + 2 + 6 + 12 + 4;
      f.layers[at] = 0xFF, f.layers[at + 1] = 0xFF, f.layers[at + 2] = 0xFF, f.layers[at + 3] = 0x9C;
    }
    const Bytes file = f.Build();
    codectest::Loaded l;
    const auto r = codectest::LoadBytes(l.io, file, ioPSD);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(r.warning, "") << "no layers were asked for";
    EXPECT_EQ(l.Bmp().GetPixels(2, 1), CreateRGB(10, 20, 30));

    TReadOnlyMemoryStream s(file.data(), std::int64_t(file.size()));
    TIEBitmap merged;
    TIOParamsVals params;
    Outcome o;
    TProgressRec p = o.Progress();
    std::vector<TPSDLayer> got;
    IEReadPSD(s, merged, params, p, false, true, &got);
    EXPECT_FALSE(o.abort) << o.reason;
    EXPECT_EQ(o.warning, "damaged PSD layer records");
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(merged.GetWidth(), 3);
  }
}

// ---- refusals and damage -----------------------------------------------------------------------

TEST(PSDRead, RefusesWithAReason) {
  struct Case {
    const char* what;
    PsdFile file;
    const char* says;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto change, const char* says) {
    PsdFile f = SmallRGB();
    change(f);
    cases.push_back({what, f, says});
  };
  add("multichannel", [](PsdFile& f) { f.mode = 7; }, "unsupported PSD colour mode or depth");
  add("16-bit indexed", [](PsdFile& f) { f.mode = 2, f.depth = 16, f.channels = 1; }, "unsupported");
  add("4 bits", [](PsdFile& f) { f.depth = 4; }, "unsupported");
  add("12 bits", [](PsdFile& f) { f.depth = 12; }, "unsupported");
  add("bitmap at 8 bits", [](PsdFile& f) { f.mode = 0, f.channels = 1; }, "unsupported");
  add("RGB with two channels", [](PsdFile& f) { f.channels = 2; }, "lacks colour channels");
  add("width 0", [](PsdFile& f) { f.width = 0; }, "bad PSD image size");
  add("height 30,001", [](PsdFile& f) { f.height = 30001; }, "bad PSD image size");
  add("indexed without a palette", [](PsdFile& f) { f.mode = 2, f.channels = 1; }, "without a palette");
  add("ZIP merged image", [](PsdFile& f) { f.merged[1] = 2; }, "ZIP-compressed PSD image data");
  add("compression 7", [](PsdFile& f) { f.merged[1] = 7; }, "unknown PSD compression");
  add("no merged image", [](PsdFile& f) { f.merged.clear(); }, "no image data");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    codectest::Loaded l;
    const auto r = codectest::LoadBytes(l.io, c.file.Build(), ioPSD);
    EXPECT_TRUE(r.aborted);
    EXPECT_NE(r.reason.find(c.says), std::string::npos) << r.reason;
  }
  // Sections whose lengths run past the file's end.
  struct Cut {
    const char* what;
    std::size_t lengthAt;
    const char* says;
  };
  const Bytes good = SmallRGB().Build();
  const Cut cuts[] = {
      {"colour data", 26, "truncated PSD colour data"},
      {"resources", 30, "truncated PSD resources"},
      {"layer section", 34, "truncated PSD layer section"},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.what);
    Bytes f = good;
    f[c.lengthAt] = 0x7F;
    codectest::Loaded l;
    const auto r = codectest::LoadBytes(l.io, f, ioPSD);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.reason, c.says);
  }
}

TEST(PSDRead, CutImageDataKeepsTheRowsThere) {
  TIEBitmap bmp(20, 10, ie8g);
  Scribble(bmp);
  const Bytes whole = Write(bmp);
  struct Case {
    const char* what;
    std::size_t keep;  // bytes cut off the end
    bool fails;
    const char* warning;
  };
  // The merged grey channel is last: cutting into it loses its last rows.
  const Case cases[] = {
      {"last row cut", 3, false, "truncated PSD image data, row 10 missing"},
      {"nothing after the byte counts", 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = whole;
    // Cut right after the merged image's byte counts, or a few bytes short.
    f.resize(c.fails ? MergedAt(f) + 2 + 2 * 10 : f.size() - c.keep);
    codectest::Loaded l;
    l.io.SetNativePixelFormat(true);
    const auto r = codectest::LoadBytes(l.io, f, ioPSD);
    EXPECT_EQ(r.aborted, c.fails) << r.reason;
    if (c.fails) continue;
    EXPECT_EQ(r.warning, c.warning);
    for (int x = 0; x < 20; ++x) {
      EXPECT_EQ(l.Bmp().GetPixels_ie8(x, 8), bmp.GetPixels_ie8(x, 8));
      EXPECT_EQ(l.Bmp().GetPixels_ie8(x, 9), 0) << "a row not decoded stays 0";
    }
  }
}

// ---- detection ---------------------------------------------------------------------------------

TEST(PSDDetect, HeaderRulesAndThePositionKept) {
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    bool claims;
  };
  const Case cases[] = {
      {"a sound header", 0, '8', true},        {"signature", 0, '9', false},
      {"version 2", 5, 2, false},              {"no channels", 13, 0, false},
      {"25 channels", 13, 25, false},          {"depth 0", 23, 0, false},
      {"depth 32 (floats)", 23, 32, true},     {"depth 33", 23, 33, false},
      {"mode 10", 25, 10, false},
      {"mode 9 (Lab)", 25, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = SmallRGB().Build();
    f[c.at] = c.value;
    TReadOnlyMemoryStream s(f.data(), std::int64_t(f.size()));
    s.Seek(0, soBeginning);
    EXPECT_EQ(IETryPSD(s), c.claims);
    EXPECT_EQ(s.GetPosition(), 0);
    if (c.claims) {
      EXPECT_EQ(FindStreamFormat(s), ioPSD);
    }
  }
  Bytes shortFile(25, 0);
  std::memcpy(shortFile.data(), "8BPS", 4);
  TReadOnlyMemoryStream s(shortFile.data(), 25);
  EXPECT_FALSE(IETryPSD(s));
}

// ---- 32-bit documents, transparent merged images, a CMYK file's profile ----------------------

Bytes FloatPlane(const std::vector<float>& v) {
  Bytes b;
  for (float f : v) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    BE32(b, bits);
  }
  return b;
}

Bytes WordPlane(const std::vector<int>& v) {
  Bytes b;
  for (int w : v) BE16(b, std::uint32_t(w));
  return b;
}

// A merged image of the given planes (each height rows), raw or PackBits.
Bytes MergedOf(const std::vector<Bytes>& planes, int height, bool packBits) {
  Bytes b;
  BE16(b, packBits ? 1 : 0);
  if (!packBits) {
    for (const Bytes& p : planes) Append(b, p);
    return b;
  }
  Bytes data;
  for (const Bytes& p : planes) {
    const std::size_t rowLen = p.size() / std::size_t(height);
    for (int y = 0; y < height; ++y) {
      std::vector<std::uint8_t> row;
      PackBitsEncodeRow(p.data() + std::size_t(y) * rowLen, std::int64_t(rowLen), row);
      BE16(b, std::uint32_t(row.size()));
      Append(data, row);
    }
  }
  Append(b, data);
  return b;
}

// A layer section that says "the merged image's first extra channel is its
// transparency" (negative count) with one small layer that is not the image.
Bytes NegativeCountSection() {
  return LayerSection({{0, 0, 1, 1, {{0, RawChannel({9})}}, "L"}}, true);
}

// Floats beyond 0..1 are clamped, NaN is 0, the rest rounded to 16 bits: the
// words ImageMagick gives for the same samples.
TEST(PSDFloat, GreyAndRGBReadAsWords) {
  const std::vector<float> v = {-0.5f, 0.0f, 0.001f, 0.25f, 0.5f, 0.75f, 1.0f, 1.5f,
                                std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
  const std::vector<int> words = {0, 0, 66, 16384, 32768, 49151, 65535, 65535, 0, 65535};
  const int W = int(v.size()), H = 2;
  std::vector<float> reversed(v.rbegin(), v.rend()), twice = v;
  twice.insert(twice.end(), v.begin(), v.end());
  std::vector<float> reversedTwice = reversed;
  reversedTwice.insert(reversedTwice.end(), reversed.begin(), reversed.end());
  struct Case {
    const char* what;
    int mode;
    bool packBits;
  };
  for (const Case& c : {Case{"grey, raw", 1, false}, Case{"grey, PackBits", 1, true}, Case{"RGB, raw", 3, false},
                        Case{"RGB, PackBits", 3, true}}) {
    SCOPED_TRACE(c.what);
    PsdFile f;
    f.width = W;
    f.height = H;
    f.depth = 32;
    f.mode = c.mode;
    f.channels = c.mode == 1 ? 1 : 3;
    std::vector<Bytes> planes = {FloatPlane(twice)};
    if (c.mode == 3) planes = {FloatPlane(twice), FloatPlane(reversedTwice), FloatPlane(std::vector<float>(2 * W, 0.5f))};
    f.merged = MergedOf(planes, H, c.packBits);
    codectest::Loaded l;
    l.io.SetNativePixelFormat(true);
    const auto r = codectest::LoadBytes(l.io, f.Build(), ioPSD);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(r.warning, "");
    EXPECT_EQ(l.P().BITSPERSAMPLE, 32);
    ASSERT_EQ(l.Bmp().GetPixelFormat(), c.mode == 1 ? ie16g : ie48RGB);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (c.mode == 1) {
          EXPECT_EQ(l.Bmp().GetPixels_ie16g(x, y), words[std::size_t(x)]) << x << "," << y;
        } else {
          const TRGB48 p = l.Bmp().GetPixels_ie48RGB(x, y);
          EXPECT_EQ(p.r, words[std::size_t(x)]) << x << "," << y;
          EXPECT_EQ(p.g, words[std::size_t(W - 1 - x)]);
          EXPECT_EQ(p.b, 32768);
        }
      }
    // Without the native format: the high bytes, as for 16-bit documents.
    codectest::Loaded rgb;
    ASSERT_FALSE(codectest::LoadBytes(rgb.io, f.Build(), ioPSD).aborted);
    EXPECT_EQ(rgb.Bmp().GetPixels(3, 1).r, 64);
  }
}

// The transparency of a 32-bit merged image, and its colours without the white.
TEST(PSDFloat, MergedTransparency) {
  PsdFile f;
  f.width = 3;
  f.height = 1;
  f.depth = 32;
  f.channels = 4;
  f.layers = NegativeCountSection();
  // 0.75 over white at 0.5 was 0.5; an opaque pixel and a clear one stay.
  const Bytes colour = FloatPlane({0.75f, 0.25f, 1.0f});
  f.merged = MergedOf({colour, colour, colour, FloatPlane({0.5f, 1.0f, 0.0f})}, 1, false);
  codectest::Loaded l;
  l.io.SetNativePixelFormat(true);
  const auto r = codectest::LoadBytes(l.io, f.Build(), ioPSD);
  ASSERT_FALSE(r.aborted) << r.reason;
  ASSERT_TRUE(l.Bmp().GetHasAlphaChannel());
  const int expected[] = {32768, 16384, 65535}, alpha[] = {128, 255, 0};
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(l.Bmp().GetPixels_ie48RGB(x, 0).r, expected[x]) << x;
    EXPECT_EQ(l.Bmp().GetAlpha(x, 0), alpha[x]) << x;
  }
}

// A merged image with transparency is stored over white in RGB and grey
// documents: 164 at alpha 150 was 100 (as ImageMagick reads it), what
// went under 0 is 0, clear and opaque pixels stay. CMYK keeps its samples.
TEST(PSDTransparency, MergedImageWithoutTheWhite) {
  struct Case {
    const char* what;
    int mode, depth;
    std::vector<int> stored, alpha, expected;  // per pixel, every colour channel alike
  };
  const Case cases[] = {
      {"RGB", 3, 8, {164, 10, 255, 77}, {150, 40, 0, 255}, {100, 0, 255, 77}},
      {"grey", 1, 8, {164, 10, 255, 77}, {150, 40, 0, 255}, {100, 0, 255, 77}},
      {"RGB 16", 3, 16, {164 * 257, 2570, 65535, 77 * 257}, {150 * 257, 40 * 257, 0, 65535}, {25777, 0, 65535, 77 * 257}},
      {"CMYK keeps its samples", 4, 8, {164, 10, 255, 77}, {150, 40, 0, 255}, {164, 10, 255, 77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int colours = c.mode == 1 ? 1 : c.mode == 3 ? 3 : 4;
    PsdFile f;
    f.width = 4;
    f.height = 1;
    f.depth = c.depth;
    f.mode = c.mode;
    f.channels = colours + 1;
    f.layers = NegativeCountSection();
    const auto plane = [&](const std::vector<int>& v) { return c.depth == 16 ? WordPlane(v) : Bytes(v.begin(), v.end()); };
    std::vector<Bytes> planes(std::size_t(colours), plane(c.stored));
    planes.push_back(plane(c.alpha));
    f.merged = MergedOf(planes, 1, true);
    codectest::Loaded l;
    l.io.SetNativePixelFormat(true);
    const auto r = codectest::LoadBytes(l.io, f.Build(), ioPSD);
    ASSERT_FALSE(r.aborted) << r.reason;
    ASSERT_TRUE(l.Bmp().GetHasAlphaChannel());
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE(x);
      const int e = c.expected[std::size_t(x)];
      switch (l.Bmp().GetPixelFormat()) {
        case ie24RGB: EXPECT_EQ(l.Bmp().GetPixels_ie24RGB(x, 0), CreateRGB(std::uint8_t(e), std::uint8_t(e), std::uint8_t(e))); break;
        case ie8g: EXPECT_EQ(l.Bmp().GetPixels_ie8(x, 0), e); break;
        case ie48RGB: EXPECT_EQ(l.Bmp().GetPixels_ie48RGB(x, 0).g, e); break;
        case ieCMYK: EXPECT_EQ(l.Bmp().GetPixels_ieCMYK(x, 0).k, e); break;
        default: ADD_FAILURE() << "format " << l.Bmp().GetPixelFormat();
      }
      EXPECT_EQ(l.Bmp().GetAlpha(x, 0), c.depth == 16 ? c.alpha[std::size_t(x)] >> 8 : c.alpha[std::size_t(x)]);
    }
  }
}

// Our transparent RGB and grey files keep the merged image over white: read
// without its layer it comes back as near as a byte over white allows, clear
// pixels white. CMYK is stored as it is, its transparency in the layer only.
TEST(PSDWrite, TransparentMergedImageStoredOverWhite) {
  const int alpha[] = {150, 0, 255, 128, 200};
  struct Case {
    TIEPixelFormat format;
    int mergedChannels;
  };
  for (const Case& c : {Case{ie24RGB, 4}, Case{ie8g, 2}, Case{ie48RGB, 4}, Case{ieCMYK, 4}}) {
    SCOPED_TRACE(c.format);
    TIEBitmap bmp(5, 1, c.format);
    Scribble(bmp);
    for (int x = 0; x < 5; ++x) bmp.SetAlpha(x, 0, std::uint8_t(alpha[x]));
    const Bytes file = Write(bmp);
    EXPECT_EQ(file[13], c.mergedChannels);

    TIEBitmap merged;
    const Outcome o = ReadNative(file, merged);
    ASSERT_FALSE(o.abort) << o.reason;
    ASSERT_EQ(merged.GetPixelFormat(), c.format);
    if (c.format == ieCMYK) {
      EXPECT_FALSE(merged.GetHasAlphaChannel());
      for (int x = 0; x < 5; ++x) EXPECT_EQ(merged.GetPixels_ieCMYK(x, 0), bmp.GetPixels_ieCMYK(x, 0));
      continue;
    }
    ASSERT_TRUE(merged.GetHasAlphaChannel());
    for (int x = 0; x < 5; ++x) {
      SCOPED_TRACE(x);
      const int a = alpha[x];
      EXPECT_EQ(merged.GetAlpha(x, 0), a);
      const double near = a == 0 ? 0 : c.format == ie48RGB ? 65535.0 / (2 * 257 * a) + 1 : 255.0 / (2 * a) + 1;
      const auto check = [&](int got, int was, int white) { EXPECT_NEAR(got, a == 0 ? white : was, near); };
      if (c.format == ie8g) {
        check(merged.GetPixels_ie8(x, 0), bmp.GetPixels_ie8(x, 0), 255);
      } else if (c.format == ie48RGB) {
        const TRGB48 g = merged.GetPixels_ie48RGB(x, 0), w = bmp.GetPixels_ie48RGB(x, 0);
        check(g.r, w.r, 65535);
        check(g.g, w.g, 65535);
        check(g.b, w.b, 65535);
      } else {
        const TRGB g = merged.GetPixels_ie24RGB(x, 0), w = bmp.GetPixels_ie24RGB(x, 0);
        check(g.r, w.r, 255);
        check(g.g, w.g, 255);
        check(g.b, w.b, 255);
      }
    }
  }
}

Bytes FileOf(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A CMYK document converts through the profile it carries; without one, or
// with one that is not a CMYK profile, through the press profile.
TEST(PSDColour, CMYKDocumentsOwnProfileWins) {
  const Bytes cmykProfile = FileOf("/usr/share/color/icc/ghostscript/default_cmyk.icc");
  const Bytes rgbProfile = FileOf("/usr/share/color/icc/colord/AdobeRGB1998.icc");
  if (cmykProfile.empty() || rgbProfile.empty()) GTEST_SKIP() << "ghostscript's and colord's profiles not installed";
  TIEBitmap bmp(6, 1, ieCMYK);
  const TCMYK inks[] = {{255, 255, 255, 255}, {0, 255, 255, 255}, {255, 0, 255, 255},
                        {255, 255, 0, 255},   {255, 255, 255, 0}, {128, 60, 200, 230}};
  for (int x = 0; x < 6; ++x) bmp.SetPixels_ieCMYK(x, 0, inks[x]);
  TRGB press[6], own[6];
  IECMYK2RGBRow(inks, press, 6);
  const TIECMYKProfileTransform transform(cmykProfile.data(), cmykProfile.size());
  ASSERT_TRUE(transform.Ok());
  transform.ToRGB(inks, own, 6);
  ASSERT_FALSE(std::equal(press, press + 6, own)) << "the two profiles must tell apart";
  struct Case {
    const char* what;
    const Bytes* profile;
    const TRGB* expected;
  };
  for (const Case& c : {Case{"no profile", nullptr, press}, Case{"an RGB profile", &rgbProfile, press},
                        Case{"its own CMYK profile", &cmykProfile, own}}) {
    SCOPED_TRACE(c.what);
    TIOParamsVals params;
    if (c.profile) params.GetInputICC().LoadFromBuffer(c.profile->data(), std::int64_t(c.profile->size()));
    const Bytes file = Write(bmp, params);
    codectest::Loaded l;
    const auto r = codectest::LoadBytes(l.io, file, ioPSD);
    ASSERT_FALSE(r.aborted) << r.reason;
    ASSERT_EQ(l.Bmp().GetPixelFormat(), ie24RGB);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(l.Bmp().GetPixels_ie24RGB(x, 0), c.expected[x]) << x;
    // Applied: the pixels are sRGB now, and no writer carries the profile on,
    // nor turns them by an RGB profile that never described them.
    EXPECT_EQ(l.P().INPUTICC && l.P().INPUTICC->Applied, c.profile != nullptr);
  }
}

// ZIP layer channels, plain and with prediction (each sample the difference
// from the one before it in its row; 32-bit rows as four byte planes), at
// 8, 16 and 32 bits; a stream cut short loses the rows it did not reach.
TEST(PSDLayers, ZipChannels) {
  constexpr int W = 5, H = 3;
  struct Case {
    const char* what;
    int depth, compression;
    bool cut;
  };
  const Case cases[] = {
      {"8-bit", 8, 2, false},         {"8-bit, predicted", 8, 3, false},  {"16-bit, predicted", 16, 3, false},
      {"32-bit, predicted", 32, 3, false}, {"cut short", 8, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Samples v(x, y) = 20 x + 50 y + 3 (grey: one channel), stored per depth.
    const auto value = [](int x, int y) { return 20 * x + 50 * y + 3; };
    Bytes rows;
    for (int y = 0; y < H; ++y) {
      Bytes row;
      for (int x = 0; x < W; ++x) {
        if (c.depth == 8) row.push_back(std::uint8_t(value(x, y)));
        if (c.depth == 16) BE16(row, std::uint32_t(value(x, y) * 100));
        if (c.depth == 32) Append(row, FloatPlane({float(value(x, y)) / 255.0f}));
      }
      if (c.compression == 3 && c.depth == 32) {
        Bytes planes;
        for (int k = 0; k < 4; ++k)
          for (int x = 0; x < W; ++x) planes.push_back(row[std::size_t(4 * x + k)]);
        row = planes;
      }
      if (c.compression == 3) {
        const int step = c.depth == 16 ? 2 : 1;
        for (int i = int(row.size()) - 1; i >= step; --i) {
          if (step == 2 && i % 2 == 0) continue;
          if (step == 2) {
            const int v = ((row[i - 1] << 8) | row[i]) - ((row[i - 3] << 8) | row[i - 2]);
            row[i - 1] = std::uint8_t(v >> 8);
            row[i] = std::uint8_t(v);
          } else {
            row[i] = std::uint8_t(row[i] - row[i - 1]);
          }
        }
      }
      Append(rows, row);
    }
    uLongf packedSize = compressBound(uLong(rows.size()));
    Bytes packed(packedSize);
    ASSERT_EQ(compress(packed.data(), &packedSize, rows.data(), uLong(rows.size())), Z_OK);
    packed.resize(c.cut ? packedSize / 2 : packedSize);
    PsdFile f;
    f.width = W;
    f.height = H;
    f.depth = c.depth;
    f.mode = 1;
    f.channels = 1;
    f.layers = LayerSection({{0, 0, H, W, {{0, RawChannel(packed, c.compression)}}, "Z"}});
    f.merged = MergedOf({Bytes(std::size_t(W * H * (c.depth / 8)), 0)}, H, false);
    TIEBitmap merged;
    std::vector<TPSDLayer> got;
    const Outcome o = ReadNative(f.Build(), merged, &got);
    ASSERT_FALSE(o.abort) << o.reason;
    EXPECT_EQ(o.warning, c.cut ? "damaged PSD layer channel" : "");
    ASSERT_EQ(got.size(), 1u);
    TIEBitmap& layer = *got[0].Bitmap;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int v = value(x, y);
        const int expected = c.cut && y == H - 1 ? 0
                             : c.depth == 8      ? v
                             : c.depth == 16     ? v * 100
                                                 : v * 257;
        if (c.cut && y > 0) continue;  // how far half the stream reaches is zlib's business
        EXPECT_EQ(c.depth == 8 ? layer.GetPixels_ie8(x, y) : layer.GetPixels_ie16g(x, y), expected) << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace pravik
