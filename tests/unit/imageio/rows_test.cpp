// Writers that take rows in order write what their whole-picture writers
// write, for every pixel format and record they take rows of (also the ones
// no JPEG source gives: 16-bit colour, other layouts and coders), and a
// source that stops makes the writer stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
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

TEST(RowWriters, WriteWhatTheWholePictureWritersWrite) {
  const auto colour = [](TIOParamsVals& p) {
    p.BITSPERSAMPLE = 8;
    p.SAMPLESPERPIXEL = 3;
  };
  const auto deep = [](TIOParamsVals& p) {
    p.BITSPERSAMPLE = 16;
    p.SAMPLESPERPIXEL = 3;
  };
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
  };
  for (const auto& c : cases) {
    TIOParamsVals p;
    c.Set(p);
    const TIECodec& codec = IECodecFor(c.FileType);
    ASSERT_NE(codec.TakesRows, nullptr) << c.What;
    EXPECT_FALSE(codec.TakesRows(c.Format, p)) << c.What;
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
  for (const int fileType : {ioPNG, ioBMP, ioPXM, ioJPEG, ioTIFF}) {
    SCOPED_TRACE(IECodecFor(fileType).Name);
    bool abort = false;
    FailingRows rows(300, 3000, 1700, abort);
    TIOParamsVals params;
    params.SAMPLESPERPIXEL = 3;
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

}  // namespace
}  // namespace pravik
