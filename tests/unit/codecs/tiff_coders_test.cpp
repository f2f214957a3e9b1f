// The coders TIFF shares with the PostScript, PDF and PSD codecs: each
// decoder against what libtiff writes, each encoder through libtiff's reader
// (tiffcp -c none), and the damaged-data rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_bits.h"
#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_lzw.h"
#include "codecs/tiff/tiff_packbits.h"
#include "imageio/base/stream.h"
#include "tiff_test_util.h"

namespace pravik {
namespace {

using tifftest::Bytes;
using tifftest::Tag;

// ---- images the fixtures are made of --------------------------------------------------------

struct Image {
  std::string name;
  int width, height, samples, bits;  // bits 1 or 8
  Bytes data;                        // rows of ceil(width * samples * bits / 8) bytes
  int RowLen() const { return (width * samples * bits + 7) / 8; }
};

std::uint32_t Lcg(std::uint32_t& s) { return s = s * 1664525u + 1013904223u; }

Image Grey(const std::string& name, int w, int h, const std::function<int(int, int)>& f) {
  Image im{name, w, h, 1, 8, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) im.data.push_back(static_cast<std::uint8_t>(f(x, y)));
  return im;
}

// 1-bit images, 1 = black: shapes, lines, noise, full rows, runs past 2560.
Image Bilevel(const std::string& name, int w, int h, const std::function<bool(int, int)>& black) {
  Image im{name, w, h, 1, 1, {}};
  const int rowLen = (w + 7) / 8;
  im.data.assign(static_cast<std::size_t>(rowLen) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (black(x, y)) im.data[static_cast<std::size_t>(y) * rowLen + x / 8] |= std::uint8_t(0x80 >> (x % 8));
  return im;
}

std::vector<Image> GreyImages() {
  std::uint32_t seed = 7;
  std::vector<Image> v;
  // Noise: about one code per byte, so the table fills and clears several times.
  v.push_back(Grey("noise", 97, 131, [&](int, int) { return static_cast<int>(Lcg(seed) >> 24); }));
  v.push_back(Grey("gradient", 200, 50, [](int x, int y) { return (x + 2 * y) & 255; }));
  // One value: strings grow long (hundreds of bytes per code).
  v.push_back(Grey("flat", 300, 300, [](int, int) { return 0x5A; }));
  // Few values: the width reaches 12 bits without clearing for a while.
  v.push_back(Grey("fewvalues", 301, 40, [&](int, int) { return static_cast<int>(Lcg(seed) >> 30); }));
  return v;
}

std::vector<Image> BilevelImages() {
  std::uint32_t seed = 11;
  std::vector<Image> v;
  v.push_back(Bilevel("shapes", 203, 61, [](int x, int y) {
    return (x > 20 && x < 90 && y > 5 && y < 30) || (x - y > 100 && x - y < 104) || (y == 40) || ((x / 3 + y) % 17 == 0);
  }));
  v.push_back(Bilevel("noise", 77, 33, [&](int, int) { return (Lcg(seed) >> 31) != 0; }));
  // Runs longer than 2560 (make-up codes repeated) and a row starting black.
  v.push_back(Bilevel("wide", 6000, 5, [](int x, int y) { return y == 1 || (y == 3 && x >= 2700) || (y == 4 && x < 3); }));
  v.push_back(Bilevel("allwhite", 1728, 4, [](int, int) { return false; }));
  v.push_back(Bilevel("allblack", 64, 3, [](int, int) { return true; }));
  return v;
}

Bytes Rows(const Image& im, int from, int count) {
  const auto b = im.data.begin() + static_cast<std::ptrdiff_t>(from) * im.RowLen();
  return Bytes(b, b + static_cast<std::ptrdiff_t>(count) * im.RowLen());
}

std::vector<Tag> BaseTags(const Image& im, int compression, int photometric) {
  return {{256, 4, {std::uint32_t(im.width)}},
          {257, 4, {std::uint32_t(im.height)}},
          {258, 3, {std::uint32_t(im.bits)}},
          {259, 3, {std::uint32_t(compression)}},
          {262, 3, {std::uint32_t(photometric)}},
          {277, 3, {std::uint32_t(im.samples)}},
          {278, 4, {std::uint32_t(im.height)}}};
}

// The image as an uncompressed TIFF (1-bit images white-is-zero, so 1 = black).
Bytes Uncompressed(const Image& im) { return tifftest::MakeTIFF(BaseTags(im, 1, im.bits == 1 ? 0 : 1), im.data); }

// tiffcp's compressed strips of the image, with the rows each one holds.
struct Strips {
  std::vector<Bytes> data;
  int rowsPerStrip = 0;
  tifftest::Parsed parsed;
};

Strips Compress(const Image& im, const std::string& options) {
  Strips s;
  const Bytes out = tifftest::Tiffcp(Uncompressed(im), options);
  if (out.empty()) return s;
  s.parsed = tifftest::ParseTIFF(out);
  s.data = s.parsed.strips;
  s.rowsPerStrip = static_cast<int>(std::min<std::uint32_t>(s.parsed.Get(278, im.height), im.height));
  return s;
}

// libtiff's decode of a TIFF we wrote: the uncompressed strip bytes.
Bytes LibtiffDecode(const Bytes& file) {
  const Bytes out = tifftest::Tiffcp(file, "-c none -f msb2lsb -r 100000");
  if (out.empty()) return {};
  const tifftest::Parsed p = tifftest::ParseTIFF(out);
  Bytes all;
  for (const Bytes& s : p.strips) all.insert(all.end(), s.begin(), s.end());
  return all;
}

class TiffCoders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tifftest::HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
  }
};

// ---- LZW ------------------------------------------------------------------------------------

TEST_F(TiffCoders, LzwDecodesLibtiffStrips) {
  for (const Image& im : GreyImages()) {
    const Strips s = Compress(im, "-c lzw");
    ASSERT_FALSE(s.data.empty()) << im.name;
    ASSERT_EQ(s.parsed.Get(259), 5u);
    for (std::size_t k = 0; k < s.data.size(); ++k) {
      const int first = static_cast<int>(k) * s.rowsPerStrip, rows = std::min(s.rowsPerStrip, im.height - first);
      const Bytes want = Rows(im, first, rows);
      Bytes got(want.size(), 0xEE);
      TTIFFLZWDecoder d(s.data[k].data(), static_cast<std::int64_t>(s.data[k].size()));
      // In pieces of odd sizes: strings cut between calls continue in the next.
      std::int64_t done = 0;
      while (done < std::int64_t(got.size()) && d.Status() == TTIFFLZWDecoder::TStatus::More)
        done += d.Decode(got.data() + done, std::min<std::int64_t>(37, std::int64_t(got.size()) - done));
      EXPECT_EQ(done, std::int64_t(want.size())) << im.name;
      EXPECT_TRUE(got == want) << im.name << " strip " << k;
    }
  }
}

TEST_F(TiffCoders, LzwEncoderOutputReadsBackThroughLibtiff) {
  for (const Image& im : GreyImages()) {
    TMemoryStream stream;
    bool abort = false;
    {
      TTIFFLZWEncoder e(stream, abort);
      // Fed row by row, as the writers do.
      for (int y = 0; y < im.height; ++y) e.Encode(im.data.data() + std::size_t(y) * im.RowLen(), im.RowLen());
    }
    ASSERT_FALSE(abort);
    const Bytes code(stream.Bytes().begin(), stream.Bytes().end());
    EXPECT_EQ(LibtiffDecode(tifftest::MakeTIFF(BaseTags(im, 5, 1), code)), im.data) << im.name;
    // And our decoder agrees.
    Bytes back(im.data.size());
    TTIFFLZWDecoder d(code.data(), std::int64_t(code.size()));
    EXPECT_EQ(d.Decode(back.data(), std::int64_t(back.size())), std::int64_t(back.size()));
    EXPECT_EQ(back, im.data) << im.name;
  }
}

// Hand-made code streams: MSB-first codes of the widths a TIFF LZW decoder
// reads them at (9 bits until 511 entries, then 10, 11, 12).
struct CodeWriter {
  Bytes out;
  std::uint64_t acc = 0;
  int bits = 0;
  void Put(int code, int width) {
    acc = (acc << width) | std::uint64_t(code);
    bits += width;
    while (bits >= 8) out.push_back(std::uint8_t(acc >> (bits -= 8)));
  }
  Bytes Done() {
    if (bits > 0) out.push_back(std::uint8_t(acc << (8 - bits)));
    bits = 0;
    return out;
  }
};

TEST(TiffLzw, FullTableKeepsDecodingAndOnlyUnknownCodesFail) {
  // Clear, then 5000 single-byte codes: the table fills at 4096 entries and
  // the decoder goes on at 12 bits instead of failing.
  CodeWriter w;
  w.Put(256, 9);
  Bytes want;
  int next = 258, width = 9;
  for (int i = 0; i < 5000; ++i) {
    const int c = (i * 7) & 255;
    w.Put(c, width);
    want.push_back(std::uint8_t(c));
    if (i > 0 && next < 4096 && ++next + 1 >= (1 << width) && width < 12) ++width;
  }
  w.Put(257, width);
  const Bytes code = w.Done();
  Bytes got(want.size() + 10, 0xEE);
  TTIFFLZWDecoder d(code.data(), std::int64_t(code.size()));
  EXPECT_EQ(d.Decode(got.data(), std::int64_t(got.size())), std::int64_t(want.size()));
  EXPECT_EQ(d.Status(), TTIFFLZWDecoder::TStatus::End);
  got.resize(want.size());
  EXPECT_EQ(got, want);

  // A code beyond the next free entry is corrupt.
  CodeWriter bad;
  bad.Put(256, 9);
  bad.Put(65, 9);
  bad.Put(300, 9);
  const Bytes badCode = bad.Done();
  TTIFFLZWDecoder b(badCode.data(), std::int64_t(badCode.size()));
  std::uint8_t out[16];
  EXPECT_EQ(b.Decode(out, 16), 1);
  EXPECT_EQ(b.Status(), TTIFFLZWDecoder::TStatus::BadCode);
}

TEST(TiffLzw, ShortDataEndsWithWhatItHolds) {
  // No End of Information: the data ends after three bytes of output.
  CodeWriter w;
  w.Put(256, 9);
  for (int c : {1, 2, 3}) w.Put(c, 9);
  const Bytes code = w.Done();
  Bytes got(10, 0xEE);
  TTIFFLZWDecoder d(code.data(), std::int64_t(code.size()));
  EXPECT_EQ(d.Decode(got.data(), 10), 3);
  EXPECT_EQ(d.Status(), TTIFFLZWDecoder::TStatus::End);
  // The hook hands out a full row, zero beyond the data (never stale bytes).
  void* state = nullptr;
  const std::uint8_t* row = TIFFLZWDecompress(code.data(), std::int64_t(code.size()), 6, state, 1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Bytes(row, row + 6), (Bytes{1, 2, 3, 0, 0, 0}));
  TIFFLZWDecompress(nullptr, 0, 0, state, 1);
  EXPECT_EQ(state, nullptr);
}

TEST(TiffLzw, OldStyleDataIsRecognised) {
  const Bytes oldStyle = {0x00, 0x01, 0x42};  // Clear stored least significant bit first
  EXPECT_TRUE(TIFFLZWIsOldStyle(oldStyle.data(), 3));
  CodeWriter w;
  w.Put(256, 9);
  w.Put(1, 9);
  const Bytes current = w.Done();
  EXPECT_FALSE(TIFFLZWIsOldStyle(current.data(), std::int64_t(current.size())));
}

TEST(TiffLzw, ShortWritesSetTheAbortFlag) {
  tifftest::TShortStream stream(100);
  bool abort = false;
  void* state = nullptr;
  Bytes data(20000);
  std::uint32_t seed = 3;
  for (auto& b : data) b = std::uint8_t(Lcg(seed) >> 24);
  TIFFLZWCompress(data.data(), int(data.size()), stream, state, abort);
  TIFFLZWCompress(nullptr, 0, stream, state, abort);
  EXPECT_TRUE(abort);
  EXPECT_EQ(state, nullptr);
}

// ---- PackBits -------------------------------------------------------------------------------

TEST(TiffPackBits, EncodesRunsAndLiterals) {
  struct Case {
    const char* name;
    Bytes row, code;
  } cases[] = {
      {"200 equal bytes: runs of 128 and 72", Bytes(200, 9), {0x81, 9, 0xB9, 9}},
      {"three equal bytes stay literal", {5, 5, 5}, {2, 5, 5, 5}},
      {"four equal bytes after a literal", {1, 2, 7, 7, 7, 7}, {1, 1, 2, 0xFD, 7}},
      {"one byte", {42}, {0, 42}},
  };
  for (const Case& c : cases) {
    Bytes out;
    PackBitsEncodeRow(c.row.data(), std::int64_t(c.row.size()), out);
    EXPECT_EQ(out, c.code) << c.name;
  }
  // 300 distinct bytes: literal runs of at most 128.
  Bytes row(300), out;
  for (int i = 0; i < 300; ++i) row[i] = std::uint8_t(i);
  PackBitsEncodeRow(row.data(), 300, out);
  EXPECT_EQ(out.size(), 303u);
  EXPECT_LE(std::int64_t(out.size()), PackBitsMaxEncoded(300));
}

TEST(TiffPackBits, DecodesAndDropsWhatOverrunsTheRow) {
  struct Case {
    const char* name;
    Bytes code;
    int rowLen;
    Bytes row;
    std::int64_t consumed;
  } cases[] = {
      {"literal and repeat", {1, 'a', 'b', 0xFE, 'c'}, 5, {'a', 'b', 'c', 'c', 'c'}, 5},
      {"-128 is skipped", {0x80, 0, 'x'}, 1, {'x'}, 3},
      {"repeat beyond the row is cut, its data consumed", {0xFB, 'z', 0, 'q'}, 3, {'z', 'z', 'z'}, 2},
      {"literal cut by the data's end", {4, 'a', 'b'}, 5, {'a', 'b', 0, 0, 0}, 3},
      {"repeat without its byte", {0xFE}, 2, {0, 0}, 1},
  };
  for (const Case& c : cases) {
    Bytes row(static_cast<std::size_t>(c.rowLen), 0);
    std::int64_t pos = 0;
    PackBitsDecodeRow(c.code.data(), std::int64_t(c.code.size()), pos, row.data(), c.rowLen);
    EXPECT_EQ(row, c.row) << c.name;
    EXPECT_EQ(pos, c.consumed) << c.name;
  }
}

TEST_F(TiffCoders, PackBitsAgreesWithLibtiff) {
  for (const Image& im : GreyImages()) {
    const Strips s = Compress(im, "-c packbits");
    ASSERT_FALSE(s.data.empty());
    Bytes got;
    for (std::size_t k = 0; k < s.data.size(); ++k) {
      std::int64_t pos = 0;
      const int rows = std::min(s.rowsPerStrip, im.height - int(k) * s.rowsPerStrip);
      for (int r = 0; r < rows; ++r) {
        Bytes row(static_cast<std::size_t>(im.RowLen()));
        EXPECT_EQ(PackBitsDecodeRow(s.data[k].data(), std::int64_t(s.data[k].size()), pos, row.data(), im.RowLen()),
                  im.RowLen());
        got.insert(got.end(), row.begin(), row.end());
      }
    }
    EXPECT_EQ(got, im.data) << im.name;
    Bytes code;
    for (int y = 0; y < im.height; ++y) PackBitsEncodeRow(im.data.data() + std::size_t(y) * im.RowLen(), im.RowLen(), code);
    EXPECT_EQ(LibtiffDecode(tifftest::MakeTIFF(BaseTags(im, 32773, 1), code)), im.data) << im.name;
  }
}

// ---- CCITT ----------------------------------------------------------------------------------

struct Scheme {
  const char* name;
  const char* tiffcp;  // options that make libtiff write it ("" when it cannot)
  int compression;
  std::uint32_t t4options;
  TCCITTScheme scheme;
};

const Scheme kSchemes[] = {
    {"MH", "", 2, 0, TCCITTScheme::MH},
    {"T.4 1D", "-c g3:1d", 3, 0, TCCITTScheme::T4},
    {"T.4 1D, byte-aligned EOL", "-c g3:1d:fill", 3, 4, TCCITTScheme::T4},
    {"T.4 2D", "-c g3:2d", 3, 1, TCCITTScheme::T4_2D},
    {"T.4 2D, byte-aligned EOL", "-c g3:2d:fill", 3, 5, TCCITTScheme::T4_2D},
    {"T.6", "-c g4", 4, 0, TCCITTScheme::T6},
};

// Decodes a strip of `rows` rows; returns them with 1 = black (as the source).
Bytes DecodeCCITT(const Bytes& strip, int width, int rows, TCCITTScheme scheme, int& complete) {
  TCCITTDecoder d(strip.data(), std::int64_t(strip.size()), width, scheme);
  const int rowLen = (width + 7) / 8;
  Bytes out;
  complete = 0;
  for (int r = 0; r < rows; ++r) {
    Bytes row(static_cast<std::size_t>(rowLen));
    if (d.DecodeRow(row.data()) == TCCITTDecoder::TRow::Complete) ++complete;
    for (auto& b : row) b = std::uint8_t(~b);
    if (width % 8) row.back() &= std::uint8_t(0xFF << (8 - width % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

TEST_F(TiffCoders, CcittDecodesLibtiffStrips) {
  for (const Scheme& sc : kSchemes) {
    if (sc.tiffcp[0] == '\0') continue;
    for (const Image& im : BilevelImages()) {
      const Strips s = Compress(im, std::string(sc.tiffcp) + " -r 100000");
      ASSERT_EQ(s.data.size(), 1u) << sc.name << " " << im.name;
      int complete = 0;
      EXPECT_EQ(DecodeCCITT(s.data[0], im.width, im.height, sc.scheme, complete), im.data) << sc.name << " " << im.name;
      EXPECT_EQ(complete, im.height) << sc.name << " " << im.name;
    }
  }
}

TEST_F(TiffCoders, CcittEncoderOutputReadsBackThroughLibtiff) {
  for (const Scheme& sc : kSchemes) {
    for (int fillOrder : {1, 2}) {
      for (const Image& im : BilevelImages()) {
        TMemoryStream stream;
        bool abort = false;
        {
          TCCITTEncoder e(stream, abort, im.width, sc.scheme, fillOrder);
          for (int y = 0; y < im.height; ++y) e.EncodeRow(im.data.data() + std::size_t(y) * im.RowLen());
        }
        ASSERT_FALSE(abort);
        const Bytes code(stream.Bytes().begin(), stream.Bytes().end());
        std::vector<Tag> tags = BaseTags(im, sc.compression, 0);
        if (sc.compression == 3) tags.push_back({292, 4, {sc.t4options}});
        tags.push_back({266, 3, {std::uint32_t(fillOrder)}});
        EXPECT_EQ(LibtiffDecode(tifftest::MakeTIFF(tags, code)), im.data)
            << sc.name << " fill order " << fillOrder << " " << im.name;
        if (fillOrder == 1) {
          int complete = 0;
          EXPECT_EQ(DecodeCCITT(code, im.width, im.height, sc.scheme, complete), im.data) << sc.name << " " << im.name;
        }
      }
    }
  }
}

TEST(TiffCcitt, CodesOfKnownRows) {
  bool abort = false;
  // An all-white MH row of 1728: make-up 1728 (010011011) and terminating 0
  // (00110101), padded to a byte.
  {
    TMemoryStream s;
    TCCITTEncoder e(s, abort, 1728, TCCITTScheme::MH);
    const Bytes row(216, 0);
    e.EncodeRow(row.data());
    e.Finish();
    EXPECT_EQ(Bytes(s.Bytes().begin(), s.Bytes().end()), (Bytes{0x4D, 0x9A, 0x80}));
  }
  // An all-white T.6 page: V0 per row, then two end-of-line codes, padded.
  {
    TMemoryStream s;
    TCCITTEncoder e(s, abort, 100, TCCITTScheme::T6);
    const Bytes row(13, 0);
    for (int i = 0; i < 4; ++i) e.EncodeRow(row.data());
    e.Finish();
    // 1111 | 000000000001 000000000001 | 0000
    EXPECT_EQ(Bytes(s.Bytes().begin(), s.Bytes().end()), (Bytes{0xF0, 0x01, 0x00, 0x10}));
  }
  EXPECT_FALSE(abort);
}

TEST(TiffCcitt, OneDimensionalRowsWithAndWithoutEndOfLineDecodeAlike) {
  // Width 8: white 3 (1000), black 2 (11), white 3 (1000).
  const Bytes bare = {0x8E, 0x00};               // 1000 11 1000 + padding
  const Bytes withEol = {0x00, 0x18, 0xE0, 0x00};  // EOL 000000000001, then the row
  for (const Bytes* code : {&bare, &withEol}) {
    TCCITTDecoder d(code->data(), std::int64_t(code->size()), 8, TCCITTScheme::T4);
    std::uint8_t row = 0;
    EXPECT_EQ(d.DecodeRow(&row), TCCITTDecoder::TRow::Complete);
    EXPECT_EQ(row, 0xE7);  // 1 = white
  }
}

TEST(TiffCcitt, TwoDimensionalRowWithTagBitOneIsOneDimensional) {
  // EOL + tag 1, then the 1D row of the previous test.
  const Bytes code = {0x00, 0x1C, 0x70, 0x00};
  TCCITTDecoder d(code.data(), std::int64_t(code.size()), 8, TCCITTScheme::T4_2D);
  std::uint8_t row = 0;
  EXPECT_EQ(d.DecodeRow(&row), TCCITTDecoder::TRow::Complete);
  EXPECT_EQ(row, 0xE7);
}

TEST(TiffCcitt, UncompressedModeSetsPixels) {
  // T.6, width 8: extension 0000001111, then "1" (black), "01" (white,
  // black), exit 0000001 with tag 0 (white follows), then horizontal is not
  // needed: V0 ends the row at b1 (the end of an all-white reference).
  // Pixels: B W B, then white to the end.
  CodeWriter w;
  w.Put(0x0F, 10);
  w.Put(0x1, 1);
  w.Put(0x1, 2);
  w.Put(0x1, 7);
  w.Put(0, 1);
  w.Put(0x1, 1);  // V0
  const Bytes code = w.Done();
  TCCITTDecoder d(code.data(), std::int64_t(code.size()), 8, TCCITTScheme::T6);
  std::uint8_t row = 0;
  d.DecodeRow(&row);
  EXPECT_EQ(row, 0x5F);  // 0101 1111: black at 0 and 2
}

TEST(TiffCcitt, EndOfLineTakesPrecedenceOverTheZeroPrefix) {
  // MH row of width 16: white 4 (1011), then 11 zeros and a one (an
  // end-of-line code, not a prefix to skip): the row ends there, and as a
  // black run was due, black to its end. Skipping the zeros would read black
  // 2 and leave the rest white.
  CodeWriter w;
  w.Put(0xB, 4);
  w.Put(0x1, 12);
  w.Put(0x3, 2);  // black 2: would be read if the zeros were skipped
  const Bytes code = w.Done();
  TCCITTDecoder d(code.data(), std::int64_t(code.size()), 16, TCCITTScheme::MH);
  std::uint8_t row[2] = {0, 0};
  EXPECT_EQ(d.DecodeRow(row), TCCITTDecoder::TRow::Partial);
  EXPECT_EQ(row[0], 0xF0);
  EXPECT_EQ(row[1], 0x00);
}

TEST(TiffCcitt, CraftedDataNeverWritesOutsideTheRow) {
  // Random data under every scheme and a few widths: each row stays inside
  // its bytes (guards after it untouched) and decoding ends.
  std::uint32_t seed = 5;
  for (const Scheme& sc : kSchemes) {
    for (int width : {1, 7, 9, 64, 1728}) {
      Bytes data(512);
      for (auto& b : data) b = std::uint8_t(Lcg(seed) >> 24);
      TCCITTDecoder d(data.data(), std::int64_t(data.size()), width, sc.scheme);
      const int rowLen = (width + 7) / 8;
      Bytes row(static_cast<std::size_t>(rowLen) + 8, 0xA5);
      for (int r = 0; r < 200; ++r) d.DecodeRow(row.data());
      for (std::size_t i = std::size_t(rowLen); i < row.size(); ++i) ASSERT_EQ(row[i], 0xA5) << sc.name << " " << width;
    }
  }
  // Vertical codes that point past the row end and before a0 are clipped:
  // VR3 on an all-white reference at width 5 (b1 = 5, a1 = 8 -> 5).
  CodeWriter w;
  w.Put(0x3, 7);  // VR3
  const Bytes code = w.Done();
  TCCITTDecoder d(code.data(), std::int64_t(code.size()), 5, TCCITTScheme::T6);
  std::uint8_t row[2] = {0, 0xA5};
  EXPECT_EQ(d.DecodeRow(row), TCCITTDecoder::TRow::Complete);
  EXPECT_EQ(row[0] & 0xF8, 0xF8);
  EXPECT_EQ(row[1], 0xA5);
}

TEST(TiffCcitt, ShortWritesSetTheAbortFlag) {
  tifftest::TShortStream stream(10);
  bool abort = false;
  const Image im = BilevelImages()[1];
  TCCITTEncoder e(stream, abort, im.width, TCCITTScheme::T6);
  for (int y = 0; y < im.height; ++y) e.EncodeRow(im.data.data() + std::size_t(y) * im.RowLen());
  e.Finish();
  EXPECT_TRUE(abort);
}

}  // namespace
}  // namespace pravik
