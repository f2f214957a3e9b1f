// Values a reader puts in the record (resolution, positions, delay, date,
// depths) come from whatever file was read and reach every writer when the
// image is converted. Each writer must take the extremes, succeed, and write
// fields within their range (clamped, never wrapped or overflowed).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "codec_test_util.h"
#include "imageio/base/formats.h"

namespace pravik {
namespace {

using codectest::Bytes;
using codectest::Get16;
using codectest::Get32;

std::uint32_t BE32(const Bytes& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Where `tag` starts in the file (the file's size when it is not there).
std::size_t Find(const Bytes& b, const std::string& tag) {
  const Bytes bytes(tag.begin(), tag.end());
  return static_cast<std::size_t>(std::search(b.begin(), b.end(), bytes.begin(), bytes.end()) - b.begin());
}

int Clamp16(int v) { return std::clamp(v, 0, 65535); }

// A BMP-style pixels-per-metre field: positive for a positive resolution,
// 0 ("not given") for none.
void ExpectPPM(std::int32_t ppm, int dpi) {
  if (dpi > 0) EXPECT_GT(ppm, 0);
  else EXPECT_EQ(ppm, 0);
}

struct WriterCase {
  const char* name;
  int format;
  bool keepsSize;  // icons are written at the icon sizes
  // Checks the written fields for the extreme value v (empty: only the read-back).
  std::function<void(const Bytes&, int v)> check;
};

const WriterCase kWriters[] = {
    {"BMP", ioBMP, true, [](const Bytes& b, int v) {
       ExpectPPM(std::int32_t(Get32(b, 38)), v);
       ExpectPPM(std::int32_t(Get32(b, 42)), v);
     }},
    {"ICO", ioICO, false, [](const Bytes& b, int v) {
       const std::size_t header = Get32(b, 6 + 12);
       ASSERT_LT(header + 32, b.size());
       ExpectPPM(std::int32_t(Get32(b, header + 24)), v);
     }},
    {"PXM", ioPXM, true, nullptr},
    {"WBMP", ioWBMP, true, nullptr},
    {"PCX", ioPCX, true, [](const Bytes& b, int v) {
       EXPECT_EQ(Get16(b, 12), Clamp16(v));
       EXPECT_EQ(Get16(b, 14), Clamp16(v));
     }},
    {"TGA", ioTGA, true, [](const Bytes& b, int v) {
       EXPECT_EQ(Get16(b, 8), Clamp16(v));
       EXPECT_EQ(Get16(b, 10), Clamp16(v));
     }},
    {"GIF", ioGIF, true, [](const Bytes& b, int v) {
       const std::size_t control = Find(b, "\x21\xF9\x04");
       ASSERT_LT(control + 14, b.size());
       EXPECT_EQ(Get16(b, control + 4), Clamp16(v));  // delay
       ASSERT_EQ(b[control + 8], 0x2C);
       EXPECT_EQ(Get16(b, control + 9), Clamp16(v));   // left
       EXPECT_EQ(Get16(b, control + 11), Clamp16(v));  // top
       // The logical screen holds the image where it stands, up to 65535.
       EXPECT_EQ(Get16(b, 6), std::min(65535, Clamp16(v) + 3));
     }},
    {"JPEG", ioJPEG, true, [](const Bytes& b, int v) {
       ASSERT_EQ(Find(b, "JFIF"), 6u);
       const int density = (b[14] << 8) | b[15];
       EXPECT_EQ(density, v > 0 ? std::min(v, 65535) : gDefaultDPIX);
     }},
    {"TIFF", ioTIFF, true, [](const Bytes& b, int v) {
       // The value field of a tag of the first directory and its count.
       const auto entry = [&](int tag, std::uint32_t& value, std::uint32_t& count) {
         const std::uint32_t ifd = Get32(b, 4);
         for (std::uint32_t i = 0; i < Get16(b, ifd); ++i) {
           const std::size_t e = ifd + 2 + 12 * i;
           if (Get16(b, e) != tag) continue;
           count = Get32(b, e + 4);
           value = Get32(b, e + 8);
           return true;
         }
         return false;
       };
       std::uint32_t at = 0, count = 0;
       ASSERT_TRUE(entry(282, at, count));
       EXPECT_GE(Get32(b, at), 1u);
       EXPECT_EQ(Get32(b, at + 4), 1u);
       if (v == INT_MAX) EXPECT_EQ(Get32(b, at), std::uint32_t(INT_MAX));
       ASSERT_EQ(entry(286, at, count), v > 0);
       if (v > 0) EXPECT_EQ(double(Get32(b, at)) / Get32(b, at + 4), double(v));  // position, never wrapped
       ASSERT_EQ(entry(297, at, count), v >= 0);  // page numbers below 0: not given
       if (v < 0) return;
       EXPECT_EQ(at & 0xFFFF, std::uint32_t(Clamp16(v)));
       EXPECT_EQ(at >> 16, std::uint32_t(Clamp16(v)));
     }},
    {"PSD", ioPSD, true, [](const Bytes& b, int v) {
       // Resource 1005: 16.16 fixed pixels per inch, a signed field.
       const std::size_t res = Find(b, std::string("8BIM\x03\xED", 6));
       ASSERT_LT(res + 28, b.size());
       for (std::size_t at : {res + 12, res + 20}) {
         const std::uint32_t fixed = BE32(b, at);
         EXPECT_GE(fixed >> 16, 1u);
         EXPECT_LE(fixed >> 16, 32767u);
         if (v == INT_MAX) {
           EXPECT_EQ(fixed >> 16, 32767u);
         }
       }
     }},
    {"PNG", ioPNG, true, [](const Bytes& b, int v) {
       const std::size_t phys = Find(b, "pHYs");
       ASSERT_LT(phys + 12, b.size());
       const std::uint32_t ppm = BE32(b, phys + 4);
       EXPECT_GE(ppm, 1u);
       EXPECT_LE(ppm, 2147483647u);
       if (v == INT_MAX) EXPECT_EQ(ppm, 2147483647u);
     }},
};

class RecordExtremes : public ::testing::TestWithParam<WriterCase> {};

TEST_P(RecordExtremes, WritersTakeThemAndWriteFieldsInRange) {
  const WriterCase& w = GetParam();
  // 54,546,085 dpi is what a BMP of 2^31 - 1 pixels per metre reads as.
  for (int v : {INT_MAX, 54546085, 65536, -1, INT_MIN, 0}) {
    SCOPED_TRACE(v);
    TImageIO io;
    io.IEBitmap().Allocate(3, 2, ie24RGB);
    io.IEBitmap().Fill(0x336699);
    TIOParamsVals& p = io.IOParams();
    p.SetDpiX(v);
    p.SetDpiY(v);
    p.GIF_XPOS = p.GIF_YPOS = v;
    p.GIF_DELAYTIME = v;
    p.GIF_WINWIDTH = p.GIF_WINHEIGHT = v;
    p.TGA_XPOS = p.TGA_YPOS = v;
    p.TGA_DATE = v;
    p.TGA_ASPECTRATIO = v;
    p.TGA_GAMMA = v;
    p.CUR_XHOTSPOT = p.CUR_YHOTSPOT = v;
    p.TIFF_XPOS = p.TIFF_YPOS = v;
    p.TIFF_PAGENUMBER = p.TIFF_PAGECOUNT = v;
    TMemoryStream out;
    io.SaveToStream(out, w.format);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    const Bytes file = out.Bytes();
    if (w.check) w.check(file, v);

    TImageIO back;
    const codectest::LoadResult r = codectest::LoadBytes(back, file, w.format);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(r.warning, "");
    if (w.keepsSize) {
      EXPECT_EQ(back.IEBitmap().GetWidth(), 3);
      EXPECT_EQ(back.IEBitmap().GetHeight(), 2);
    }
  }
}

// Odd depths from a record reach the choice of layout in every writer.
TEST_P(RecordExtremes, WritersTakeAnyDepthInTheRecord) {
  const WriterCase& w = GetParam();
  for (int v : {INT_MAX, -1, INT_MIN, 0, 3}) {
    SCOPED_TRACE(v);
    TImageIO io;
    io.IEBitmap().Allocate(3, 2, ie24RGB);
    io.IEBitmap().Fill(0x336699);
    io.IOParams().BITSPERSAMPLE = v;
    io.IOParams().SAMPLESPERPIXEL = v;
    TMemoryStream out;
    io.SaveToStream(out, w.format);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    TImageIO back;
    const codectest::LoadResult r = codectest::LoadBytes(back, out.Bytes(), w.format);
    ASSERT_FALSE(r.aborted) << r.reason;
    if (w.keepsSize) EXPECT_EQ(back.IEBitmap().GetWidth(), 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, RecordExtremes, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pravik
