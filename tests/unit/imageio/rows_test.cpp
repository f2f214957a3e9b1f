// Writers that take rows in order write what their whole-picture writers
// write, for every pixel format and record they take rows of (also the ones
// no JPEG source gives: 16-bit colour, other layouts and coders), and a
// source that stops makes the writer stop. Readers that give rows give the
// rows, record and outcome of their whole-picture loads, for every layout
// they take (files made here, whole and cut), and decline the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/pixel.h"
#include "image/resample.h"
#include "imageio/base/formats.h"
#include "imageio/base/params.h"
#include "imageio/base/process.h"
#include "imageio/base/progress.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"
#include "imageio/codec_table.h"
#include "unit/codecs/codec_test_util.h"

#include <zlib.h>

namespace pravik {
namespace {

// A picture with detail in every channel and byte.
void Fill(TIEBitmap& b, int w, int h, TIEPixelFormat format) {
  ASSERT_TRUE(b.Allocate(w, h, format));
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = b.GetScanLine(y);
    const int bytes = static_cast<int>(IEBitmapRowLen(w, IEPixelFormatBits[format], 8));
    for (int i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>((i * 7 + y * 13 + (i * y) % 29) & 0xFF);
  }
}

struct Written {
  std::vector<std::uint8_t> Bytes;
  bool Abort = false;
  std::string Reason;
};

Written WholeWay(int fileType, TIEBitmap& b, const std::function<void(TIOParamsVals&)>& set) {
  TIOParamsVals params;
  set(params);
  TMemoryStream out;
  Written w;
  TProgressRec progress;
  progress.AbortFlag = &w.Abort;
  progress.AbortReason = &w.Reason;
  IECodecFor(fileType).Write(out, b, params, progress);
  w.Bytes = out.Bytes();
  return w;
}

Written RowsWay(int fileType, TIERowSource& rows, const std::function<void(TIOParamsVals&)>& set) {
  TIOParamsVals params;
  set(params);
  Written w;
  const TIECodec& codec = IECodecFor(fileType);
  EXPECT_TRUE(codec.TakesRows != nullptr && codec.TakesRows(rows.PixelFormat(), params));
  TMemoryStream out;
  TProgressRec progress;
  progress.AbortFlag = &w.Abort;
  progress.AbortReason = &w.Reason;
  codec.WriteRows(out, rows, params, progress);
  w.Bytes = out.Bytes();
  return w;
}

struct Case {
  const char* What;
  int FileType;
  TIEPixelFormat Format;
  int Width, Height;
  std::function<void(TIOParamsVals&)> Set;
};

// A case's record: samples of these bits, this many a pixel.
std::function<void(TIOParamsVals&)> Samples(int bits, int samples) {
  return [=](TIOParamsVals& p) {
    p.BITSPERSAMPLE = bits;
    p.SAMPLESPERPIXEL = samples;
  };
}

TEST(RowWriters, WriteWhatTheWholePictureWritersWrite) {
  const auto colour = Samples(8, 3), deep = Samples(16, 3);
  const Case cases[] = {
      {"PNG RGB", ioPNG, ie24RGB, 97, 61, colour},
      {"PNG 16-bit RGB", ioPNG, ie48RGB, 97, 61, deep},
      {"PNG stored", ioPNG, ie24RGB, 33, 20, [&](TIOParamsVals& p) { colour(p), p.PNG_COMPRESSION = 0; }},
      {"PNG level 9, Paeth", ioPNG, ie24RGB, 40, 30,
       [&](TIOParamsVals& p) { colour(p), p.PNG_COMPRESSION = 9, p.PNG_FILTER = ioPNG_FILTER_PAETH; }},
      // Several 2 MB pieces, more than the rows the ring holds at a time.
      {"PNG in many pieces", ioPNG, ie24RGB, 1500, 2400, colour},
      {"BMP", ioBMP, ie24RGB, 33, 7, colour},
      {"BMP OS/2", ioBMP, ie24RGB, 5, 9, [&](TIOParamsVals& p) { colour(p), p.BMP_VERSION = ioBMP_BMOS2V1; }},
      {"PPM", ioPXM, ie24RGB, 31, 9, colour},
      {"PPM from 16-bit", ioPXM, ie48RGB, 31, 9, deep},
      {"PPM 16-bit from 8", ioPXM, ie24RGB, 31, 9, deep},
      {"JPEG", ioJPEG, ie24RGB, 70, 50, [&](TIOParamsVals& p) { colour(p), p.JPEG_QUALITY = 85; }},
      {"JPEG CMYK", ioJPEG, ie24RGB, 70, 50, [&](TIOParamsVals& p) { colour(p), p.JPEG_COLORSPACE = ioJPEG_CMYK; }},
      {"JPEG progressive", ioJPEG, ie24RGB, 70, 50, [&](TIOParamsVals& p) { colour(p), p.JPEG_PROGRESSIVE = true; }},
      {"TIFF", ioTIFF, ie24RGB, 45, 700, colour},
      {"TIFF LZW", ioTIFF, ie24RGB, 45, 700, [&](TIOParamsVals& p) { colour(p), p.TIFF_COMPRESSION = ioTIFF_LZW; }},
      {"TIFF PackBits", ioTIFF, ie24RGB, 45, 70,
       [&](TIOParamsVals& p) { colour(p), p.TIFF_COMPRESSION = ioTIFF_PACKBITS; }},
      {"TIFF deflate", ioTIFF, ie24RGB, 45, 70,
       [&](TIOParamsVals& p) { colour(p), p.TIFF_COMPRESSION = ioTIFF_DEFLATE; }},
      {"TIFF 16-bit", ioTIFF, ie48RGB, 45, 70, deep},
      {"TIFF CMYK", ioTIFF, ie24RGB, 45, 70,
       [](TIOParamsVals& p) { p.BITSPERSAMPLE = 8, p.SAMPLESPERPIXEL = 4, p.TIFF_PHOTOMETINTEPRET = ioTIFF_CMYK; }},
      {"TIFF Lab", ioTIFF, ie24RGB, 45, 70,
       [&](TIOParamsVals& p) { colour(p), p.TIFF_PHOTOMETINTEPRET = ioTIFF_CIELAB; }},
      // Rows of equal pixels and rows without: runs and raw packets.
      {"TGA", ioTGA, ie24RGB, 37, 11, [&](TIOParamsVals& p) { colour(p), p.TGA_COMPRESSED = false; }},
      {"TGA run-length", ioTGA, ie24RGB, 300, 40, [&](TIOParamsVals& p) { colour(p), p.TGA_COMPRESSED = true; }},
      {"TGA grey", ioTGA, ie24RGB, 37, 11,
       [](TIOParamsVals& p) { p.BITSPERSAMPLE = 8, p.SAMPLESPERPIXEL = 1, p.TGA_GRAYLEVEL = true; }},
      {"TGA two levels", ioTGA, ie1g, 37, 11, [](TIOParamsVals& p) { p.BITSPERSAMPLE = 1, p.SAMPLESPERPIXEL = 1; }},
      {"TGA with its fields", ioTGA, ie24RGB, 5, 3,
       [&](TIOParamsVals& p) {
         colour(p), p.TGA_DESCRIPTOR = "made here", p.TGA_AUTHOR = "someone", p.TGA_XPOS = 70000, p.TGA_YPOS = 3;
       }},
      {"PCX", ioPCX, ie24RGB, 37, 11, [&](TIOParamsVals& p) { colour(p), p.PCX_COMPRESSION = ioPCX_UNCOMPRESSED; }},
      {"PCX run-length", ioPCX, ie24RGB, 300, 40, [&](TIOParamsVals& p) { colour(p), p.PCX_COMPRESSION = ioPCX_RLE; }},
      {"PCX two levels", ioPCX, ie1g, 37, 11, [](TIOParamsVals& p) { p.BITSPERSAMPLE = 1, p.SAMPLESPERPIXEL = 1; }},
  };
  for (const int threads : {1, 2}) {
    const int before = iegCodecThreads.load();
    iegCodecThreads = threads;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.What) + " on " + std::to_string(threads) + " thread(s)");
      TIEBitmap b;
      Fill(b, c.Width, c.Height, c.Format);
      const Written whole = WholeWay(c.FileType, b, c.Set);
      TIEBitmapRowSource rows(b);
      const Written streamed = RowsWay(c.FileType, rows, c.Set);
      ASSERT_FALSE(whole.Abort) << whole.Reason;
      EXPECT_FALSE(streamed.Abort) << streamed.Reason;
      EXPECT_EQ(rows.Position(), c.Height);
      EXPECT_TRUE(whole.Bytes == streamed.Bytes) << whole.Bytes.size() << " and " << streamed.Bytes.size() << " bytes";
    }
    iegCodecThreads = before;
  }
}

// A grey source's rows, as grey rows, give what the whole-picture writers
// write from the same picture held in colour: its grey is found there.
TEST(RowWriters, GreyRowsWriteWhatTheWholeGreyPictureWrites) {
  const auto grey = Samples(8, 1);
  const Case cases[] = {
      {"PNG", ioPNG, ie24RGB, 97, 61, grey},
      {"BMP", ioBMP, ie24RGB, 33, 7, grey},
      {"BMP OS/2", ioBMP, ie24RGB, 5, 9, [&](TIOParamsVals& p) { grey(p), p.BMP_VERSION = ioBMP_BMOS2V1; }},
      {"PGM", ioPXM, ie24RGB, 31, 9, grey},
      {"TGA", ioTGA, ie24RGB, 37, 11, grey},
      {"TGA run-length", ioTGA, ie24RGB, 300, 40, [&](TIOParamsVals& p) { grey(p), p.TGA_COMPRESSED = true; }},
      {"TGA grey levels", ioTGA, ie24RGB, 37, 11, [&](TIOParamsVals& p) { grey(p), p.TGA_GRAYLEVEL = true; }},
      {"TIFF", ioTIFF, ie24RGB, 45, 700, grey},
      {"TIFF LZW", ioTIFF, ie24RGB, 45, 700, [&](TIOParamsVals& p) { grey(p), p.TIFF_COMPRESSION = ioTIFF_LZW; }},
      {"TIFF PackBits", ioTIFF, ie24RGB, 45, 70, [&](TIOParamsVals& p) { grey(p), p.TIFF_COMPRESSION = ioTIFF_PACKBITS; }},
      // A coding grey files do not take: stored, as the whole picture is.
      {"TIFF G4 asked", ioTIFF, ie24RGB, 45, 70, [&](TIOParamsVals& p) { grey(p), p.TIFF_COMPRESSION = ioTIFF_G4FAX; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(c.Width, c.Height, ie24RGB));
    for (int y = 0; y < c.Height; ++y)
      for (int x = 0; x < c.Width; ++x) std::memset(b.GetScanLine(y) + 3 * x, (x * 7 + y * 13 + (x * y) % 29) & 0xFF, 3);
    const Written whole = WholeWay(c.FileType, b, c.Set);
    TIEBitmapRowSource colour(b);
    TIEGreyRowSource rows(colour);
    const Written streamed = RowsWay(c.FileType, rows, c.Set);
    ASSERT_FALSE(whole.Abort) << whole.Reason;
    EXPECT_FALSE(streamed.Abort) << streamed.Reason;
    EXPECT_TRUE(whole.Bytes == streamed.Bytes) << whole.Bytes.size() << " and " << streamed.Bytes.size() << " bytes";
  }
}

// Records whose files need the whole picture are not taken as rows.
TEST(RowWriters, RefuseWhatNeedsTheWholePicture) {
  const struct {
    const char* What;
    int FileType;
    TIEPixelFormat Format;
    std::function<void(TIOParamsVals&)> Set;
  } cases[] = {
      {"PNG grey or palette", ioPNG, ie24RGB, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 1; }},
      {"PNG interlaced", ioPNG, ie24RGB, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 3, p.PNG_INTERLACED = true; }},
      {"PNG 8-bit from 16", ioPNG, ie48RGB, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 3, p.BITSPERSAMPLE = 8; }},
      {"BMP 8-bit", ioBMP, ie24RGB, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 1; }},
      {"BMP run-length", ioBMP, ie24RGB,
       [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 3, p.BMP_COMPRESSION = ioBMP_RLE; }},
      {"PGM or PBM", ioPXM, ie24RGB, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 1; }},
      {"TIFF palette", ioTIFF, ie24RGB, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 1; }},
      {"TIFF JPEG", ioTIFF, ie24RGB, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 3, p.TIFF_COMPRESSION = ioTIFF_JPEG; }},
      {"grey rows", ioPNG, ie8g, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 3; }},
      // Grey rows where the whole picture would be written at another depth.
      {"PNG grey of 4 bits", ioPNG, ie8g, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 1, p.BITSPERSAMPLE = 4; }},
      {"PGM of 16 bits", ioPXM, ie8g, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 1, p.BITSPERSAMPLE = 16; }},
      {"TIFF grey of 16 bits", ioTIFF, ie8g, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 1, p.BITSPERSAMPLE = 16; }},
      {"BMP grey run-length", ioBMP, ie8g,
       [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 1, p.BMP_COMPRESSION = ioBMP_RLE; }},
      {"TGA palette", ioTGA, ie24RGB, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 1, p.BITSPERSAMPLE = 8; }},
      {"TGA 16 colours", ioTGA, ie24RGB, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 1, p.BITSPERSAMPLE = 4; }},
      {"TGA two levels of colour", ioTGA, ie24RGB, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 1, p.BITSPERSAMPLE = 1; }},
      {"TGA colour from ie1g", ioTGA, ie1g, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 3, p.BITSPERSAMPLE = 8; }},
      {"PCX palette", ioPCX, ie24RGB, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 1, p.BITSPERSAMPLE = 8; }},
      {"PCX 16 colours", ioPCX, ie24RGB, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 1, p.BITSPERSAMPLE = 4; }},
      {"PCX two levels of colour", ioPCX, ie24RGB, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 1, p.BITSPERSAMPLE = 1; }},
      {"PCX colour from ie1g", ioPCX, ie1g, [](TIOParamsVals& p) { p.SAMPLESPERPIXEL = 3, p.BITSPERSAMPLE = 8; }},
      // Two-level run-length runs cross rows; 16-bit and palette rows are
      // converted whole; a JPEG source's own data is carried whole.
      {"PDF two-level run-length", ioPDF, ie1g, [](TIOParamsVals& p) { p.PDF_COMPRESSION = ioPDF_RLE; }},
      {"PDF 16-bit", ioPDF, ie48RGB, [](TIOParamsVals& p) { p.PDF_COMPRESSION = ioPDF_AUTO; }},
      {"PDF palette rows", ioPDF, ie8p, [](TIOParamsVals& p) { p.PDF_COMPRESSION = ioPDF_AUTO; }},
      {"PDF grey rows stored", ioPDF, ie8g, [](TIOParamsVals& p) { p.PDF_COMPRESSION = ioPDF_UNCOMPRESSED; }},
      {"PDF JPEG source", ioPDF, ie24RGB,
       [](TIOParamsVals& p) {
         p.PDF_COMPRESSION = ioPDF_AUTO;
         auto coding = std::make_shared<TIESourceCoding>();
         coding->FileType = ioJPEG;
         p.SOURCE_CODING = coding;
       }},
      {"PS two-level run-length", ioPS, ie1g, [](TIOParamsVals& p) { p.PS_COMPRESSION = ioPS_RLE; }},
      {"PS JPEG source", ioPS, ie24RGB,
       [](TIOParamsVals& p) {
         p.PS_COMPRESSION = ioPS_AUTO;
         auto coding = std::make_shared<TIESourceCoding>();
         coding->FileType = ioJPEG;
         p.SOURCE_CODING = coding;
       }},
  };
  for (const auto& c : cases) {
    TIOParamsVals p;
    c.Set(p);
    const TIECodec& codec = IECodecFor(c.FileType);
    ASSERT_NE(codec.TakesRows, nullptr) << c.What;
    EXPECT_FALSE(codec.TakesRows(c.Format, p)) << c.What;
  }
}

// ---- PDF and PostScript pages from rows --------------------------------------------------

// The creation dates blanked (same width): two writes may fall in different
// seconds.
std::vector<std::uint8_t> Undated(std::vector<std::uint8_t> b) {
  auto blank = [&b](const std::string& key, std::size_t len) {
    const auto at = std::search(b.begin(), b.end(), key.begin(), key.end());
    if (at != b.end()) std::fill_n(at + static_cast<std::ptrdiff_t>(key.size()), len, std::uint8_t{'#'});
  };
  blank("/CreationDate (D:", 14);
  blank("%%CreationDate: ", 24);
  return b;
}

// A picture of exactly n colours (n <= 1200), met first in an order no
// sort gives and the last of them in the last row; the rest repeats them.
void Colours(TIEBitmap& b, int n) {
  const int w = 40, h = 30;
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int i = 0; i < w * h; ++i) {
    const int k = i < n - 1 ? i : i == w * h - 1 ? n - 1 : (i * 7) % std::max(n - 1, 1);
    const int c = (k * 37) % n;  // first-seen order differs from the value order
    b.SetPixels_ie24RGB(i % w, i / w, CreateRGB(static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) * 40 + 7),
                                                static_cast<std::uint8_t>(c * 13)));
  }
}

// Grey RGB pixels; with a last coloured pixel when late is set.
void GreyRGB(TIEBitmap& b, int w, int h, bool late) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto v = static_cast<std::uint8_t>((x * 11 + y * 3 + (x * y) % 17) & 0xFF);
      b.SetPixels_ie24RGB(x, y, CreateRGB(v, v, v));
    }
  if (late) b.SetPixels_ie24RGB(w - 1, h - 1, CreateRGB(1, 2, 3));
}

TEST(RowWriters, PdfAndPostScriptPagesAreTheWholePicturesPages) {
  enum class Pic { Fill, Grey, GreyLate, PaletteLate, Growing };
  const auto pdf = [](TIOPDFCompression m, int spp = 3) {
    return [m, spp](TIOParamsVals& p) { p.PDF_COMPRESSION = m, p.SAMPLESPERPIXEL = spp, p.BITSPERSAMPLE = 8; };
  };
  const auto ps = [](TIOPSCompression m) {
    return [m](TIOParamsVals& p) { p.PS_COMPRESSION = m, p.SAMPLESPERPIXEL = 3, p.BITSPERSAMPLE = 8; };
  };
  const struct {
    const char* What;
    int FileType;
    Pic Picture;
    TIEPixelFormat Format;
    int Width, Height;  // Colours: the number of colours
    std::function<void(TIOParamsVals&)> Set;
  } cases[] = {
      {"PDF auto, photo", ioPDF, Pic::Fill, ie24RGB, 97, 61, pdf(ioPDF_AUTO)},
      {"PDF auto, one pixel", ioPDF, Pic::Fill, ie24RGB, 1, 1, pdf(ioPDF_AUTO, 1)},
      {"PDF auto, grey RGB", ioPDF, Pic::Grey, ie24RGB, 45, 33, pdf(ioPDF_AUTO)},
      {"PDF auto, grey RGB with a palette asked", ioPDF, Pic::Grey, ie24RGB, 45, 33, pdf(ioPDF_AUTO, 1)},
      {"PDF auto, colour in the last pixel", ioPDF, Pic::GreyLate, ie24RGB, 45, 33, pdf(ioPDF_AUTO, 1)},
      {"PDF flate, colour in the last pixel", ioPDF, Pic::GreyLate, ie24RGB, 45, 33, pdf(ioPDF_FLATE)},
      {"PDF auto, grey rows", ioPDF, Pic::Fill, ie8g, 37, 11, pdf(ioPDF_AUTO)},
      {"PDF auto, two levels", ioPDF, Pic::Fill, ie1g, 37, 11, pdf(ioPDF_AUTO, 1)},
      {"PDF flate, two levels", ioPDF, Pic::Fill, ie1g, 37, 11, pdf(ioPDF_FLATE, 1)},
      {"PDF none", ioPDF, Pic::Fill, ie24RGB, 31, 9, pdf(ioPDF_UNCOMPRESSED)},
      {"PDF none, two levels", ioPDF, Pic::Fill, ie1g, 31, 9, pdf(ioPDF_UNCOMPRESSED)},
      {"PDF run-length colour", ioPDF, Pic::Fill, ie24RGB, 31, 9, pdf(ioPDF_RLE)},
      {"PDF LZW", ioPDF, Pic::Fill, ie24RGB, 31, 9, pdf(ioPDF_LZW)},
      {"PDF LZW, two levels", ioPDF, Pic::Fill, ie1g, 31, 9, pdf(ioPDF_LZW)},
      {"PDF JPEG", ioPDF, Pic::Fill, ie24RGB, 70, 50, pdf(ioPDF_JPEG)},
      {"PDF JPEG, two levels (group 3)", ioPDF, Pic::Fill, ie1g, 70, 50, pdf(ioPDF_JPEG)},
      {"PDF group 4", ioPDF, Pic::Fill, ie1g, 70, 50, pdf(ioPDF_G4FAX)},
      {"PDF group 3", ioPDF, Pic::Fill, ie1g, 70, 50, pdf(ioPDF_G3FAX2D)},
      // Several 2 MB pieces of RGB, grey and index rows.
      {"PDF auto, photo in pieces", ioPDF, Pic::Fill, ie24RGB, 1000, 1500, pdf(ioPDF_AUTO)},
      {"PDF auto, grey RGB in pieces", ioPDF, Pic::Grey, ie24RGB, 1000, 2300, pdf(ioPDF_AUTO, 1)},
      // Grey until the last pixel: the other codings start from the grey
      // coding's pieces inflated and the rows still filling.
      {"PDF auto, colour after grey pieces", ioPDF, Pic::GreyLate, ie24RGB, 1000, 2300, pdf(ioPDF_AUTO, 1)},
      {"PDF auto, colour after grey pieces, no palette", ioPDF, Pic::GreyLate, ie24RGB, 700, 6100, pdf(ioPDF_AUTO)},
      // 256 colours until the last pixel: RGB starts from the 8-bit indexes.
      {"PDF auto, a 257th colour after index pieces", ioPDF, Pic::PaletteLate, ie24RGB, 1000, 2300, pdf(ioPDF_AUTO, 1)},
      // 2 colours, then 3 (2-bit indexes), then 17 (8-bit), each depth
      // starting from the last one's pieces.
      {"PDF auto, colours growing past index pieces", ioPDF, Pic::Growing, ie24RGB, 16000, 1100, pdf(ioPDF_AUTO, 1)},
      {"PS auto, photo", ioPS, Pic::Fill, ie24RGB, 97, 61, ps(ioPS_AUTO)},
      {"PS run-length", ioPS, Pic::Fill, ie24RGB, 97, 61, ps(ioPS_RLE)},
      {"PS JPEG", ioPS, Pic::Fill, ie24RGB, 70, 50, ps(ioPS_JPEG)},
      {"PS auto, two levels", ioPS, Pic::Fill, ie1g, 37, 11, ps(ioPS_AUTO)},
      {"PS group 3", ioPS, Pic::Fill, ie1g, 37, 11, ps(ioPS_G3FAX2D)},
      {"PS JPEG, two levels", ioPS, Pic::Fill, ie1g, 37, 11, ps(ioPS_JPEG)},
      {"PS auto, one pixel", ioPS, Pic::Fill, ie24RGB, 1, 1, ps(ioPS_AUTO)},
  };
  // The indexed depths and their edges: the survey's palette as rows build it.
  std::vector<int> counts = {1, 2, 3, 4, 5, 16, 17, 255, 256, 257, 1000};
  for (const int threads : {1, 2}) {
    const int before = iegCodecThreads.load();
    iegCodecThreads = threads;
    auto check = [](const std::string& what, int fileType, TIEBitmap& b,
                    const std::function<void(TIOParamsVals&)>& set) {
      SCOPED_TRACE(what);
      const Written whole = WholeWay(fileType, b, set);
      TIEBitmapRowSource rows(b);
      const Written streamed = RowsWay(fileType, rows, set);
      ASSERT_FALSE(whole.Abort) << whole.Reason;
      EXPECT_FALSE(streamed.Abort) << streamed.Reason;
      EXPECT_EQ(rows.Position(), b.GetHeight());
      EXPECT_TRUE(Undated(whole.Bytes) == Undated(streamed.Bytes))
          << whole.Bytes.size() << " and " << streamed.Bytes.size() << " bytes";
    };
    const std::string on = " on " + std::to_string(threads) + " thread(s)";
    for (const auto& c : cases) {
      TIEBitmap b;
      if (c.Picture == Pic::Fill) Fill(b, c.Width, c.Height, c.Format);
      if (c.Picture == Pic::Grey || c.Picture == Pic::GreyLate) GreyRGB(b, c.Width, c.Height, c.Picture == Pic::GreyLate);
      if (c.Picture == Pic::PaletteLate) {
        ASSERT_TRUE(b.Allocate(c.Width, c.Height, ie24RGB));
        for (int y = 0; y < c.Height; ++y)
          for (int x = 0; x < c.Width; ++x) {
            const int k = (x / 7 + y * 3) % 256;
            b.SetPixels_ie24RGB(x, y, CreateRGB(static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k), 9));
          }
        b.SetPixels_ie24RGB(c.Width - 1, c.Height - 1, CreateRGB(1, 2, 3));
      }
      if (c.Picture == Pic::Growing) {
        ASSERT_TRUE(b.Allocate(c.Width, c.Height, ie24RGB));
        for (int y = 0; y < c.Height; ++y)
          for (int x = 0; x < c.Width; ++x) {
            const int k = (x / 5 + y) % (y < 1060 ? 2 : y < 1080 ? 3 : 17);
            b.SetPixels_ie24RGB(x, y, CreateRGB(static_cast<std::uint8_t>(k * 15), 40, 200));
          }
      }
      check(c.What + on, c.FileType, b, c.Set);
    }
    for (const int n : counts) {
      TIEBitmap b;
      Colours(b, n);
      check("PDF auto, " + std::to_string(n) + " colours" + on, ioPDF, b, pdf(ioPDF_AUTO, 1));
      check("PDF auto, " + std::to_string(n) + " colours, no palette asked" + on, ioPDF, b, pdf(ioPDF_AUTO, 3));
    }
    iegCodecThreads = before;
  }
}

// Rows that stop coming (a reader that failed): the writer stops, and its
// file is not one to keep (the front discards it).
class FailingRows final : public TIERowSource {
 public:
  FailingRows(int w, int h, int failAt, bool& abort) : failAt_(failAt), abort_(abort) { SetShape(w, h, ie24RGB); }

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override {
    for (int i = 0; i < count; ++i) {
      if (Position() + i == failAt_) return abort_ = true, false;
      std::memset(rows[i], 0x55, RowBytes());
    }
    return true;
  }
  int failAt_;
  bool& abort_;
};

TEST(RowWriters, StopWhenTheRowsStop) {
  for (const int fileType : {ioPNG, ioBMP, ioPXM, ioJPEG, ioTIFF, ioTGA, ioPCX, ioPDF, ioPS}) {
    SCOPED_TRACE(IECodecFor(fileType).Name);
    bool abort = false;
    FailingRows rows(300, 3000, 1700, abort);
    TIOParamsVals params;
    params.SAMPLESPERPIXEL = 1;  // PDF: every coding fed (grey, indexed, RGB)
    params.PDF_COMPRESSION = ioPDF_AUTO;
    params.PS_COMPRESSION = ioPS_AUTO;
    if (fileType != ioPDF) params.SAMPLESPERPIXEL = 3;
    TMemoryStream out;
    TProgressRec progress;
    progress.AbortFlag = &abort;
    IECodecFor(fileType).WriteRows(out, rows, params, progress);
    EXPECT_TRUE(abort);
    EXPECT_EQ(rows.Position(), 1700);  // the rows before the failure
    // No more rows were asked for after the failure.
    std::uint8_t row[900];
    EXPECT_FALSE(rows.ReadRow(row));
  }
}

// Rows resized band by band are the bytes of the whole-picture resampler:
// reductions (slight, by half, strong, to one row), enlargements, one side
// only, pictures of one row or column (whose taps mirror at both edges), on
// every format and filter the row resampler takes; the rows come in bands of
// odd sizes and the source is read to its end.
TEST(RowResize, SameBytesAsTheWholePictureResampler) {
  const struct {
    TIEPixelFormat Format;
    TResampleFilter Filter;
    int W, H, NW, NH;
  } cases[] = {
      {ie24RGB, rfLanczos3, 301, 203, 151, 102},  {ie24RGB, rfLanczos3, 301, 203, 38, 26},
      {ie24RGB, rfLanczos3, 300, 200, 290, 190},  {ie24RGB, rfLanczos3, 64, 48, 150, 113},
      {ie24RGB, rfLanczos3, 90, 700, 90, 1},      {ie24RGB, rfLanczos3, 1, 1, 7, 5},
      {ie24RGB, rfLanczos3, 1, 40, 3, 13},        {ie24RGB, rfLanczos3, 2000, 1500, 3, 2},
      {ie24RGB, rfLanczos3, 120, 90, 120, 45},    {ie8g, rfLanczos3, 121, 93, 60, 47},
      {ie8g, rfMitchell, 121, 93, 200, 40},       {ie24RGB, rfTriangle, 77, 55, 30, 30},
      {ie24RGB, rfBicubic, 77, 55, 30, 90},       {ie48RGB, rfBicubic, 77, 55, 30, 20},
      {ie16g, rfBilinear, 77, 55, 160, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " to " + std::to_string(c.NW) + "x" +
                 std::to_string(c.NH) + " filter " + std::to_string(c.Filter) + " format " + std::to_string(c.Format));
    TIEBitmap source, whole(c.NW, c.NH, c.Format);
    Fill(source, c.W, c.H, c.Format);
    _ResampleEx(source, whole, c.Filter);
    TIEBitmapRowSource rows(source);
    TIEResizeRowSource resized(rows, c.NW, c.NH, c.Filter);
    ASSERT_TRUE(resized.Ok());
    ASSERT_EQ(resized.RowBytes(), static_cast<std::size_t>(IEBitmapRowLen(c.NW, IEPixelFormatBits[c.Format], 8)));
    std::vector<std::vector<std::uint8_t>> band(5, std::vector<std::uint8_t>(resized.RowBytes()));
    std::vector<std::uint8_t*> pointers;
    for (auto& r : band) pointers.push_back(r.data());
    for (int y = 0, step = 1; y < c.NH; y += step, step = step % 5 + 1) {
      step = std::min(step, c.NH - y);
      ASSERT_TRUE(resized.Read(pointers.data(), step));
      for (int i = 0; i < step; ++i)
        ASSERT_EQ(std::memcmp(band[i].data(), whole.GetScanLine(y + i), resized.RowBytes()), 0) << "row " << y + i;
    }
    EXPECT_EQ(rows.Position(), c.H);
  }
}

// Filters and formats the resampler does not take separably are refused,
// and a source that stops stops the resize.
TEST(RowResize, RefusesAndStops) {
  TIEBitmap grey16;
  Fill(grey16, 10, 10, ie16g);
  TIEBitmapRowSource a(grey16);
  EXPECT_FALSE(TIEResizeRowSource(a, 5, 5, rfLanczos3).Ok());
  TIEBitmap rgb;
  Fill(rgb, 10, 10, ie24RGB);
  TIEBitmapRowSource b(rgb);
  EXPECT_FALSE(TIEResizeRowSource(b, 5, 5, rfFastLinear).Ok());
  TIEBitmap one;
  Fill(one, 10, 10, ie1g);
  TIEBitmapRowSource c(one);
  EXPECT_FALSE(TIEResizeRowSource(c, 5, 5, rfLanczos3).Ok());

  bool abort = false;
  FailingRows failing(40, 100, 60, abort);
  TIEResizeRowSource resized(failing, 20, 50, rfLanczos3);
  ASSERT_TRUE(resized.Ok());
  std::vector<std::uint8_t> row(resized.RowBytes());
  int delivered = 0;
  while (resized.ReadRow(row.data())) ++delivered;
  EXPECT_TRUE(abort);
  EXPECT_GT(delivered, 20);
  EXPECT_LT(delivered, 31);
}

// ---- readers -------------------------------------------------------------------------------

using codectest::Bytes;
using codectest::Put16;
using codectest::Put32;

// Stored bytes with detail; k: the stored row.
std::uint8_t Detail(std::size_t i, std::size_t k) { return static_cast<std::uint8_t>((i * 7 + k * 13 + (i * k) % 29) & 0xFF); }

Bytes DetailRows(std::size_t rowBytes, int rows) {
  Bytes b;
  for (int k = 0; k < rows; ++k)
    for (std::size_t i = 0; i < rowBytes; ++i) b.push_back(Detail(i, std::size_t(k)));
  return b;
}

// A bitmap file: 40-byte header (12 for core), palette, rows with detail.
Bytes Bmp(int w, int h, int bits, const std::vector<TRGB>& palette = {}, int headerSize = 40) {
  Bytes info;
  const int rowBytes = (w * bits + 31) / 32 * 4;
  Put32(info, std::uint32_t(headerSize));
  if (headerSize == 12) {
    Put16(info, std::uint32_t(w));
    Put16(info, std::uint32_t(h));
    Put16(info, 1);
    Put16(info, std::uint32_t(bits));
  } else {
    Put32(info, std::uint32_t(w));
    Put32(info, std::uint32_t(h));  // negative: top-down
    Put16(info, 1);
    Put16(info, std::uint32_t(bits));
    for (std::uint32_t v : {0u, std::uint32_t(rowBytes * std::abs(h)), 2835u, 3780u, std::uint32_t(palette.size()), 0u})
      Put32(info, v);
  }
  for (const TRGB& c : palette) {
    info.insert(info.end(), {c.b, c.g, c.r});
    if (headerSize != 12) info.push_back(0);
  }
  const Bytes pixels = DetailRows(std::size_t(rowBytes), std::abs(h));
  Bytes file = {'B', 'M'};
  Put32(file, std::uint32_t(14 + info.size() + pixels.size()));
  Put32(file, 0);
  Put32(file, std::uint32_t(14 + info.size()));
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

std::vector<TRGB> Colours(int n) {
  std::vector<TRGB> c;
  for (int i = 0; i < n; ++i) c.push_back(TRGB{std::uint8_t(i * 37), std::uint8_t(200 - i), std::uint8_t(i * 91)});
  return c;
}

// Run-length packets over the whole pixel stream, not row by row, so that
// packets reach over row ends: raw and run packets of lengths 1 to 128 in turn.
Bytes TgaPackets(std::int64_t pixels, int pixelBytes) {
  Bytes b;
  for (std::int64_t done = 0, i = 0; done < pixels; ++i) {
    const int n = static_cast<int>(std::min<std::int64_t>(1 + (i * 37) % 128, pixels - done));
    const bool run = (i & 1) != 0;
    b.push_back(static_cast<std::uint8_t>((run ? 0x80 : 0) | (n - 1)));
    for (int k = 0; k < (run ? 1 : n) * pixelBytes; ++k) b.push_back(Detail(std::size_t(k), std::size_t(i)));
    done += n;
  }
  return b;
}

// A TGA file: type, depth, descriptor (0x20 top first, 0x10 right to left),
// a 24-bit map of mapLength entries, rows with detail or packets.
Bytes Tga(int w, int h, int type, int depth, int descriptor, int mapLength = 0) {
  Bytes file = {0, std::uint8_t(mapLength > 0 ? 1 : 0), std::uint8_t(type)};
  Put16(file, 0);
  Put16(file, std::uint32_t(mapLength));
  file.push_back(mapLength > 0 ? 24 : 0);
  for (std::uint32_t v : {0u, 0u, std::uint32_t(w), std::uint32_t(h)}) Put16(file, v);
  file.push_back(std::uint8_t(depth));
  file.push_back(std::uint8_t(descriptor));
  for (int i = 0; i < mapLength * 3; ++i) file.push_back(Detail(std::size_t(i), 99));
  const int pixelBytes = std::max(1, depth / 8);
  const Bytes data = type >= 9 ? TgaPackets(std::int64_t(w) * h, pixelBytes)
                               : DetailRows(depth == 1 ? std::size_t(w + 7) / 8 : std::size_t(w) * pixelBytes, h);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// A PCX file: bits per plane, planes, bytes per line; run-length codes that
// reach over line ends, or raw lines; the 256-colour palette when asked.
Bytes Pcx(int w, int h, int bits, int planes, int bpl, bool rle, bool palette256 = false) {
  Bytes file = {10, 5, std::uint8_t(rle ? 1 : 0), std::uint8_t(bits)};
  for (std::uint32_t v : {0u, 0u, std::uint32_t(w - 1), std::uint32_t(h - 1), 72u, 72u}) Put16(file, v);
  for (int i = 0; i < 48; ++i) file.push_back(Detail(std::size_t(i), 77));
  file.insert(file.end(), {0, std::uint8_t(planes)});
  Put16(file, std::uint32_t(bpl));
  Put16(file, 1);
  file.resize(128, 0);
  const std::int64_t lineBytes = std::int64_t(bpl) * planes * h;
  if (!rle) {
    const Bytes lines = DetailRows(std::size_t(bpl) * planes, h);
    file.insert(file.end(), lines.begin(), lines.end());
  } else {
    for (std::int64_t done = 0, i = 0; done < lineBytes; ++i) {
      if (i % 3 == 0) {  // a run
        const int n = 1 + static_cast<int>((i * 11) % 63);
        file.insert(file.end(), {std::uint8_t(0xC0 | n), Detail(std::size_t(i), 5)});
        done += n;
      } else {
        file.push_back(Detail(std::size_t(i), 3) & 0x7F);
        ++done;
      }
    }
  }
  if (palette256) {
    file.push_back(0x0C);
    for (int i = 0; i < 768; ++i) file.push_back(Detail(std::size_t(i), 11));
  }
  return file;
}

// ---- PSD: planar rows, raw or PackBits, the merged image and one layer's channels ----

using codectest::BE16;
using codectest::BE32;
using codectest::GetBE32;

// Channel c's rows with detail and some runs; shift raises every byte (to
// 255 at most): a layer whose colours differ a little from the merged ones.
Bytes PsdPlane(int c, int h, std::size_t rowLen, int shift = 0) {
  Bytes b;
  for (int y = 0; y < h; ++y)
    for (std::size_t i = 0; i < rowLen; ++i) {
      const std::uint8_t v = (i / 5) % 3 == 0 ? std::uint8_t(40 * c + y) : Detail(i + std::size_t(c) * 11, std::size_t(y));
      b.push_back(std::uint8_t(std::min(255, v + shift)));
    }
  return b;
}

// Planes stored after their compression word: raw, or PackBits with every
// row's byte count first (all planes' counts, then all planes' rows).
Bytes PsdCoded(const std::vector<Bytes>& planes, std::size_t rowLen, bool packed) {
  Bytes counts, rows;
  for (const Bytes& plane : planes)
    for (std::size_t at = 0; at < plane.size(); at += rowLen) {
      if (!packed) {
        rows.insert(rows.end(), plane.begin() + std::ptrdiff_t(at), plane.begin() + std::ptrdiff_t(at + rowLen));
        continue;
      }
      // Runs of three or more equal bytes, the rest literal.
      const std::size_t before = rows.size();
      for (std::size_t i = at, end = at + rowLen; i < end;) {
        std::size_t run = 1;
        while (i + run < end && run < 128 && plane[i + run] == plane[i]) ++run;
        if (run >= 3) {
          rows.insert(rows.end(), {std::uint8_t(257 - run), plane[i]});
          i += run;
          continue;
        }
        std::size_t n = 1;
        while (i + n < end && n < 128 && !(i + n + 2 < end && plane[i + n] == plane[i + n + 1] && plane[i + n] == plane[i + n + 2])) ++n;
        rows.push_back(std::uint8_t(n - 1));
        rows.insert(rows.end(), plane.begin() + std::ptrdiff_t(i), plane.begin() + std::ptrdiff_t(i + n));
        i += n;
      }
      BE16(counts, std::uint32_t(rows.size() - before));
    }
  Bytes b;
  BE16(b, packed ? 1 : 0);
  b.insert(b.end(), counts.begin(), counts.end());
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

// One layer channel's rows: compression 0 or 1 as PsdCoded, 2 deflate, 3
// deflate of each sample's difference from the one before it (bytes a
// sample: 1 or 2); window: the deflate window's bits.
Bytes PsdChannel(const Bytes& plane, std::size_t rowLen, int compression, int sampleBytes = 1, int window = 15) {
  if (compression < 2) return PsdCoded({plane}, rowLen, compression == 1);
  Bytes rows = plane;
  for (std::size_t at = 0; compression == 3 && at < rows.size(); at += rowLen)
    for (std::size_t i = rowLen - sampleBytes; i >= std::size_t(sampleBytes); i -= sampleBytes) {
      if (sampleBytes == 1) {
        rows[at + i] = std::uint8_t(rows[at + i] - rows[at + i - 1]);
        continue;
      }
      const int v = ((rows[at + i] << 8) | rows[at + i + 1]) - ((rows[at + i - 2] << 8) | rows[at + i - 1]);
      rows[at + i] = std::uint8_t(v >> 8);
      rows[at + i + 1] = std::uint8_t(v);
    }
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, uLong(rows.size())));
  z.next_in = rows.data();
  z.avail_in = uInt(rows.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  Bytes b;
  BE16(b, std::uint32_t(compression));
  b.insert(b.end(), out.begin(), out.end());
  return b;
}

struct PsdLayer {
  int Top = 0, Left = 0, Bottom = 0, Right = 0;
  std::vector<std::pair<int, Bytes>> Channels;  // id, stored data (compression word first)
  std::uint8_t Opacity = 255;
};

// A PSD document of w x h: its colour mode, depth and channels; the merged
// image raw or PackBits; a palette for indexed mode; no layers, or the
// layers given (a negative count: the merged image's first extra channel is
// its transparency).
struct PsdMade {
  int W = 37, H = 23, Mode = 3, Depth = 8, Channels = 3;
  bool Packed = true, NegativeCount = false;
  std::vector<PsdLayer> Layers;
  Bytes Resources;

  std::size_t RowLen() const { return (std::size_t(W) * Depth + 7) / 8; }
  Bytes Build() const {
    Bytes b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    BE16(b, std::uint32_t(Channels));
    BE32(b, std::uint32_t(H));
    BE32(b, std::uint32_t(W));
    BE16(b, std::uint32_t(Depth));
    BE16(b, std::uint32_t(Mode));
    BE32(b, Mode == 2 ? 768 : 0);
    for (int i = 0; Mode == 2 && i < 768; ++i) b.push_back(Detail(std::size_t(i), 5));
    BE32(b, std::uint32_t(Resources.size()));
    b.insert(b.end(), Resources.begin(), Resources.end());
    Bytes info;
    if (!Layers.empty()) {
      BE16(info, NegativeCount ? std::uint32_t(0x10000 - Layers.size()) : std::uint32_t(Layers.size()));
      for (const PsdLayer& l : Layers) {
        for (int v : {l.Top, l.Left, l.Bottom, l.Right}) BE32(info, std::uint32_t(v));
        BE16(info, std::uint32_t(l.Channels.size()));
        for (const auto& [id, data] : l.Channels) {
          BE16(info, std::uint32_t(id) & 0xFFFF);
          BE32(info, std::uint32_t(data.size()));
        }
        info.insert(info.end(), {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', l.Opacity, 0, 0, 0});
        BE32(info, 12);  // no mask, no blending ranges, an empty name
        BE32(info, 0);
        BE32(info, 0);
        info.insert(info.end(), {0, 0, 0, 0});
      }
      for (const PsdLayer& l : Layers)
        for (const auto& channel : l.Channels) info.insert(info.end(), channel.second.begin(), channel.second.end());
      if (info.size() & 1) info.push_back(0);
    }
    BE32(b, std::uint32_t(info.empty() ? 0 : info.size() + 8));
    if (!info.empty()) {
      BE32(b, std::uint32_t(info.size()));
      b.insert(b.end(), info.begin(), info.end());
      BE32(b, 0);  // global mask information
    }
    std::vector<Bytes> planes;
    for (int c = 0; c < Channels; ++c) planes.push_back(PsdPlane(c, H, RowLen()));
    const Bytes merged = PsdCoded(planes, RowLen(), Packed);
    b.insert(b.end(), merged.begin(), merged.end());
    return b;
  }
  // A layer over the whole canvas: the merged colour channels raised by
  // shift, and a transparency channel when alpha is 0 to 255 (clear at
  // clearAt, a pixel index, when not negative).
  PsdLayer Covering(int colours, int shift, int alpha, int clearAt = -1, int compression = 1, int window = 15) const {
    PsdLayer l{0, 0, H, W, {}};
    const int sampleBytes = Depth == 16 ? 2 : 1;
    if (alpha >= 0) {
      Bytes a(RowLen() * std::size_t(H), std::uint8_t(alpha));
      if (clearAt >= 0) a[std::size_t(clearAt) * RowLen() / std::size_t(W)] = 0;
      l.Channels.push_back({-1, PsdChannel(a, RowLen(), compression, sampleBytes, window)});
    }
    for (int c = 0; c < colours; ++c)
      l.Channels.push_back({c, PsdChannel(PsdPlane(c, H, RowLen(), shift), RowLen(), compression, sampleBytes, window)});
    return l;
  }
};

Bytes Cut(Bytes b, std::size_t size) {
  b.resize(std::min(b.size(), size));
  return b;
}
Bytes CutBy(Bytes b, std::size_t drop) {
  b.resize(b.size() - std::min(b.size(), drop));
  return b;
}

struct ReaderCase {
  const char* What;
  int FileType;
  Bytes File;
  bool Streams;  // the reader gives rows (else: read whole)
};

std::vector<ReaderCase> ReaderCases() {
  const std::vector<TRGB> blackWhite = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  const std::vector<TRGB> whiteBlack = {TRGB{255, 255, 255}, TRGB{0, 0, 0}};
  const Bytes bmp24 = Bmp(37, 23, 24);  // rows of 112 bytes: 111 of pixels, 1 of padding
  const Bytes bmp24top = Bmp(37, -23, 24);
  const Bytes bmp8 = Bmp(37, 23, 8, Colours(256));
  const std::size_t bmpStart = 54;
  Bytes dib = bmp24;
  dib.erase(dib.begin(), dib.begin() + 14);
  Bytes bmpAlpha = Bmp(9, 5, 32);
  bmpAlpha[30] = 6;  // bit fields with an alpha mask, which the header declares
  Bytes masks;
  for (std::uint32_t m : {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}) Put32(masks, m);
  bmpAlpha.insert(bmpAlpha.begin() + 54, masks.begin(), masks.end());
  bmpAlpha[10] += 16;
  Bytes bmpRle = Bmp(4, 2, 8, Colours(4));
  bmpRle[30] = 1;
  bmpRle.resize(bmpStart + 16);
  bmpRle.insert(bmpRle.end(), {2, 1, 2, 2, 0, 0, 4, 3, 0, 1});

  const Bytes tga24 = Tga(37, 23, 2, 24, 0);
  const Bytes tga24top = Tga(37, 23, 2, 24, 0x20);
  const Bytes tgaRleTop = Tga(37, 23, 10, 24, 0x20);
  const Bytes pcx24 = Pcx(37, 23, 8, 3, 38, true);

  auto psd = [](auto set) {
    PsdMade m;
    set(m);
    return m.Build();
  };
  const Bytes psdRaw = psd([](PsdMade& m) { m.Packed = false; });
  const Bytes psdPacked = psd([](PsdMade&) {});
  const Bytes psd16 = psd([](PsdMade& m) { m.Depth = 16; });
  const std::size_t psdRawStart = psdRaw.size() - 37 * 23 * 3;  // after the compression word
  // A PackBits row whose count is short of its row: damaged, still decoded.
  Bytes psdShortRow = psdPacked;
  {
    const std::size_t counts = psdPacked.size() - PsdCoded({PsdPlane(0, 23, 37), PsdPlane(1, 23, 37), PsdPlane(2, 23, 37)},
                                                           37, true).size() + 2;
    const std::size_t row5 = counts + 2 * 5;
    std::uint32_t n = (std::uint32_t(psdShortRow[row5]) << 8) | psdShortRow[row5 + 1];
    std::size_t at = counts + 2 * 3 * 23;
    for (int y = 0; y < 5; ++y) at += (std::size_t(psdShortRow[counts + 2 * y]) << 8) | psdShortRow[counts + 2 * y + 1];
    // Drop the last two bytes of row 5 of the first channel, and say so in its count.
    psdShortRow.erase(psdShortRow.begin() + std::ptrdiff_t(at + n - 2), psdShortRow.begin() + std::ptrdiff_t(at + n));
    n -= 2;
    psdShortRow[row5] = std::uint8_t(n >> 8);
    psdShortRow[row5 + 1] = std::uint8_t(n);
  }
  auto oneLayer = [&](auto make) {
    return psd([&](PsdMade& m) { m.Layers.push_back(make(m)); });
  };
  Bytes psdCutLayer = oneLayer([](const PsdMade& m) { return m.Covering(3, 0, -1); });
  Bytes transparentIndex;
  BE16(transparentIndex, 3);
  Bytes indexResource = {'8', 'B', 'I', 'M', 0x04, 0x17, 0, 0};
  BE32(indexResource, 2);
  indexResource.insert(indexResource.end(), transparentIndex.begin(), transparentIndex.end());

  return {
      {"BMP 24-bit bottom-up", ioBMP, bmp24, true},
      {"BMP 24-bit top-down", ioBMP, bmp24top, true},
      {"BMP rows without padding", ioBMP, Bmp(8, 5, 24), true},
      {"BMP core header", ioBMP, Bmp(7, 6, 24, {}, 12), true},
      {"BMP without its file header", ioBMP, dib, true},
      {"BMP 8-bit palette", ioBMP, bmp8, true},
      {"BMP 4-bit palette", ioBMP, Bmp(37, 23, 4, Colours(16)), true},
      {"BMP 1-bit of two colours", ioBMP, Bmp(37, 23, 1, Colours(2)), true},
      {"BMP 1-bit black and white", ioBMP, Bmp(37, -23, 1, blackWhite), true},
      {"BMP 1-bit white and black", ioBMP, Bmp(37, 23, 1, whiteBlack), true},
      {"BMP 16-bit", ioBMP, Bmp(37, 23, 16), true},
      {"BMP 32-bit, its fourth byte ignored", ioBMP, Bmp(37, 23, 32), true},
      {"BMP 32-bit with alpha", ioBMP, bmpAlpha, false},
      {"BMP run-length", ioBMP, bmpRle, false},
      // Cut: inside a row; inside the last row's padding (nothing lost); at
      // a row's end, so that the next one starts at the end of the file;
      // before the first row ends (nothing came: failed; a picture of few
      // rows, which the size check lets through).
      {"BMP cut bottom-up", ioBMP, Cut(bmp24, bmpStart + 112 * 9 + 50), true},
      {"BMP cut in padding", ioBMP, CutBy(bmp24, 1), true},
      {"BMP cut at a row's end", ioBMP, Cut(bmp24, bmpStart + 112 * 5), true},
      {"BMP cut top-down", ioBMP, Cut(bmp24top, bmpStart + 112 * 9 + 50), true},
      {"BMP cut palette rows", ioBMP, CutBy(bmp8, 40 * 5 + 3), true},
      {"BMP cut before a row", ioBMP, Cut(Bmp(37, 8, 24), bmpStart + 100), true},

      {"TGA bottom first", ioTGA, tga24, true},
      {"TGA top first", ioTGA, tga24top, true},
      {"TGA right to left", ioTGA, Tga(37, 23, 2, 24, 0x10), true},
      {"TGA top first, right to left", ioTGA, Tga(37, 23, 2, 24, 0x30), true},
      {"TGA 16-bit", ioTGA, Tga(37, 23, 2, 16, 0), true},
      {"TGA 16-bit with alpha", ioTGA, Tga(37, 23, 2, 16, 1), false},
      {"TGA 32-bit", ioTGA, Tga(37, 23, 2, 32, 8), false},
      {"TGA grey", ioTGA, Tga(37, 23, 3, 8, 0), true},
      {"TGA two levels", ioTGA, Tga(37, 23, 3, 1, 0x10), true},
      {"TGA colour map", ioTGA, Tga(37, 23, 1, 8, 0x20, 200), true},
      {"TGA run-length top first", ioTGA, tgaRleTop, true},
      {"TGA run-length top first, right to left", ioTGA, Tga(37, 23, 10, 24, 0x30), true},
      {"TGA run-length bottom first", ioTGA, Tga(37, 23, 10, 24, 0), false},
      {"TGA cut bottom first", ioTGA, CutBy(tga24, 111 * 5 + 7), true},
      {"TGA cut top first", ioTGA, CutBy(tga24top, 111 * 5 + 7), true},
      {"TGA cut before a row", ioTGA, Cut(Tga(37, 8, 2, 24, 0), 18 + 100), true},
      {"TGA run-length cut", ioTGA, CutBy(tgaRleTop, tgaRleTop.size() / 3), true},
      {"TGA run-length cut in the first row", ioTGA, Cut(tgaRleTop, 18 + 5), true},

      {"PCX 24-bit", ioPCX, pcx24, true},
      {"PCX 24-bit raw", ioPCX, Pcx(37, 23, 8, 3, 40, false), true},
      {"PCX four planes", ioPCX, Pcx(37, 23, 8, 4, 38, true), true},
      {"PCX 256 colours", ioPCX, Pcx(37, 23, 8, 1, 38, true, true), true},
      {"PCX 16 colours in planes", ioPCX, Pcx(37, 23, 1, 4, 6, true), true},
      {"PCX two levels", ioPCX, Pcx(37, 23, 1, 1, 6, false), true},
      {"PCX tagged", ioPCX, [&] {
         Bytes b = {'P', 'C', 'X', '2', 0, 0, 0, 0};
         Put32(b, std::uint32_t(pcx24.size()));
         b.insert(b.end(), pcx24.begin(), pcx24.end());
         b.insert(b.end(), 50, 0xC5);  // not the image's: a run over the end if it were read
         return b;
       }(), true},
      {"PCX cut", ioPCX, CutBy(pcx24, pcx24.size() / 3), true},
      {"PCX cut before a row", ioPCX, Cut(pcx24, 128 + 20), true},

      {"PSD RGB raw", ioPSD, psdRaw, true},
      {"PSD RGB PackBits", ioPSD, psdPacked, true},
      {"PSD RGB 16-bit", ioPSD, psd16, true},
      {"PSD RGB 16-bit raw", ioPSD, psd([](PsdMade& m) { m.Depth = 16; m.Packed = false; }), true},
      {"PSD RGB 32-bit", ioPSD, psd([](PsdMade& m) { m.Depth = 32; }), true},
      {"PSD grey", ioPSD, psd([](PsdMade& m) { m.Mode = 1; m.Channels = 1; }), true},
      {"PSD grey 16-bit", ioPSD, psd([](PsdMade& m) { m.Mode = 1; m.Channels = 2; m.Depth = 16; }), true},
      {"PSD bitmap mode", ioPSD, psd([](PsdMade& m) { m.Mode = 0; m.Channels = 1; m.Depth = 1; m.Packed = false; }), true},
      {"PSD indexed", ioPSD, psd([](PsdMade& m) { m.Mode = 2; m.Channels = 1; }), true},
      {"PSD indexed with a transparent index", ioPSD, psd([&](PsdMade& m) {
         m.Mode = 2;
         m.Channels = 1;
         m.Resources = indexResource;
       }), false},
      {"PSD CMYK", ioPSD, psd([](PsdMade& m) { m.Mode = 4; m.Channels = 4; }), true},
      {"PSD Lab 16-bit", ioPSD, psd([](PsdMade& m) { m.Mode = 9; m.Depth = 16; }), true},
      {"PSD extra channel", ioPSD, psd([](PsdMade& m) { m.Channels = 4; }), true},
      // The layer count says the extra channel is the transparency.
      {"PSD merged transparency", ioPSD, psd([](PsdMade& m) {
         m.Channels = 4;
         m.NegativeCount = true;
         m.Layers = {m.Covering(3, 0, 255), m.Covering(3, 0, 255)};
       }), false},
      {"PSD two layers", ioPSD, psd([](PsdMade& m) { m.Layers = {m.Covering(3, 9, 0), m.Covering(3, 0, 17)}; }), true},
      // One layer: its transparency (none, opaque, clear somewhere, smaller
      // than the canvas) and its colours (the merged ones, a little off: the
      // picture then, or far off).
      {"PSD one layer without transparency", ioPSD, oneLayer([](const PsdMade& m) { return m.Covering(3, 0, -1); }), true},
      {"PSD one opaque layer, raw", ioPSD, oneLayer([](const PsdMade& m) { return m.Covering(3, 0, 255, -1, 0); }), true},
      {"PSD one opaque layer a little off", ioPSD, oneLayer([](const PsdMade& m) { return m.Covering(3, 1, 255); }), true},
      {"PSD one opaque layer far off", ioPSD, oneLayer([](const PsdMade& m) { return m.Covering(3, 9, 255); }), true},
      {"PSD one opaque layer a little off, 16-bit", ioPSD, psd([](PsdMade& m) {
         m.Depth = 16;
         m.Layers.push_back(m.Covering(3, 1, 255));
       }), true},
      {"PSD one layer, half opacity", ioPSD, oneLayer([](const PsdMade& m) {
         PsdLayer l = m.Covering(3, 1, 255);
         l.Opacity = 128;
         return l;
       }), true},
      {"PSD one layer with a clear pixel", ioPSD, oneLayer([](const PsdMade& m) { return m.Covering(3, 0, 255, 40); }), false},
      {"PSD one layer smaller than the canvas", ioPSD, oneLayer([](const PsdMade& m) {
         PsdLayer l = m.Covering(3, 0, -1);
         l.Bottom = m.H - 1;
         for (auto& [id, data] : l.Channels) data = PsdCoded({PsdPlane(id, m.H - 1, m.RowLen())}, m.RowLen(), true);
         return l;
       }), false},
      {"PSD one layer beyond the canvas", ioPSD, oneLayer([](const PsdMade& m) {
         PsdLayer l{-2, -3, m.H + 1, m.W + 4, {}};
         l.Channels.push_back({-1, PsdCoded({Bytes(std::size_t(m.W + 7) * std::size_t(m.H + 3), 255)}, std::size_t(m.W + 7), true)});
         return l;
       }), true},
      {"PSD one layer with a damaged channel", ioPSD, oneLayer([](const PsdMade& m) {
         PsdLayer l = m.Covering(3, 0, -1);
         l.Channels[1].second.resize(l.Channels[1].second.size() - 30);
         return l;
       }), true},
      // ZIP layer channels: inflated a row at a time; damaged; cut; one of
      // a small window, whose distances only the whole inflation checks as
      // it does.
      {"PSD one layer ZIP", ioPSD, oneLayer([](const PsdMade& m) { return m.Covering(3, 0, -1, -1, 2); }), true},
      {"PSD one opaque layer ZIP with prediction, a little off", ioPSD,
       oneLayer([](const PsdMade& m) { return m.Covering(3, 1, 255, -1, 3); }), true},
      {"PSD one opaque layer ZIP with prediction, 16-bit", ioPSD, psd([](PsdMade& m) {
         m.Depth = 16;
         m.Layers.push_back(m.Covering(3, 1, 255, -1, 3));
       }), true},
      {"PSD one layer ZIP with a clear pixel", ioPSD, oneLayer([](const PsdMade& m) { return m.Covering(3, 0, 255, 300, 3); }),
       false},
      {"PSD one layer ZIP damaged", ioPSD, oneLayer([](const PsdMade& m) {
         PsdLayer l = m.Covering(3, 0, -1);
         l.Channels[0].second = {0, 2, 0x78, 0x9C, 3, 0, 0, 0, 0, 1};
         return l;
       }), true},
      {"PSD one layer ZIP cut", ioPSD, oneLayer([](const PsdMade& m) {
         PsdLayer l = m.Covering(3, 0, 255, -1, 3);
         l.Channels[0].second.resize(l.Channels[0].second.size() / 2);
         l.Channels[2].second.resize(l.Channels[2].second.size() * 2 / 3);
         return l;
       }), true},
      {"PSD one layer ZIP of a small window", ioPSD, oneLayer([](const PsdMade& m) { return m.Covering(3, 0, -1, -1, 2, 9); }),
       false},
      {"PSD one layer of an unknown compression", ioPSD, oneLayer([](const PsdMade& m) {
         PsdLayer l = m.Covering(3, 0, 255);
         l.Channels[0].second = {0, 7, 1, 2};
         return l;
       }), true},
      {"PSD one layer cut", ioPSD, [&] {
         // The layer information says its channels end before they do.
         Bytes b = psdCutLayer;
         const std::size_t info = 26 + 4 + 4 + 4;
         const std::uint32_t length = GetBE32(b, info) - 40;
         for (int i = 0; i < 4; ++i) b[info + std::size_t(i)] = std::uint8_t(length >> (24 - 8 * i));
         return b;
       }(), true},
      // Cut: in the first channel, in the last one, before any row; PackBits
      // in a row; a row PackBits leaves short.
      {"PSD raw cut in the first channel", ioPSD, Cut(psdRaw, psdRawStart + 37 * 9 + 5), true},
      {"PSD raw cut in the last channel", ioPSD, CutBy(psdRaw, 37 * 4), true},
      {"PSD raw cut before a row", ioPSD, [&] {
         // Wide enough for the size check to let it through.
         const Bytes b = psd([](PsdMade& m) {
           m.W = 200;
           m.H = 2;
           m.Packed = false;
         });
         return Cut(b, b.size() - 200 * 2 * 3 + 100);
       }(), true},
      {"PSD PackBits cut", ioPSD, CutBy(psdPacked, psdPacked.size() / 3), true},
      {"PSD 16-bit cut", ioPSD, CutBy(psd16, psd16.size() / 2), true},
      {"PSD PackBits row short", ioPSD, psdShortRow, true},
  };
}

TEST(RowReaders, GiveWhatTheWholePictureLoadGives) {
  for (const ReaderCase& c : ReaderCases()) {
    SCOPED_TRACE(c.What);
    TMemoryStream stream(c.File);
    TIEBitmap whole;
    TIOParamsVals wholeParams;
    codectest::Outcome wholeOut;
    TProgressRec progress = wholeOut.Progress();
    IECodecFor(c.FileType).Read(stream, whole, wholeParams, progress, false);

    TIOParamsVals params;
    codectest::Outcome out;
    const std::unique_ptr<TIERowSource> rows =
        IECodecFor(c.FileType).OpenRows(std::make_unique<TMemoryStream>(c.File), params, out.Progress());
    // A file whose rows all lie at known places fails at once when none came.
    const bool failedAtOnce = rows == nullptr && out.abort;
    EXPECT_EQ(rows != nullptr || failedAtOnce, c.Streams);
    if (rows == nullptr) {
      if (failedAtOnce) {
        EXPECT_TRUE(wholeOut.abort);
      }
      EXPECT_EQ(out.reason, wholeOut.reason);
      continue;
    }
    ASSERT_EQ(rows->Width(), whole.GetWidth());
    ASSERT_EQ(rows->Height(), whole.GetHeight());
    ASSERT_EQ(rows->PixelFormat(), whole.GetPixelFormat());
    // Bands of 1 to 5 rows.
    std::vector<std::vector<std::uint8_t>> band(5, std::vector<std::uint8_t>(rows->RowBytes()));
    std::vector<std::uint8_t*> pointers;
    for (auto& r : band) pointers.push_back(r.data());
    bool read = true;
    for (int y = 0, step = 1; y < rows->Height() && read; y += step, step = step % 5 + 1) {
      step = std::min(step, rows->Height() - y);
      read = rows->Read(pointers.data(), step);
      for (int i = 0; i < step && read; ++i)
        EXPECT_EQ(std::memcmp(band[i].data(), whole.GetScanLine(y + i), rows->RowBytes()), 0) << "row " << y + i;
    }
    // A source stops only where the load failed.
    EXPECT_EQ(!read, wholeOut.abort);
    EXPECT_EQ(out.abort, wholeOut.abort);
    EXPECT_EQ(out.reason, wholeOut.reason);
    EXPECT_EQ(out.warning, wholeOut.warning);
    EXPECT_EQ(params.WIDTH, wholeParams.WIDTH);
    EXPECT_EQ(params.HEIGHT, wholeParams.HEIGHT);
    EXPECT_EQ(params.BITSPERSAMPLE, wholeParams.BITSPERSAMPLE);
    EXPECT_EQ(params.SAMPLESPERPIXEL, wholeParams.SAMPLESPERPIXEL);
    EXPECT_EQ(params.DPIX(), wholeParams.DPIX());
    EXPECT_EQ(params.DPIY(), wholeParams.DPIY());
  }
}

}  // namespace
}  // namespace pravik
