// JPEG to JPEG (and JPEG XL) without a generation lost: the source's coded
// data handed to the writer (SOURCE_CODING) goes out as it is, or turned
// upright on its DCT coefficients; anything that does not fit is coded from
// the pixels as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/base/kit.h"
#include "imageio/base/params.h"
#include "imageio/base/stream.h"
#include "imageio/codec_table.h"
#include "imageio/imageio.h"
#include "unit/codecs/codec_test_util.h"

namespace pravik {
namespace {

using codectest::Bytes;
using codectest::LoadBytes;
using codectest::Loaded;
using codectest::SaveBytes;

// A busy colour picture (edges in every direction), so that a block put in
// the wrong place or a sign lost shows.
void Busy(TIEBitmap& b, int w, int h) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixels_ie24RGB(x, y, CreateRGB(static_cast<std::uint8_t>((x * 7 + y * 3) % 256),
                                          static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.3 + y * 0.11)),
                                          static_cast<std::uint8_t>((x * y) % 200 + (x % 9 == 0 ? 55 : 0))));
}

Bytes FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A JPEG of our own writer from the busy picture, with EXIF orientation
// `orientation` (0: no EXIF); tune sets more of the record.
Bytes MakeJpeg(int w, int h, int orientation, const std::function<void(TIOParamsVals&)>& tune = {}) {
  TImageIO io;
  Busy(io.IEBitmap(), w, h);
  TIOParamsVals& p = io.IOParams();
  p.JPEG_QUALITY = 90;
  if (orientation > 0) {
    p.EXIF_HASEXIF = true;
    p.SetEXIF_Orientation(orientation);
  }
  if (tune) tune(p);
  return SaveBytes(io, ioJPEG);
}

// Loads file as the batch does (turned upright unless told not to), hands
// its coding to the writer and saves as `target`. strip clears the record's
// metadata first, as --strip does.
Bytes Carry(const Bytes& file, int target = ioJPEG, bool strip = false, bool upright = true) {
  Loaded l;
  l.P().SetEnableAdjustOrientation(upright);
  const auto loaded = LoadBytes(l.io, file);
  EXPECT_FALSE(loaded.aborted) << loaded.reason;
  auto coding = std::make_shared<TIESourceCoding>();
  coding->FileType = l.P().FILETYPE;
  coding->Bytes = file;
  coding->Orientation = l.P().ORIENTATION_APPLIED;
  coding->Stripped = strip;
  if (strip) {
    l.P().ResetEXIF();
    l.P().XMP_INFO.clear();
    l.P().IPTC_INFO.Clear();
    TIEMarkerList& list = l.P().JPEG_MARKERLIST;
    for (int i = list.GetCount() - 1; i >= 0; --i)
      if (list.GetMarkerType(i) != JPEG_APP0 + 2) list.DeleteMarker(i);
  }
  l.P().SOURCE_CODING = coding;
  l.P().JXL_QUALITY = 100;  // the batch hands a JPEG to JPEG XL at 100 only
  return SaveBytes(l.io, target);
}

// Decodes as stored (not turned).
void DecodeStored(const Bytes& file, Loaded& l) {
  l.P().SetEnableAdjustOrientation(false);
  const auto r = LoadBytes(l.io, file);
  ASSERT_FALSE(r.aborted) << r.reason;
  EXPECT_TRUE(r.warning.empty()) << r.warning;
}

// The largest difference of one sample between two pictures of one size,
// leaving out a border that wide.
int MaxDifference(TIEBitmap& a, TIEBitmap& b, int border = 0) {
  EXPECT_EQ(a.GetWidth(), b.GetWidth());
  EXPECT_EQ(a.GetHeight(), b.GetHeight());
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return 256;
  int worst = 0;
  for (int y = border; y < a.GetHeight() - border; ++y)
    for (int x = border; x < a.GetWidth() - border; ++x) {
      const TRGB p = a.GetPixels(x, y), q = b.GetPixels(x, y);
      worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
    }
  return worst;
}

// The top-left w x h of a picture.
void Crop(TIEBitmap& from, int w, int h, TIEBitmap& to) {
  ASSERT_TRUE(to.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) to.SetPixels_ie24RGB(x, y, from.GetPixels(x, y));
}

// Whether a marker with that code comes before the first scan.
bool HasMarker(const Bytes& d, int code) {
  for (std::size_t i = 2; i + 3 < d.size() && d[i] == 0xFF && d[i + 1] != 0xDA;
       i += 2 + ((d[i + 2] << 8) | d[i + 3]))
    if (d[i + 1] == code) return true;
  return false;
}

struct THeader {
  int width = 0, height = 0, components = 0;
  J_COLOR_SPACE space = JCS_UNKNOWN;
  bool progressive = false, arithmetic = false;
  unsigned restart = 0;
  int hSamp0 = 0, vSamp0 = 0;
};

// The frame header as libjpeg reads it (the restart interval from the first
// scan's header).
THeader ReadHeader(const Bytes& file) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&c, TRUE);
  THeader h{static_cast<int>(c.image_width), static_cast<int>(c.image_height), c.num_components, c.jpeg_color_space,
            c.progressive_mode != 0, c.arith_code != 0, c.restart_interval, c.comp_info[0].h_samp_factor,
            c.comp_info[0].v_samp_factor};
  jpeg_destroy_decompress(&c);
  return h;
}

// ---- the coefficients turned ----------------------------------------------------------------

// Each orientation on a 70 x 45 picture in 4:2:0 (16 x 16 MCUs): along a
// mirrored axis the partial MCU at the far edge is dropped, so the output is
// the stored picture's kept part turned, and reads back upright with
// orientation 1.
TEST(JpegLossless, EveryOrientationTurnsTheCoefficients) {
  struct Case {
    int orientation;
    int keptW, keptH;  // of the stored picture
  };
  const Case cases[] = {{2, 64, 45}, {3, 64, 32}, {4, 70, 32}, {5, 70, 45},
                        {6, 70, 32}, {7, 64, 32}, {8, 64, 45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    const Bytes file = MakeJpeg(70, 45, c.orientation);
    const Bytes out = Carry(file);
    Loaded stored, turned;
    DecodeStored(file, stored);
    TIEBitmap expected;
    Crop(stored.Bmp(), c.keptW, c.keptH, expected);
    IEAdjustEXIFOrientation(expected, c.orientation);
    turned.P().SetEnableAdjustOrientation(true);
    ASSERT_FALSE(LoadBytes(turned.io, out).aborted);
    EXPECT_TRUE(turned.P().EXIF_HASEXIF);
    EXPECT_EQ(turned.P().EXIF_ORIENTATION(), 1);
    EXPECT_EQ(turned.P().ORIENTATION_APPLIED, 1);
    EXPECT_EQ(turned.P().EXIF_EXIFIMAGEWIDTH, expected.GetWidth());
    EXPECT_EQ(turned.P().EXIF_EXIFIMAGEHEIGHT, expected.GetHeight());
    // Decoding turned coefficients differs from turning decoded pixels only
    // by the decoder's rounding, and along a trimmed edge, where the colour
    // samples beyond it are gone, by its smoothing.
    EXPECT_LE(MaxDifference(turned.Bmp(), expected, 2), 3);
  }
}

// The file's coding goes along: sampling (turned with the picture),
// progressive scans, restart intervals, grey and CMYK with the Adobe marker.
TEST(JpegLossless, TheSourceCodingIsKept) {
  struct Case {
    const char* what;
    std::function<void(TIOParamsVals&)> tune;
    THeader expect;  // width and height not checked
  };
  const Case cases[] = {
      {"4:2:2 turned to 4:4:0", [](TIOParamsVals& p) { p.JPEG_CROMASUBSAMPLING = ioJPEG_MEDIUM; },
       {0, 0, 3, JCS_YCbCr, false, false, 0, 1, 2}},
      {"progressive", [](TIOParamsVals& p) { p.JPEG_PROGRESSIVE = true; }, {0, 0, 3, JCS_YCbCr, true, false, 0, 2, 2}},
      {"grey", [](TIOParamsVals& p) { p.JPEG_COLORSPACE = ioJPEG_GRAYLEV; },
       {0, 0, 1, JCS_GRAYSCALE, false, false, 0, 1, 1}},
      {"CMYK", [](TIOParamsVals& p) { p.JPEG_COLORSPACE = ioJPEG_CMYK; }, {0, 0, 4, JCS_CMYK, false, false, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = MakeJpeg(64, 48, 6, c.tune);
    const Bytes out = Carry(file);
    const THeader h = ReadHeader(out);
    EXPECT_EQ(h.width, 48);
    EXPECT_EQ(h.height, 64);
    EXPECT_EQ(h.components, c.expect.components);
    EXPECT_EQ(h.space, c.expect.space);
    EXPECT_EQ(h.progressive, c.expect.progressive);
    EXPECT_EQ(h.hSamp0, c.expect.hSamp0);
    EXPECT_EQ(h.vSamp0, c.expect.vSamp0);
    // libjpeg's own Adobe marker says how the components are coded.
    EXPECT_EQ(HasMarker(out, JPEG_APP0 + 14), c.expect.components == 4);
  }
}

// A source with restart markers and arithmetic coding, made by libjpeg
// itself (our writer makes neither).
Bytes LibjpegFile(int w, int h, bool arithmetic, unsigned restart, int orientation) {
  Bytes exif;
  if (orientation > 0) {
    // A minimal EXIF block: one IFD with the orientation.
    exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
            0, static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
  }
  TIEBitmap b;
  Busy(b, w, h);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  c.arith_code = arithmetic ? TRUE : FALSE;
  c.restart_interval = restart;
  jpeg_start_compress(&c, TRUE);
  if (!exif.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = b.GetScanLine(static_cast<int>(c.next_scanline));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes file(mem, mem + size);
  std::free(mem);
  return file;
}

TEST(JpegLossless, RestartIntervalAndArithmeticCodingStay) {
  for (const bool arithmetic : {false, true}) {
    SCOPED_TRACE(arithmetic);
    const Bytes file = LibjpegFile(64, 48, arithmetic, 4, 8);
    const Bytes out = Carry(file);
    const THeader h = ReadHeader(out);
    EXPECT_EQ(h.width, 48);
    EXPECT_EQ(h.height, 64);
    EXPECT_EQ(h.restart, 4u);
    EXPECT_EQ(h.arithmetic, arithmetic);
    Loaded stored, turned;
    DecodeStored(file, stored);
    IEAdjustEXIFOrientation(stored.Bmp(), 8);
    DecodeStored(out, turned);
    EXPECT_LE(MaxDifference(turned.Bmp(), stored.Bmp()), 3);
  }
}

// ---- the file as it is ----------------------------------------------------------------------

// Nothing turned, nothing stripped: the source's bytes, also for a file whose
// orientation the reader was told to leave alone.
TEST(JpegLossless, NothingAskedKeepsTheFile) {
  struct Case {
    const char* what;
    int orientation;
    bool upright;
  };
  const Case cases[] = {{"no EXIF", 0, true}, {"orientation 1", 1, true}, {"orientation 6 left as stored", 6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = MakeJpeg(70, 45, c.orientation, [](TIOParamsVals& p) { p.JPEG_MARKERLIST.AddMarker(JPEG_COM, "hi", 2); });
    EXPECT_EQ(Carry(file, ioJPEG, false, c.upright), file);
  }
  // Progressive data is handed on too; data the decoder complains about is
  // coded anew from the pixels it made, never handed on.
  const Bytes progressive = MakeJpeg(70, 45, 1, [](TIOParamsVals& p) { p.JPEG_PROGRESSIVE = true; });
  EXPECT_EQ(Carry(progressive), progressive);
  Bytes damaged = MakeJpeg(160, 120, 1);
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] = static_cast<std::uint8_t>(i * 37);
  const Bytes out = Carry(damaged);
  EXPECT_FALSE(out.empty());
  EXPECT_NE(out, damaged);
}

// --strip: the same coefficients (pixel for pixel), the EXIF block and the
// comment gone, the colour profile kept.
TEST(JpegLossless, StripKeepsTheCoefficientsAndTheProfile) {
  const Bytes icc = FileBytes("/usr/share/color/icc/colord/AdobeRGB1998.icc");
  ASSERT_FALSE(icc.empty());
  const Bytes file = MakeJpeg(70, 45, 1, [&](TIOParamsVals& p) {
    p.GetInputICC().LoadFromBuffer(icc.data(), static_cast<std::int64_t>(icc.size()));
    p.JPEG_MARKERLIST.AddMarker(JPEG_COM, "a comment", 9);
  });
  const Bytes out = Carry(file, ioJPEG, true);
  EXPECT_NE(out, file);
  EXPECT_LT(out.size(), file.size());  // the EXIF block and the comment, and Huffman tables made for the picture
  Loaded before, after;
  DecodeStored(file, before);
  DecodeStored(out, after);
  EXPECT_EQ(MaxDifference(before.Bmp(), after.Bmp()), 0);
  EXPECT_FALSE(after.P().EXIF_HASEXIF);
  EXPECT_EQ(after.P().JPEG_MARKERLIST.IndexOf(JPEG_COM), -1);
  ASSERT_TRUE(after.P().INPUTICC);
  EXPECT_EQ(after.P().INPUTICC->Raw, icc);
}

// ---- what is coded from the pixels ---------------------------------------------------------

// The handed-over coding is checked before it is used; whatever does not fit
// is coded from the pixels, without a failure.
TEST(JpegLossless, WhatDoesNotFitIsCodedFromThePixels) {
  const Bytes file = MakeJpeg(64, 48, 6);
  const Bytes other = MakeJpeg(40, 40, 6);
  Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3));
  const Bytes junk(500, 0x5A);
  struct Case {
    const char* what;
    Bytes coding;
    int fileType;
  };
  const Case cases[] = {{"another picture", other, ioJPEG},
                        {"a JPEG cut short", cut, ioJPEG},
                        {"not a JPEG", junk, ioJPEG},
                        {"another format", file, ioPNG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l;
    l.P().SetEnableAdjustOrientation(true);
    ASSERT_FALSE(LoadBytes(l.io, file).aborted);
    TIEBitmap upright;
    upright.Assign(l.Bmp());
    auto coding = std::make_shared<TIESourceCoding>();
    coding->FileType = c.fileType;
    coding->Bytes = c.coding;
    coding->Orientation = 6;
    l.P().SOURCE_CODING = coding;
    l.P().JPEG_QUALITY = 95;
    const Bytes out = SaveBytes(l.io, ioJPEG);
    Loaded back;
    DecodeStored(out, back);
    EXPECT_EQ(back.Bmp().GetWidth(), 48);
    EXPECT_EQ(back.Bmp().GetHeight(), 64);
    EXPECT_LE(MaxDifference(back.Bmp(), upright), 40);  // coded again at 95
    EXPECT_EQ(ReadHeader(out).hSamp0, 2);
  }
}

// ---- JPEG XL --------------------------------------------------------------------------------

// A JPEG into JPEG XL at quality 100 keeps its coefficients: the JPEG comes
// back byte for byte, and the JPEG XL shows the picture upright by the
// JPEG's orientation.
TEST(JpegLossless, JpegIntoJxlGivesTheJpegBack) {
  if (!IECodecReads(ioJXL)) GTEST_SKIP() << "no JPEG XL in this build";
  const Bytes file = MakeJpeg(64, 48, 6);
  const Bytes jxl = Carry(file, ioJXL);
  Bytes rebuilt;
  ASSERT_TRUE(IERebuildJPEGFromJXL(jxl, rebuilt));
  EXPECT_EQ(rebuilt, file);
  Loaded shown, jpeg;
  ASSERT_FALSE(LoadBytes(shown.io, jxl).aborted);
  EXPECT_EQ(shown.P().ORIENTATION_APPLIED, 6);
  jpeg.P().SetEnableAdjustOrientation(true);
  ASSERT_FALSE(LoadBytes(jpeg.io, file).aborted);
  // libjxl decodes the coefficients with its own transform and smoothing.
  EXPECT_LE(MaxDifference(shown.Bmp(), jpeg.Bmp()), 8);
  // ... and from the JPEG XL back to JPEG, turned as the JPEG would be.
  const Bytes again = Carry(rebuilt);
  EXPECT_EQ(again, Carry(file));
}

// Stripped, a JPEG goes in as the JPEG writer carries it over: turned
// upright on its coefficients without its metadata, and that is the JPEG the
// JPEG XL gives back.
TEST(JpegLossless, StrippedJpegIntoJxlGoesInTurnedUpright) {
  if (!IECodecReads(ioJXL)) GTEST_SKIP() << "no JPEG XL in this build";
  const Bytes file = MakeJpeg(64, 48, 6, [](TIOParamsVals& p) { p.JPEG_MARKERLIST.AddMarker(JPEG_COM, "hi", 2); });
  const Bytes jxl = Carry(file, ioJXL, true);
  Bytes rebuilt;
  ASSERT_TRUE(IERebuildJPEGFromJXL(jxl, rebuilt));
  EXPECT_EQ(rebuilt, Carry(file, ioJPEG, true));
  Loaded shown;
  ASSERT_FALSE(LoadBytes(shown.io, jxl).aborted);
  EXPECT_EQ(shown.P().ORIENTATION_APPLIED, 1);
  EXPECT_FALSE(shown.P().EXIF_HASEXIF);
  EXPECT_EQ(shown.Bmp().GetWidth(), 48);
  EXPECT_EQ(shown.Bmp().GetHeight(), 64);
}

// A JPEG libjxl does not take as coefficients (arithmetic coding) is coded
// from its pixels, losslessly; a JPEG XL coded from pixels holds no JPEG.
TEST(JpegLossless, JpegLibjxlRefusesIsCodedFromThePixels) {
  if (!IECodecReads(ioJXL)) GTEST_SKIP() << "no JPEG XL in this build";
  const Bytes file = LibjpegFile(64, 48, true, 0, 0);
  const Bytes jxl = Carry(file, ioJXL);
  Bytes rebuilt;
  EXPECT_FALSE(IERebuildJPEGFromJXL(jxl, rebuilt));
  Loaded shown, jpeg;
  ASSERT_FALSE(LoadBytes(shown.io, jxl).aborted);
  ASSERT_FALSE(LoadBytes(jpeg.io, file).aborted);
  EXPECT_EQ(MaxDifference(shown.Bmp(), jpeg.Bmp()), 0);
}

}  // namespace
}  // namespace pravik
