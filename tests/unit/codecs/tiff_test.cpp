// The TIFF reader: layouts libtiff writes (tiffcp of small images made here)
// load to the source pixels, and files built byte by byte show each rule for
// damaged or hostile data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_ccitt.h"
#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/imageio.h"
#include "imageio/base/params.h"
#include "imageio/registry.h"
#include "imageio/base/stream.h"
#include "tiff_test_util.h"

namespace pravik {
namespace {

using tifftest::Bytes;
using tifftest::Tag;

struct Rgba {
  int r, g, b, a;
};

// A source image: its uncompressed TIFF and the colour each pixel must load as.
struct Source {
  std::string name;
  int width, height;
  Bytes file;
  std::function<Rgba(int, int)> expect;
};

Bytes Le16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }

std::vector<Tag> Base(int w, int h, std::vector<std::uint32_t> bits, int photometric, int samples) {
  return {{256, 4, {std::uint32_t(w)}}, {257, 4, {std::uint32_t(h)}}, {258, 3, bits}, {259, 3, {1}},
          {262, 3, {std::uint32_t(photometric)}}, {277, 3, {std::uint32_t(samples)}}, {278, 4, {std::uint32_t(h)}}};
}

std::vector<Source> Sources() {
  std::vector<Source> v;
  const int w = 37, h = 23;
  {  // 8-bit RGB
    Bytes d;
    auto px = [](int x, int y) { return Rgba{(x * 7) & 255, (y * 11) & 255, (x * y) & 255, 255}; };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgba c = px(x, y);
        d.insert(d.end(), {std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b)});
      }
    v.push_back({"rgb8", w, h, tifftest::MakeTIFF(Base(w, h, {8, 8, 8}, 2, 3), d), px});
  }
  {  // 8-bit RGBA (alpha unassociated)
    Bytes d;
    auto px = [](int x, int y) { return Rgba{(x * 5) & 255, 255 - y, (x + y) & 255, (x * 9 + y) & 255}; };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgba c = px(x, y);
        d.insert(d.end(), {std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b), std::uint8_t(c.a)});
      }
    auto tags = Base(w, h, {8, 8, 8, 8}, 2, 4);
    tags.push_back({338, 3, {2}});
    v.push_back({"rgba8", w, h, tifftest::MakeTIFF(tags, d), px});
  }
  {  // 16-bit RGBA: predictor and 16-bit samples with four per pixel
    Bytes d;
    auto val = [](int x, int y, int k) { return std::uint16_t((x * 1777 + y * 313 + k * 9001) & 0xFFFF); };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 4; ++k) {
          const Bytes b = Le16(val(x, y, k));
          d.insert(d.end(), b.begin(), b.end());
        }
    auto tags = Base(w, h, {16, 16, 16, 16}, 2, 4);
    tags.push_back({338, 3, {2}});
    v.push_back({"rgba16", w, h, tifftest::MakeTIFF(tags, d), [val](int x, int y) {
                   return Rgba{val(x, y, 0) >> 8, val(x, y, 1) >> 8, val(x, y, 2) >> 8, val(x, y, 3) >> 8};
                 }});
  }
  {  // 16-bit grey
    Bytes d;
    auto val = [](int x, int y) { return std::uint16_t(x * 1500 + y * 97); };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Bytes b = Le16(val(x, y));
        d.insert(d.end(), b.begin(), b.end());
      }
    v.push_back({"grey16", w, h, tifftest::MakeTIFF(Base(w, h, {16}, 1, 1), d), [val](int x, int y) {
                   const int g = val(x, y) >> 8;
                   return Rgba{g, g, g, 255};
                 }});
  }
  {  // 4-bit palette
    std::vector<std::uint32_t> map(48);
    for (int i = 0; i < 16; ++i) {
      map[i] = std::uint32_t(i * 17) << 8;
      map[16 + i] = std::uint32_t(255 - i * 16) << 8;
      map[32 + i] = std::uint32_t((i * 40) & 255) << 8;
    }
    const int rowLen = (w + 1) / 2;
    Bytes d(std::size_t(rowLen) * h, 0);
    auto idx = [](int x, int y) { return (x + 3 * y) & 15; };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) d[std::size_t(y) * rowLen + x / 2] |= std::uint8_t(idx(x, y) << (x % 2 ? 0 : 4));
    auto tags = Base(w, h, {4}, 3, 1);
    tags.push_back({320, 3, map});
    v.push_back({"palette4", w, h, tifftest::MakeTIFF(tags, d), [map, idx](int x, int y) {
                   const int i = idx(x, y);
                   return Rgba{int(map[i] >> 8), int(map[16 + i] >> 8), int(map[32 + i] >> 8), 255};
                 }});
  }
  {  // 1-bit, white is zero
    const int rowLen = (w + 7) / 8;
    Bytes d(std::size_t(rowLen) * h, 0);
    auto black = [](int x, int y) { return (x / 3 + y / 2) % 3 == 0 || x == y; };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (black(x, y)) d[std::size_t(y) * rowLen + x / 8] |= std::uint8_t(0x80 >> (x % 8));
    v.push_back({"bilevel", w, h, tifftest::MakeTIFF(Base(w, h, {1}, 0, 1), d), [black](int x, int y) {
                   const int g = black(x, y) ? 0 : 255;
                   return Rgba{g, g, g, 255};
                 }});
  }
  return v;
}

// Loads a file held in memory through the front, by content.
struct Load {
  TImageIO io;
  codectest::LoadResult result;
  explicit Load(const Bytes& file, int index = 0) {
    io.IOParams().SetImageIndex(index);
    result = codectest::LoadBytes(io, file);
  }
  TIEBitmap& Bmp() { return io.IEBitmap(); }
};

// Every pixel (and alpha) of the load equals the source's.
void ExpectPixels(Load& l, const Source& s, const std::string& what) {
  ASSERT_FALSE(l.result.aborted) << what << ": " << l.result.reason;
  ASSERT_EQ(l.Bmp().GetWidth(), s.width) << what;
  ASSERT_EQ(l.Bmp().GetHeight(), s.height) << what;
  int bad = 0;
  for (int y = 0; y < s.height && bad < 3; ++y)
    for (int x = 0; x < s.width && bad < 3; ++x) {
      const TRGB c = l.Bmp().GetPixels(x, y);
      const Rgba e = s.expect(x, y);
      const int a = l.Bmp().GetHasAlphaChannel() ? l.Bmp().GetAlpha(x, y) : 255;
      if (c.r != e.r || c.g != e.g || c.b != e.b || a != e.a) {
        ++bad;
        ADD_FAILURE() << what << " at " << x << "," << y << ": got " << int(c.r) << " " << int(c.g) << " " << int(c.b)
                      << " " << a << ", want " << e.r << " " << e.g << " " << e.b << " " << e.a;
      }
    }
}

class TiffLayouts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tifftest::HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
  }
};

TEST_F(TiffLayouts, LibtiffLayoutsLoadToTheSourcePixels) {
  // Which options apply to which sources: CCITT only to the bilevel image.
  const struct {
    const char* options;
    bool bilevelOnly, anyButBilevel;
  } layouts[] = {
      {"-c none", false, false},
      {"-c lzw", false, false},
      {"-c lzw:2", false, true},
      {"-c zip:2", false, true},
      {"-c zip", false, false},
      {"-c packbits", false, false},
      {"-c lzw -r 5", false, false},  // several strips, the last one short
      {"-p separate -r 4", false, false},
      {"-p separate -c lzw:2 -r 4", false, true},
      {"-f lsb2msb", false, false},
      {"-f lsb2msb -c lzw", false, false},
      {"-t -w 16 -l 16", false, false},
      {"-t -w 16 -l 16 -c zip:2", false, true},
      {"-t -w 16 -l 16 -p separate", false, false},
      {"-B -c lzw:2", false, true},  // big-endian ("MM")
      {"-B -c zip:2", false, true},
      {"-8 -c lzw", false, false},  // BigTIFF
      {"-c g3", true, false},
      {"-c g3:2d", true, false},
      {"-c g3:2d:fill", true, false},
      {"-c g4", true, false},
      {"-c g4 -f lsb2msb", true, false},
  };
  for (const Source& s : Sources()) {
    for (const auto& lay : layouts) {
      const bool bilevel = s.name == "bilevel";
      if ((lay.bilevelOnly && !bilevel) || (lay.anyButBilevel && (bilevel || s.name == "palette4"))) continue;
      // tiffcp converts to planar data only at 8 bits (the corpus has 16-bit planar files).
      if (std::string(lay.options).find("-p separate") != std::string::npos && s.name != "rgb8" && s.name != "rgba8")
        continue;
      const Bytes file = tifftest::Tiffcp(s.file, lay.options);
      ASSERT_FALSE(file.empty()) << s.name << " " << lay.options;
      Load l(file);
      ExpectPixels(l, s, s.name + " " + lay.options);
    }
  }
}

TEST_F(TiffLayouts, OneTileAsTheImage) {
  const Source s = Sources()[0];  // 37 x 23: tiles of 16 x 16, three across, two down
  const Bytes file = tifftest::Tiffcp(s.file, "-t -w 16 -l 16 -c lzw");
  ASSERT_FALSE(file.empty());
  TImageIO io;
  io.IOParams().TIFF_GETTILE = 4;  // second row, second column: from (16, 16)
  const auto r = codectest::LoadBytes(io, file);
  ASSERT_FALSE(r.aborted) << r.reason;
  ASSERT_EQ(io.IEBitmap().GetWidth(), 16);
  ASSERT_EQ(io.IEBitmap().GetHeight(), 16);
  for (int y = 0; y < 23 - 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const TRGB c = io.IEBitmap().GetPixels(x, y);
      const Rgba e = s.expect(16 + x, 16 + y);
      ASSERT_EQ(int(c.r), e.r) << x << "," << y;
      ASSERT_EQ(int(c.b), e.b) << x << "," << y;
    }
  TImageIO past;
  past.IOParams().TIFF_GETTILE = 6;
  const auto r2 = codectest::LoadBytes(past, file);
  EXPECT_TRUE(r2.aborted);
}

TEST(TiffFax, BlackIsZeroFaxDataIsNotANegative) {
  // CCITT code does not depend on the photometric: the same all-"white-run"
  // strip is all white as white-is-zero and all black as black-is-zero, for
  // MH, T.4 and T.6 alike.
  bool abort = false;
  for (int compression : {2, 3, 4}) {
    TMemoryStream code;
    {
      TCCITTEncoder e(code, abort, 16,
                      compression == 2 ? TCCITTScheme::MH : compression == 3 ? TCCITTScheme::T4 : TCCITTScheme::T6);
      const std::uint8_t row[2] = {0, 0};
      for (int y = 0; y < 4; ++y) e.EncodeRow(row);
    }
    const Bytes data(code.Bytes().begin(), code.Bytes().end());
    for (int photometric : {0, 1}) {
      auto tags = Base(16, 4, {1}, photometric, 1);
      tags[3].values = {std::uint32_t(compression)};
      Load l(tifftest::MakeTIFF(tags, data));
      ASSERT_FALSE(l.result.aborted) << l.result.reason;
      const int want = photometric == 0 ? 255 : 0;
      EXPECT_EQ(l.Bmp().GetPixels(5, 2).r, want) << "compression " << compression << " photometric " << photometric;
    }
  }
}

// ---- files built byte by byte ---------------------------------------------------------------

// A classic little-endian file of directories placed one after another;
// next[i] is the index of the directory that directory i points to (-1: none).
Bytes Chain(const std::vector<std::vector<Tag>>& dirs, const std::vector<int>& next, const Bytes& strip) {
  // Each directory: built with MakeTIFF, then relocated.
  Bytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::vector<std::size_t> ifdAt, nextField;
  for (const auto& tags : dirs) {
    const Bytes one = tifftest::MakeTIFF(tags, strip);
    const std::size_t base = out.size();
    // Offsets inside `one` count from its start: shift every LONG offset by base - 0.
    Bytes body(one.begin() + 8, one.end());
    const std::size_t n = body[0] | (body[1] << 8);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t* e = body.data() + 2 + 12 * i;
      const int type = e[2] | (e[3] << 8);
      const std::uint32_t count = e[4] | (e[5] << 8) | (e[6] << 16) | (std::uint32_t(e[7]) << 24);
      const int sz = type == 3 ? 2 : type == 4 ? 4 : type == 5 || type == 10 ? 8 : 1;
      const int tag = e[0] | (e[1] << 8);
      if (std::uint64_t(count) * sz > 4 || (tag == 273 && count == 1)) {
        std::uint32_t off = e[8] | (e[9] << 8) | (e[10] << 16) | (std::uint32_t(e[11]) << 24);
        off = off - 8 + std::uint32_t(base);
        for (int k = 0; k < 4; ++k) e[8 + k] = std::uint8_t(off >> (8 * k));
      }
    }
    ifdAt.push_back(base);
    nextField.push_back(base + 2 + 12 * n);
    out.insert(out.end(), body.begin(), body.end());
  }
  for (int k = 0; k < 4; ++k) out[4 + k] = std::uint8_t(ifdAt[0] >> (8 * k));
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const std::uint32_t to = next[i] < 0 ? 0 : std::uint32_t(ifdAt[std::size_t(next[i])]);
    for (int k = 0; k < 4; ++k) out[nextField[i] + k] = std::uint8_t(to >> (8 * k));
  }
  return out;
}

std::vector<Tag> Grey8(int w, int h) { return Base(w, h, {8}, 1, 1); }

TEST(TiffDirectories, LoopsEndTheWalkAndMissingDirectoriesFail) {
  const Bytes pixels(4, 200);
  // Directory 1 points back to directory 0.
  const Bytes looped = Chain({Grey8(2, 2), Grey8(2, 2)}, {1, 0}, pixels);
  TReadOnlyMemoryStream s(looped.data(), std::int64_t(looped.size()));
  EXPECT_EQ(EnumTIFFImStream(s), 2);
  {
    Load l(looped, 1);
    EXPECT_FALSE(l.result.aborted) << l.result.reason;
    EXPECT_EQ(l.io.IOParams().TIFF_IMAGECOUNT, 2);
  }
  {
    // An index past the chain: the load fails with a reason instead of
    // leaving the previous image in the buffer.
    Load l(looped, 0);
    ASSERT_FALSE(l.result.aborted);
    l.io.IOParams().SetImageIndex(2);
    const auto r = codectest::LoadBytes(l.io, looped);
    EXPECT_TRUE(r.aborted);
    EXPECT_NE(r.reason.find("not found"), std::string::npos) << r.reason;
  }
  {
    // First directory offset 0: counting says 0, a load fails.
    Bytes none = looped;
    std::memset(none.data() + 4, 0, 4);
    TReadOnlyMemoryStream n(none.data(), std::int64_t(none.size()));
    EXPECT_EQ(EnumTIFFImStream(n), 0);
    Load l(none);
    EXPECT_TRUE(l.result.aborted);
  }
  {
    // The parameter-only preview keeps the count without failing.
    TImageIO io;
    io.IOParams().SetImageIndex(5);
    TReadOnlyMemoryStream p(looped.data(), std::int64_t(looped.size()));
    io.ParamsFromStream(p);
    EXPECT_EQ(io.IOParams().TIFF_IMAGECOUNT, 2);
  }
}

TEST(TiffDirectories, HeaderVersionsAndImpossibleCounts) {
  const Bytes pixels(4, 10);
  Bytes file = tifftest::MakeTIFF(Grey8(2, 2), pixels);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool loads;
    const char* reason;  // part of the failure's reason
  } cases[] = {
      {"version 44", [](Bytes& f) { f[2] = 44; }, false, "version"},
      {"entry count far past the file", [](Bytes& f) { f[8] = 0xFF; f[9] = 0xFF; }, true, ""},
      {"strip offsets count of 2^30: only the one the grid needs is read",
       [](Bytes& f) {
         // StripOffsets is the 6th entry (sorted): count 2^30, offset in the file.
         std::uint8_t* e = f.data() + 8 + 2 + 12 * 5;
         ASSERT_EQ(e[0] | (e[1] << 8), 273);
         e[4] = 0; e[5] = 0; e[6] = 0; e[7] = 0x40;
       },
       false, "outside"},
      {"strip offset past the end",
       [](Bytes& f) {
         std::uint8_t* e = f.data() + 8 + 2 + 12 * 5;
         e[8] = 0xFF; e[9] = 0xFF; e[10] = 0xFF; e[11] = 0x7F;
       },
       false, "outside"},
      {"RowsPerStrip 2^31+1",
       [](Bytes& f) {
         std::uint8_t* e = f.data() + 8 + 2 + 12 * 7;
         ASSERT_EQ(e[0] | (e[1] << 8), 278);
         e[8] = 1; e[9] = 0; e[10] = 0; e[11] = 0x80;
       },
       true, ""},
  };
  for (const Case& c : cases) {
    Bytes f = file;
    c.damage(f);
    // As TIFF, whatever detection makes of the damaged header.
    TImageIO io;
    const codectest::LoadResult r = codectest::LoadBytes(io, f, ioTIFF);
    struct {
      codectest::LoadResult result;
    } l{r};
    EXPECT_EQ(!l.result.aborted, c.loads) << c.name << ": " << l.result.reason;
    if (!c.loads) EXPECT_NE(l.result.reason.find(c.reason), std::string::npos) << c.name << ": " << l.result.reason;
  }
}

TEST(TiffDecodingRules, SamplesAndPixels) {
  struct Case {
    const char* name;
    std::vector<Tag> tags;
    Bytes data;
    bool loads;
    Rgba first;  // pixel (0, 0)
  };
  std::vector<Case> cases;
  {  // Palette + alpha: alpha is the sample (255 opaque), not 255 - sample.
    auto t = Base(2, 1, {8, 8}, 3, 2);
    std::vector<std::uint32_t> map(768, 0);
    map[5] = 0xFF00;  // red of entry 5
    t.push_back({320, 3, map});
    t.push_back({338, 3, {2}});
    cases.push_back({"palette with alpha", t, {5, 255, 5, 255}, true, {255, 0, 0, 255}});
  }
  {  // 1-bit palette: indexes unpacked and mapped; the second pixel is index 1.
    auto t = Base(2, 1, {1}, 3, 1);
    t.push_back({320, 3, {0x1000, 0xFF00, 0x2000, 0x0000, 0x3000, 0xFF00}});
    cases.push_back({"1-bit palette", t, {0x40}, true, {16, 32, 48, 255}});
  }
  {  // More samples than the decoding table uses: refused before allocating.
    auto t = Base(1, 1, {8}, 2, 146);
    cases.push_back({"146 samples", t, Bytes(146, 0), false, {}});
  }
  {  // Associated alpha with colour above alpha: clamped to 255.
    auto t = Base(1, 1, {8, 8, 8, 8, 8}, 2, 5);
    t.push_back({338, 3, {1, 0}});
    cases.push_back({"associated alpha clamps", t, {200, 50, 0, 100, 7}, true, {255, 127, 0, 100}});
  }
  {  // BitsPerSample with more values than samples: only the first counts.
    auto t = Base(1, 1, {8, 16}, 1, 1);
    cases.push_back({"extra BitsPerSample values", t, {77}, true, {77, 77, 77, 255}});
  }
  {  // 4-bit RGB, 3 pixels: rows of 5 bytes (ceil(3 x 3 x 4 / 8)).
    auto t = Base(3, 2, {4, 4, 4}, 2, 3);
    cases.push_back({"4-bit RGB row length", t, {0xF0, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00}, true,
                     {255, 0, 0, 255}});
  }
  {  // Float samples: refused with a reason, never a black "success".
    auto t = Base(1, 1, {32}, 1, 1);
    t.push_back({339, 3, {3}});
    cases.push_back({"float", t, Bytes(4, 0), false, {}});
  }
  {  // FillOrder 2 on 8-bit uncompressed data: every byte's bits reversed.
    auto t = Base(2, 1, {8}, 1, 1);
    t.push_back({266, 3, {2}});
    cases.push_back({"fill order 2, 8 bits", t, {0x01, 0x80}, true, {128, 128, 128, 255}});
  }
  {  // YCbCr with 2x2 subsampling, uncompressed: blocks of four Y, Cb, Cr.
    auto t = Base(4, 2, {8, 8, 8}, 6, 3);
    t.push_back({530, 3, {2, 2}});
    cases.push_back({"YCbCr 2x2 blocks", t, {100, 100, 100, 100, 128, 128, 50, 50, 50, 50, 128, 128}, true,
                     {100, 100, 100, 255}});
  }
  for (const Case& c : cases) {
    Load l(tifftest::MakeTIFF(c.tags, c.data));
    EXPECT_EQ(!l.result.aborted, c.loads) << c.name << ": " << l.result.reason;
    if (!c.loads || l.result.aborted) continue;
    const TRGB p = l.Bmp().GetPixels(0, 0);
    const int a = l.Bmp().GetHasAlphaChannel() ? l.Bmp().GetAlpha(0, 0) : 255;
    EXPECT_EQ(int(p.r), c.first.r) << c.name;
    EXPECT_EQ(int(p.g), c.first.g) << c.name;
    EXPECT_EQ(int(p.b), c.first.b) << c.name;
    EXPECT_EQ(a, c.first.a) << c.name;
  }
}

// Associated alpha (ExtraSamples 1) comes out straight at every depth and
// layout: value x max / alpha, truncated and clamped; at alpha 0 the stored
// colour stays. Unassociated alpha (2) is left as it is.
TEST(TiffAlpha, AssociatedAlphaIsUnpremultiplied) {
  struct Case {
    const char* name;
    int bits, photometric, samples;
    std::uint32_t extra;
    std::vector<std::uint32_t> stored;  // one pixel's samples
    Rgba want;
  };
  const std::vector<Case> cases = {
      {"RGBA 8: 2,2,2 at 3", 8, 2, 4, 1, {2, 2, 2, 3}, {170, 170, 170, 3}},
      {"RGBA 8: truncated", 8, 2, 4, 1, {50, 100, 200, 200}, {63, 127, 255, 200}},
      {"RGBA 8: above alpha clamps", 8, 2, 4, 1, {200, 50, 0, 100}, {255, 127, 0, 100}},
      {"RGBA 8: alpha 0 keeps zero", 8, 2, 4, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"RGBA 8: alpha 0 keeps the stored colour", 8, 2, 4, 1, {10, 20, 30, 0}, {10, 20, 30, 0}},
      {"RGBA 8: opaque", 8, 2, 4, 1, {9, 8, 7, 255}, {9, 8, 7, 255}},
      {"RGBA 8 unassociated", 8, 2, 4, 2, {2, 2, 2, 3}, {2, 2, 2, 3}},
      {"RGBA 16: 2,2,2 at 3", 16, 2, 4, 1, {514, 514, 514, 771}, {170, 170, 170, 3}},
      // 16-bit precision: 0x0100 at 0x0200 is half, where 8 bits saw 1 at 2.
      {"RGBA 16: below one 8-bit step", 16, 2, 4, 1, {0x0100, 0x0080, 0, 0x0200}, {127, 63, 0, 2}},
      {"grey+alpha 8", 8, 1, 2, 1, {2, 3}, {170, 170, 170, 3}},
      {"grey+alpha 16", 16, 1, 2, 1, {25700, 51400}, {127, 127, 127, 200}},
      {"grey+alpha 4", 4, 1, 2, 1, {2, 3}, {170, 170, 170, 51}},
  };
  for (const Case& c : cases) {
    auto t = Base(1, 1, std::vector<std::uint32_t>(std::size_t(c.samples), std::uint32_t(c.bits)), c.photometric, c.samples);
    t.push_back({338, 3, {c.extra}});
    Bytes data;
    if (c.bits == 16) {
      for (std::uint32_t v : c.stored) data.insert(data.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    } else if (c.bits == 4) {
      data.push_back(std::uint8_t(c.stored[0] << 4 | c.stored[1]));
    } else {
      for (std::uint32_t v : c.stored) data.push_back(std::uint8_t(v));
    }
    Load l(tifftest::MakeTIFF(t, data));
    ASSERT_FALSE(l.result.aborted) << c.name << ": " << l.result.reason;
    ASSERT_TRUE(l.Bmp().GetHasAlphaChannel()) << c.name;
    const TRGB p = l.Bmp().GetPixels(0, 0);
    EXPECT_EQ(int(p.r), c.want.r) << c.name;
    EXPECT_EQ(int(p.g), c.want.g) << c.name;
    EXPECT_EQ(int(p.b), c.want.b) << c.name;
    EXPECT_EQ(int(l.Bmp().GetAlpha(0, 0)), c.want.a) << c.name;
  }
}

// CMYK with an alpha sample keeps it; associated, its inks are divided by it
// before the CMYK conversion (the same colour as the straight inks).
TEST(TiffAlpha, CmykKeepsItsAlpha) {
  const Bytes straight = {20, 40, 60, 80, 51, 0, 0, 0, 255, 255, 9, 9, 9, 9, 0};
  const Bytes premultiplied = {4, 8, 12, 16, 51, 0, 0, 0, 255, 255, 9, 9, 9, 9, 0};
  const Bytes opaque = {20, 40, 60, 80, 0, 0, 0, 255, 9, 9, 9, 9};
  auto file = [](std::uint32_t extra, const Bytes& d) {
    auto t = Base(3, 1, {8, 8, 8, 8, 8}, 5, 5);
    t.push_back({338, 3, {extra}});
    return tifftest::MakeTIFF(t, d);
  };
  Load ref(tifftest::MakeTIFF(Base(3, 1, {8, 8, 8, 8}, 5, 4), opaque));
  ASSERT_FALSE(ref.result.aborted) << ref.result.reason;
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {{"unassociated", file(2, straight)}, {"associated", file(1, premultiplied)}};
  for (const Case& c : cases) {
    Load l(c.file);
    ASSERT_FALSE(l.result.aborted) << c.name << ": " << l.result.reason;
    ASSERT_TRUE(l.Bmp().GetHasAlphaChannel()) << c.name;
    for (int x = 0; x < 2; ++x) {
      const TRGB a = l.Bmp().GetPixels(x, 0), b = ref.Bmp().GetPixels(x, 0);
      EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << c.name << " pixel " << x;
    }
    EXPECT_EQ(int(l.Bmp().GetAlpha(0, 0)), 51) << c.name;
    EXPECT_EQ(int(l.Bmp().GetAlpha(1, 0)), 255) << c.name;
    EXPECT_EQ(int(l.Bmp().GetAlpha(2, 0)), 0) << c.name;
  }
  // An extra sample not marked as alpha may be a spot ink: no alpha.
  Load spot(file(0, straight));
  ASSERT_FALSE(spot.result.aborted) << spot.result.reason;
  EXPECT_FALSE(spot.Bmp().GetHasAlphaChannel() && !spot.Bmp().GetAlphaChannel()->AllSet);
}

// A CMYK file's colours go through the profile it carries (tag 34675) when
// that is a CMYK one lcms2 takes, else through the press profile; read into
// RGB the profile is spent, read natively it still describes the pixels.
// Uncompressed and JPEG-compressed strips alike.
TEST(TiffColour, CMYKFileConvertsThroughItsOwnProfile) {
  const auto cases = codectest::CMYKProfileCases();
  if (cases.empty()) GTEST_SKIP() << "ghostscript's and colord's profiles not installed";
  const int w = 24, h = 6;
  Bytes inks;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 4; ++k) inks.push_back(std::uint8_t((x * 11 + y * 40 + k * 67) * (k == 3 ? 1 : 3) % 256));
  struct Read {
    TImageIO io;
    Read(const Bytes& file, bool native) {
      io.IOParams().ISNATIVEPIXELFORMAT = native;
      const auto r = codectest::LoadBytes(io, file);
      EXPECT_FALSE(r.aborted) << r.reason;
    }
    bool Applied() { return io.IOParams().INPUTICC && io.IOParams().INPUTICC->Applied; }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto tags = Base(w, h, {8, 8, 8, 8}, 5, 4);
    if (!c.profile.empty()) tags.push_back({34675, 7, std::vector<std::uint32_t>(c.profile.begin(), c.profile.end())});
    const Bytes file = tifftest::MakeTIFF(tags, inks);
    Read native(file, true), rgb(file, false);
    codectest::ExpectThroughProfile(rgb.io.IEBitmap(), native.io.IEBitmap(), c);
    EXPECT_EQ(rgb.Applied(), !c.profile.empty());
    EXPECT_FALSE(native.Applied());

    // A picture in a JPEG strip, its inks made through the press profile as
    // the writer makes them: its colours near those inks' through the file's
    // profile, and nearer them than through the other one (the press profile
    // for a file with its own, else the CMYK one).
    TIEBitmap& picture = rgb.io.IEBitmap();
    TImageIO out;
    out.IEBitmap().Assign(picture);
    out.IOParams().TIFF_COMPRESSION = ioTIFF_JPEG;
    out.IOParams().TIFF_PHOTOMETINTEPRET = ioTIFF_CMYK;
    out.IOParams().TIFF_JPEGCOLORSPACE = ioJPEG_CMYK;
    out.IOParams().TIFF_JPEGQUALITY = 100;
    if (!c.profile.empty()) out.IOParams().GetInputICC().LoadFromBuffer(c.profile.data(), std::int64_t(c.profile.size()));
    Read jpeg(codectest::SaveBytes(out, ioTIFF), false);
    if (c.own) EXPECT_TRUE(jpeg.Applied());
    const Bytes none, &otherProfile = c.own ? none : cases.back().profile;
    const TIECMYKProfileTransform carried(c.own ? c.profile.data() : nullptr, c.own ? c.profile.size() : 0),
        through(otherProfile.data(), otherProfile.size());
    double near = 0, far = 0;
    std::vector<TCMYK> row(w);
    std::vector<TRGB> want(w), other(w);
    for (int y = 0; y < h; ++y) {
      IERGB2CMYKRow(reinterpret_cast<const TRGB*>(picture.GetScanLine(y)), row.data(), w);
      carried.ToRGB(row.data(), want.data(), w);
      through.ToRGB(row.data(), other.data(), w);
      for (int x = 0; x < w; ++x) {
        const TRGB a = jpeg.io.IEBitmap().GetPixels(x, y), b = want[x], o = other[x];
        near += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        far += std::abs(a.r - o.r) + std::abs(a.g - o.g) + std::abs(a.b - o.b);
      }
    }
    EXPECT_LT(near * 3, far) << near / (3 * w * h) << " " << far / (3 * w * h);
  }
}

// Old-style JPEG in tiles and strips, every way files carry its tables:
// each chunk decodes to the pixels of its own JPEG, in its place.
TEST(TiffOldJpeg, TilesAndStripsInEveryLayout) {
  const int w = 40, h = 24;
  auto colour = [](int x, int y) { return TRGB{std::uint8_t(40 + 4 * y), std::uint8_t(30 + 3 * x), std::uint8_t(200 - 2 * x - y)}; };
  struct Grid {
    const char* name;
    int cw, ch;  // cw 0: strips of ch rows
  };
  for (const TIOJPEGCromaSubsampling sampling : {ioJPEG_NONE, ioJPEG_HIGH}) {
    const int sub = sampling == ioJPEG_NONE ? 1 : 2;
    for (const Grid g : {Grid{"tiles", 16, 16}, Grid{"strips", 0, 8}}) {
      const int cw = g.cw > 0 ? g.cw : w, across = (w + cw - 1) / cw, down = (h + g.ch - 1) / g.ch;
      // Each chunk's JPEG (edge tiles whole, the picture continued), and what it decodes to.
      std::vector<Bytes> jpegs;
      TIEBitmap expect;
      expect.Allocate(across * cw, down * g.ch, ie24RGB);
      for (int ty = 0; ty < down; ++ty)
        for (int tx = 0; tx < across; ++tx) {
          TImageIO io;
          io.IEBitmap().Allocate(cw, g.ch, ie24RGB);
          for (int y = 0; y < g.ch; ++y)
            for (int x = 0; x < cw; ++x) io.IEBitmap().SetPixels_ie24RGB(x, y, colour(tx * cw + x, ty * g.ch + y));
          io.IOParams().JPEG_QUALITY = 95;
          io.IOParams().JPEG_CROMASUBSAMPLING = sampling;
          jpegs.push_back(codectest::SaveBytes(io, ioJPEG));
          TImageIO back;
          ASSERT_FALSE(codectest::LoadBytes(back, jpegs.back(), ioJPEG).aborted);
          back.IEBitmap().CopyRectTo(expect, 0, 0, tx * cw, ty * g.ch, cw, g.ch);
        }
      for (const tifftest::OldJpeg how : {tifftest::OldJpeg::HeaderAndData, tifftest::OldJpeg::TablesInTags,
                                          tifftest::OldJpeg::WholeStreams}) {
        const std::string what = std::string(g.name) + " " + std::to_string(sub) + "x" + std::to_string(sub) + " layout " +
                                 std::to_string(int(how));
        Load l(tifftest::MakeOldJpegTIFF(how, w, h, g.cw, g.ch, sub, sub, jpegs));
        ASSERT_FALSE(l.result.aborted) << what << ": " << l.result.reason;
        EXPECT_TRUE(l.result.warning.empty()) << what << ": " << l.result.warning;
        ASSERT_EQ(l.Bmp().GetWidth(), w) << what;
        ASSERT_EQ(l.Bmp().GetHeight(), h) << what;
        // Chroma is repeated over its block here, smoothed by the JPEG reader.
        const int tolerance = sub == 1 ? 0 : 6;
        int worst = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const TRGB a = l.Bmp().GetPixels(x, y), b = expect.GetPixels(x, y);
            worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
          }
        EXPECT_LE(worst, tolerance) << what;
      }
    }
  }
}

TEST(TiffOldJpeg, DamageAndRefusals) {
  TImageIO io;
  io.IEBitmap().Allocate(16, 16, ie24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) io.IEBitmap().SetPixels_ie24RGB(x, y, TRGB{std::uint8_t(x * 9), 90, std::uint8_t(y * 9)});
  io.IOParams().JPEG_CROMASUBSAMPLING = ioJPEG_NONE;
  const Bytes jpeg = codectest::SaveBytes(io, ioJPEG);
  // Four tiles, the third one pointing outside the file: a warning, and
  // the other three in their places.
  Bytes file = tifftest::MakeOldJpegTIFF(tifftest::OldJpeg::TablesInTags, 32, 32, 16, 16, 1, 1, {jpeg, jpeg, jpeg, jpeg});
  const std::uint32_t third = tifftest::ParseTIFF(file).tags.at(324).at(2);
  const Bytes needle = {std::uint8_t(third), std::uint8_t(third >> 8), std::uint8_t(third >> 16), std::uint8_t(third >> 24)};
  const auto at = std::search(file.begin(), file.end(), needle.begin(), needle.end());
  ASSERT_NE(at, file.end());
  std::fill(at, at + 4, std::uint8_t(0x7F));
  Load cut(file);
  ASSERT_FALSE(cut.result.aborted) << cut.result.reason;
  EXPECT_FALSE(cut.result.warning.empty());
  for (const auto& [x, y] : {std::pair{3, 5}, {19, 5}, {19, 21}}) {
    const TRGB c = cut.Bmp().GetPixels(x, y);
    EXPECT_NEAR(c.b, (x % 16) * 9, 4) << x << "," << y;  // TRGB is blue, green, red
    EXPECT_NEAR(c.r, (y % 16) * 9, 4) << x << "," << y;
  }
  // The last tile's coded data cut in half: libjpeg's fill is not passed
  // off as the picture.
  Bytes shortTile = tifftest::MakeOldJpegTIFF(tifftest::OldJpeg::HeaderAndData, 32, 32, 16, 16, 1, 1, {jpeg, jpeg, jpeg, jpeg});
  shortTile.resize(shortTile.size() - tifftest::SplitJpeg(jpeg).data.size() / 2);
  Load half(shortTile);
  ASSERT_FALSE(half.result.aborted) << half.result.reason;
  EXPECT_NE(half.result.warning.find("cut short"), std::string::npos) << half.result.warning;
  // The lossless process is refused with a reason.
  std::vector<Tag> t = Base(8, 8, {8, 8, 8}, 6, 3);
  t[3] = {259, 3, {6}};
  t.push_back({512, 3, {14}});
  Load lossless(tifftest::MakeTIFF(t, Bytes(64, 0)));
  EXPECT_TRUE(lossless.result.aborted);
  EXPECT_NE(lossless.result.reason.find("TIFF"), std::string::npos) << lossless.result.reason;
}

TEST(TiffMetadata, SignedTypesAndResolution) {
  // An EXIF directory with ExposureBiasValue -7/10 (SRATIONAL).
  auto t = Grey8(1, 1);
  t.push_back({282, 5, {300, 1}});
  t.push_back({283, 5, {254, 2}});
  t.push_back({296, 3, {3}});  // centimetres
  Bytes file = tifftest::MakeTIFF(t, {9});
  const std::uint32_t exifAt = std::uint32_t(file.size());
  // One entry: 37380 SRATIONAL count 1 at exifAt + 18.
  auto put16 = [&](std::uint32_t v) { file.push_back(std::uint8_t(v)); file.push_back(std::uint8_t(v >> 8)); };
  auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
  put16(1);
  put16(37380); put16(10); put32(1); put32(exifAt + 18);
  put32(0);
  put32(std::uint32_t(-7)); put32(10);
  // Point tag 34665 at it: append to the main directory by rebuilding.
  t.push_back({34665, 4, {exifAt}});
  Bytes withExif = tifftest::MakeTIFF(t, {9});
  // The rebuilt main directory is one entry longer: move the EXIF block after it.
  const std::uint32_t newAt = std::uint32_t(withExif.size());
  for (std::size_t i = 8; i + 12 < withExif.size(); ++i) {
    // find the 34665 entry and point it at newAt
    if (withExif[i] == 0x69 && withExif[i + 1] == 0x87 && withExif[i + 2] == 4) {
      for (int k = 0; k < 4; ++k) withExif[i + 8 + k] = std::uint8_t(newAt >> (8 * k));
      break;
    }
  }
  Bytes block(file.begin() + exifAt, file.end());
  const std::uint32_t valueAt = newAt + 18;
  for (int k = 0; k < 4; ++k) block[2 + 8 + k] = std::uint8_t(valueAt >> (8 * k));
  withExif.insert(withExif.end(), block.begin(), block.end());
  Load l(withExif);
  ASSERT_FALSE(l.result.aborted) << l.result.reason;
  EXPECT_TRUE(l.io.IOParams().EXIF_HASEXIF);
  EXPECT_NEAR(l.io.IOParams().EXIF_EXPOSUREBIASVALUE, -0.7, 1e-9);
  EXPECT_EQ(l.io.IOParams().DPIX(), 762);  // 300 per cm
  EXPECT_EQ(l.io.IOParams().DPIY(), 323);  // 127 per cm = 322.58
}

TEST(TiffMetadata, ResolutionUnitOnlyWhenAnIntHoldsIt) {
  // The unit's type is the file's choice: 0/0 is NaN, and a LONG fraction may
  // exceed an int. Either is left out; the picture still loads.
  struct Case {
    const char* name;
    tifftest::Tag unit;
    int expected;
  };
  const Case cases[] = {
      {"SHORT inches", {296, 3, {2}}, 2},
      {"RATIONAL 0/0", {296, 5, {0, 0}}, 0},
      {"RATIONAL 4294967295/1", {296, 5, {4294967295u, 1}}, 0},
  };
  for (const Case& c : cases) {
    auto t = Grey8(1, 1);
    t.push_back(c.unit);
    Load l(tifftest::MakeTIFF(t, {9}));
    ASSERT_FALSE(l.result.aborted) << c.name << ": " << l.result.reason;
    EXPECT_EQ(l.io.IOParams().EXIF_RESOLUTIONUNIT, c.expected) << c.name;
  }
}

TEST(TiffMetadata, IntegerTagsTakeNoNaN) {
  // Any integer tag may be stored as a fraction: 0/0 is left out, a value
  // past an int is clamped to it.
  const struct {
    const char* name;
    tifftest::Tag tag;
    int expected;
  } cases[] = {
      {"SHORT", {531, 3, {2}}, 2},
      {"RATIONAL 0/0", {531, 5, {0, 0}}, 0},
      {"RATIONAL 4294967295/1", {531, 5, {4294967295u, 1}}, 2147483647},
  };
  for (const auto& c : cases) {
    auto t = Grey8(1, 1);
    t.push_back(c.tag);
    Load l(tifftest::MakeTIFF(t, {9}));
    ASSERT_FALSE(l.result.aborted) << c.name << ": " << l.result.reason;
    EXPECT_EQ(l.io.IOParams().EXIF_YCBCRPOSITIONING, c.expected) << c.name;
  }
}

TEST(TiffDetection, ContentTestsAndNames) {
  const Bytes file = tifftest::MakeTIFF(Grey8(2, 2), Bytes(4, 1));
  TReadOnlyMemoryStream s(file.data(), std::int64_t(file.size()));
  EXPECT_TRUE(IsTIFFStream(s));
  EXPECT_FALSE(IsDNGStream(s));
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(FindStreamFormat(s), ioTIFF);
  // A DNG (DNGVersion as 4 BYTEs) is left to the camera-raw reader.
  auto t = Grey8(2, 2);
  t.push_back({50706, 1, {1, 4, 0, 0}});
  const Bytes dng = tifftest::MakeTIFF(t, Bytes(4, 1));
  TReadOnlyMemoryStream d(dng.data(), std::int64_t(dng.size()));
  EXPECT_TRUE(IsDNGStream(d));
  EXPECT_NE(FindStreamFormat(d), ioTIFF);
  // A TIFF named .nef is a camera-raw file for the front.
  const std::string nef = tifftest::TempPath("x.nef");
  tifftest::WriteFile(nef, file);
  EXPECT_EQ(FindFileFormat(nef, false), ioRAW);
  std::remove(nef.c_str());
}

}  // namespace
}  // namespace pravik
