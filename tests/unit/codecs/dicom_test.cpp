// DICOM: lengths the file states are checked against what it holds before
// the library allocates them.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/dicom/dicom.h"
#include "codecs/dicom/dicom_lossless_jpeg.h"
#include "imageio/base/formats.h"
#include "imageio/base/params.h"
#include "imageio/base/quiet_progress.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"
#include "imageio/imageio.h"
#include "unit/codecs/codec_test_util.h"

namespace pravik {
namespace {

#if PRAVIK_HAVE_DICOM
using codectest::Bytes;
using codectest::Put16;
using codectest::Put32;

// Preamble, "DICM" and the transfer syntax (a UID of even length).
Bytes MetaHeader(const std::string& syntax) {
  Bytes b(128, 0);
  b.insert(b.end(), {'D', 'I', 'C', 'M'});
  Put16(b, 0x0002);
  Put16(b, 0x0010);
  b.insert(b.end(), {'U', 'I'});
  Put16(b, static_cast<std::uint32_t>(syntax.size()));
  b.insert(b.end(), syntax.begin(), syntax.end());
  return b;
}

// The header, then one OB element of `length` with `tail` bytes after it.
// Another VR gets `length` as a short one.
Bytes FileWithLength(std::uint32_t length, const char* vr = "OB", std::size_t tail = 3) {
  Bytes b = MetaHeader(std::string("1.2.840.10008.1.2.1\0", 20));
  Put16(b, 0x0010);
  Put16(b, 0x0010);
  b.insert(b.end(), {static_cast<std::uint8_t>(vr[0]), static_cast<std::uint8_t>(vr[1])});
  if (std::string(vr) == "OB") {
    Put16(b, 0);
    Put32(b, length);
  } else {
    Put16(b, length);
  }
  b.insert(b.end(), tail, 'x');
  return b;
}

TEST(Dicom, ALengthFarPastTheEndIsRefusedBeforeAnyAllocation) {
  TImageIO io;
  const auto r = codectest::LoadBytes(io, FileWithLength(0xF0000000u));
  EXPECT_EQ(io.IOParams().FILETYPE, ioDICOM);
  EXPECT_TRUE(r.aborted);
  EXPECT_NE(r.reason.find("claims far more than the file holds"), std::string::npos) << r.reason;
  // A length that fits is the library's to judge (no image here: a reason too).
  TImageIO fits;
  const auto ok = codectest::LoadBytes(fits, FileWithLength(3));
  EXPECT_TRUE(ok.aborted);
  EXPECT_EQ(ok.reason.find("claims far more"), std::string::npos) << ok.reason;
  // Two letters that are no VR: the library reads them as the low half of a
  // 4-byte length ("UU" + 0x1A49: 441 MB), which the file does not hold
  // either, though 6729 bytes would pass as a file cut short.
  TImageIO odd;
  const auto r2 = codectest::LoadBytes(odd, FileWithLength(0x1A49, "UU", 600));
  EXPECT_TRUE(r2.aborted);
  EXPECT_NE(r2.reason.find("claims far more than the file holds"), std::string::npos) << r2.reason;
}

using codectest::PeakKB;

// A file the fuzzer made: explicit big endian that GDCM's recovery re-reads
// in other encodings, where its bytes claim gigabytes (1.3 GB were
// allocated). The read fails without that allocation.
TEST(Dicom, RecoveryPathsCannotAskForGigabytes) {
  std::ifstream in(std::string(PRAVIK_SOURCE_DIR) + "/fuzz/corpus/dicom/recovery-claims-gigabytes.dcm", std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty());
  const long before = PeakKB();
  TImageIO io;
  const auto r = codectest::LoadBytes(io, file);
  EXPECT_TRUE(r.aborted);
  EXPECT_LT(PeakKB() - before, 256 * 1024) << "KB more at the peak";
}

// ---- pixels through each kind of coding ----------------------------------------------------------
// Small files built here, one per path through GDCM: native data (its
// masks, signs and display mapping) and the decoders GDCM links in (RLE,
// IJG JPEG, OpenJPEG), which are what the Windows edition builds for itself.

void Short(Bytes& b, std::uint16_t group, std::uint16_t element, const char* vr, std::string value) {
  if (value.size() % 2 != 0) value.push_back(std::string(vr) == "UI" ? '\0' : ' ');
  Put16(b, group);
  Put16(b, element);
  b.insert(b.end(), {std::uint8_t(vr[0]), std::uint8_t(vr[1])});
  Put16(b, static_cast<std::uint32_t>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
}

void UnsignedShort(Bytes& b, std::uint16_t group, std::uint16_t element, int value) {
  Put16(b, group);
  Put16(b, element);
  b.insert(b.end(), {'U', 'S'});
  Put16(b, 2);
  Put16(b, static_cast<std::uint32_t>(value));
}

constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";

struct Picture {
  std::string syntax = "1.2.840.10008.1.2.1";  // explicit little endian, not compressed
  std::string photometric = "MONOCHROME2";
  int columns = 4, rows = 1, bitsAllocated = 8, bitsStored = 8, pixelRepresentation = 0;
  std::string window = {}, rescale = {};  // "centre\\width", "intercept\\slope"; empty: none
  Bytes data = {};                        // the stored pixels, or the one compressed fragment
  int samples = 1, frames = 1;
  Bytes more = {};  // elements between (0028,1053) and the pixel data
  Bytes after = {};  // native data: elements after the pixel data
  std::size_t fragmentBytes = 0;  // encapsulated data: fragments of this size (0: one)
};

Bytes Dicom(const Picture& p) {
  const std::string secondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
  Bytes meta;
  Short(meta, 0x0002, 0x0002, "UI", secondaryCapture);
  Short(meta, 0x0002, 0x0003, "UI", "1.2.3");
  Short(meta, 0x0002, 0x0010, "UI", p.syntax);
  Bytes b(128, 0);
  b.insert(b.end(), {'D', 'I', 'C', 'M'});
  Put16(b, 0x0002);
  Put16(b, 0x0000);
  b.insert(b.end(), {'U', 'L'});
  Put16(b, 4);
  Put32(b, static_cast<std::uint32_t>(meta.size()));
  b.insert(b.end(), meta.begin(), meta.end());
  const std::size_t dataSet = b.size();
  Short(b, 0x0008, 0x0016, "UI", secondaryCapture);
  Short(b, 0x0008, 0x0018, "UI", "1.2.3");
  UnsignedShort(b, 0x0028, 0x0002, p.samples);
  Short(b, 0x0028, 0x0004, "CS", p.photometric);
  if (p.samples == 3) UnsignedShort(b, 0x0028, 0x0006, 0);
  if (p.frames > 1) Short(b, 0x0028, 0x0008, "IS", std::to_string(p.frames));
  UnsignedShort(b, 0x0028, 0x0010, p.rows);
  UnsignedShort(b, 0x0028, 0x0011, p.columns);
  UnsignedShort(b, 0x0028, 0x0100, p.bitsAllocated);
  UnsignedShort(b, 0x0028, 0x0101, p.bitsStored);
  UnsignedShort(b, 0x0028, 0x0102, p.bitsStored - 1);
  UnsignedShort(b, 0x0028, 0x0103, p.pixelRepresentation);
  if (!p.window.empty()) {
    Short(b, 0x0028, 0x1050, "DS", p.window.substr(0, p.window.find('\\')));
    Short(b, 0x0028, 0x1051, "DS", p.window.substr(p.window.find('\\') + 1));
  }
  if (!p.rescale.empty()) {
    Short(b, 0x0028, 0x1052, "DS", p.rescale.substr(0, p.rescale.find('\\')));
    Short(b, 0x0028, 0x1053, "DS", p.rescale.substr(p.rescale.find('\\') + 1));
  }
  b.insert(b.end(), p.more.begin(), p.more.end());
  Bytes data = p.data;
  if (data.size() % 2 != 0) data.push_back(0);
  Put16(b, 0x7FE0);
  Put16(b, 0x0010);
  b.insert(b.end(), {'O', p.bitsAllocated == 16 ? std::uint8_t('W') : std::uint8_t('B'), 0, 0});
  if (p.syntax == "1.2.840.10008.1.2.1") {
    Put32(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), p.after.begin(), p.after.end());
    return b;
  }
  if (p.syntax == kDeflated) {
    // The data set as explicit little endian, deflated (no zlib wrapper).
    Put32(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes packed(deflateBound(&z, static_cast<uLong>(b.size() - dataSet)));
    z.next_in = b.data() + dataSet;
    z.avail_in = static_cast<uInt>(b.size() - dataSet);
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    b.resize(dataSet);
    b.insert(b.end(), packed.begin(), packed.end());
    return b;
  }
  // Encapsulated: an empty offset table, the fragments, the delimiter.
  Put32(b, 0xFFFFFFFFu);
  std::vector<Bytes> items = {Bytes()};
  const std::size_t piece = p.fragmentBytes > 0 ? p.fragmentBytes : std::max<std::size_t>(data.size(), 1);
  if (data.empty()) items.emplace_back();
  for (std::size_t at = 0; at < data.size(); at += piece)
    items.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(std::min(at + piece, data.size())));
  for (const Bytes& item : items) {
    Put16(b, 0xFFFE);
    Put16(b, 0xE000);
    Put32(b, static_cast<std::uint32_t>(item.size()));
    b.insert(b.end(), item.begin(), item.end());
  }
  Put16(b, 0xFFFE);
  Put16(b, 0xE0DD);
  Put32(b, 0);
  return b;
}

Bytes Words(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) Put16(b, static_cast<std::uint32_t>(v) & 0xFFFF);
  return b;
}

// A grey ramp, 0 to 255 across 16 columns, 8 rows, saved by our own writer.
Bytes RampFile(int format) {
  TImageIO io;
  TIEBitmap& ramp = io.IEBitmap();
  ramp.Allocate(16, 8, ie24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const std::uint8_t v = static_cast<std::uint8_t>(x * 17);
      ramp.GetScanLine(y)[x * 3] = ramp.GetScanLine(y)[x * 3 + 1] = ramp.GetScanLine(y)[x * 3 + 2] = v;
    }
  io.IOParams().JPEG_QUALITY = 100;
  io.IOParams().JPEG_COLORSPACE = ioJPEG_GRAYLEV;
  io.IOParams().J2000_COLORSPACE = ioJ2000_GRAYLEV;
  return codectest::SaveBytes(io, format);
}

std::vector<int> RampPixels() {
  std::vector<int> pixels;
  for (int i = 0; i < 16 * 8; ++i) pixels.push_back(i % 16 * 17);
  return pixels;
}

TEST(Dicom, EveryCodingDecodesToTheGreyAViewerShows) {
  // RLE: one segment, a run of four zeros then four literal bytes.
  const Bytes rleSegment = {0xFD, 0, 0x03, 10, 20, 30, 255};
  Bytes rle;
  Put32(rle, 1);
  Put32(rle, 64);
  rle.resize(64, 0);
  rle.insert(rle.end(), rleSegment.begin(), rleSegment.end());
  // A window of centre 128 and width 256 shows 8-bit values as they are.
  const std::string identity = "128\\256";
  struct Case {
    const char* name;
    Picture picture;
    std::vector<int> grey;  // expected, row after row
    int tolerance;
  } cases[] = {
      // Bits above the stored 12 are dropped, then value * 2 - 100 through
      // the window 200.5 / 201.
      {"16-bit, rescaled, windowed",
       {.bitsAllocated = 16, .bitsStored = 12, .window = "200.5\\201", .rescale = "-100\\2",
        .data = Words({0xF064, 125, 150, 200})},
       {0, 64, 128, 255}, 0},
      // No window: the frame's own range; MONOCHROME1 shows low values white.
      {"MONOCHROME1, the frame's range", {.photometric = "MONOCHROME1", .data = {0, 255, 64, 192}}, {255, 0, 191, 63}, 0},
      {"signed 16-bit", {.bitsAllocated = 16, .bitsStored = 16, .pixelRepresentation = 1, .data = Words({-1000, 0, 1000, 3000})},
       {0, 64, 128, 255}, 0},
      {"RLE", {.syntax = "1.2.840.10008.1.2.5", .rows = 2, .data = rle}, {0, 0, 0, 0, 10, 20, 30, 255}, 0},
      {"JPEG baseline",
       {.syntax = "1.2.840.10008.1.2.4.50", .columns = 16, .rows = 8, .window = identity, .data = RampFile(ioJPEG)},
       RampPixels(), 3},
      {"JPEG 2000 lossless",
       {.syntax = "1.2.840.10008.1.2.4.90", .columns = 16, .rows = 8, .window = identity, .data = RampFile(ioJ2K)},
       RampPixels(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    const auto r = codectest::LoadBytes(io, Dicom(c.picture));
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(io.IOParams().FILETYPE, ioDICOM);
    TIEBitmap& bmp = io.IEBitmap();
    ASSERT_EQ(bmp.GetWidth(), c.picture.columns);
    ASSERT_EQ(bmp.GetHeight(), c.picture.rows);
    ASSERT_EQ(bmp.GetPixelFormat(), ie8g);
    for (int y = 0; y < c.picture.rows; ++y)
      for (int x = 0; x < c.picture.columns; ++x)
        EXPECT_NEAR(bmp.GetScanLine(y)[x], c.grey[std::size_t(y) * c.picture.columns + x], c.tolerance) << x << "," << y;
  }
}

TEST(Dicom, DamagedCompressedPixelsFailWithAReason) {
  const Bytes junk(64, 0x5A);
  for (const char* syntax : {"1.2.840.10008.1.2.5", "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.57",
                             "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.90"}) {
    SCOPED_TRACE(syntax);
    TImageIO io;
    const auto r = codectest::LoadBytes(io, Dicom({.syntax = syntax, .columns = 16, .rows = 8, .data = junk}));
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(r.reason.empty());
  }
}

// Native pixels cut short: GDCM's decoder would copy the whole image's
// length from the shorter value; the missing part is black and the load
// warns.
TEST(Dicom, NativePixelsCutShortConvertWithAWarning) {
  // A short value, and a whole value that the end of the file cuts short.
  Bytes cutByItsEnd = Dicom({.rows = 2, .window = "128\\256", .data = {255, 255, 255, 255, 200, 200, 7, 7}});
  cutByItsEnd.resize(cutByItsEnd.size() - 2);
  for (const Bytes& file : {Dicom({.rows = 2, .window = "128\\256", .data = {255, 255, 255, 255, 200, 200}}), cutByItsEnd}) {
    TImageIO io;
    const auto r = codectest::LoadBytes(io, file);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_NE(r.warning.find("DICOM pixel data cut short (6 of 8 bytes)"), std::string::npos) << r.warning;
    TIEBitmap& bmp = io.IEBitmap();
    ASSERT_EQ(bmp.GetHeight(), 2);
    const std::uint8_t expected[8] = {255, 255, 255, 255, 200, 200, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bmp.GetScanLine(i / 4)[i % 4], expected[i]) << i;
  }
}

// A deflated data set shrinks a plain image a thousandfold: its pixels are
// far more than the allocation cap's share of the file, and still load.
TEST(Dicom, ADeflatedPlainImageLoadsWhateverItsRatio) {
  const int w = 9000, h = 8000;  // 72 MB of pixels from a file of about 70 KB
  TImageIO io;
  const Bytes file = Dicom({.syntax = kDeflated, .columns = w, .rows = h, .data = Bytes(std::size_t(w) * h, 40)});
  ASSERT_LT(file.size(), std::size_t(1) << 20);
  const auto r = codectest::LoadBytes(io, file);
  ASSERT_FALSE(r.aborted) << r.reason;
  EXPECT_EQ(io.IEBitmap().GetWidth(), w);
  EXPECT_EQ(io.IEBitmap().GetHeight(), h);
}

// RLE headers that lie are refused before GDCM's decoder, which reads past
// the fragment when it believes them (a crash with the first one).
TEST(Dicom, LyingRLEHeadersAreRefused) {
  const struct {
    const char* name;
    std::vector<std::uint32_t> header;  // segment count, then offsets
  } cases[] = {
      {"33 million segments", {0x02000001u, 64}},
      {"no segment", {0, 64}},
      {"first segment inside the header", {1, 16}},
      {"second segment before the first", {2, 70, 66}},
      {"segment past the fragment", {2, 64, 5000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes rle;
    for (std::uint32_t v : c.header) Put32(rle, v);
    rle.resize(64, 0);
    rle.insert(rle.end(), {0xFD, 0, 0x03, 10, 20, 30, 255, 0});
    TImageIO io;
    const auto r = codectest::LoadBytes(io, Dicom({.syntax = "1.2.840.10008.1.2.5", .rows = 2, .data = rle}));
    EXPECT_TRUE(r.aborted);
    EXPECT_NE(r.reason.find("RLE fragment's header is damaged"), std::string::npos) << r.reason;
  }
  // No fragment after the offset table, with and without the delimiter:
  // GDCM's decoder divided by a segment count read from nothing.
  Bytes noFrame = Dicom({.syntax = "1.2.840.10008.1.2.5", .rows = 2, .data = Bytes(8, 0)});
  const Bytes offsetTable = {0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0};
  noFrame.erase(std::search(noFrame.begin(), noFrame.end(), offsetTable.begin(), offsetTable.end()) + 8, noFrame.end() - 8);
  for (const Bytes& file : {noFrame, Bytes(noFrame.begin(), noFrame.end() - 8)}) {
    TImageIO io;
    const auto r = codectest::LoadBytes(io, file);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.reason, "bad DICOM file: RLE pixel data without a frame");
  }
}

// GDCM walks a JPEG 2000 frame's markers (and a JP2 file's boxes) on trust
// before it decodes: a length past the fragment sent it reading far beyond
// (a crash). Such frames are refused first; sound ones load (above).
TEST(Dicom, JpegTwoThousandHeadersThatLeaveTheFragmentAreRefused) {
  const Bytes stream = RampFile(ioJ2K);
  ASSERT_GT(stream.size(), 40u);
  const auto marker = [&](std::uint8_t code) {
    for (std::size_t at = 0; at + 1 < stream.size(); ++at)
      if (stream[at] == 0xFF && stream[at + 1] == code) return at;
    return std::size_t(0);
  };
  const std::size_t qcd = marker(0x5C), cod = marker(0x52);
  ASSERT_NE(qcd, 0u);
  ASSERT_NE(cod, 0u);
  Bytes longQcd = stream;  // a marker segment far longer than the fragment
  longQcd[qcd + 2] = 0xFF, longQcd[qcd + 3] = 0xF0;
  Bytes cutInCod(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cod + 8));  // COD's fields missing
  Bytes shortBox = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10, 0, 0, 0, 3, 'f', 't', 'y', 'p'};  // a box of 3 bytes
  shortBox.resize(40, 0);
  for (const auto& [name, frame] : {std::pair{"marker past the fragment", longQcd}, {"COD cut short", cutInCod}, {"JP2 box too short", shortBox}}) {
    SCOPED_TRACE(name);
    TImageIO io;
    const auto r = codectest::LoadBytes(io, Dicom({.syntax = "1.2.840.10008.1.2.4.90", .columns = 16, .rows = 8, .data = frame}));
    EXPECT_TRUE(r.aborted);
    EXPECT_NE(r.reason.find("JPEG 2000 frame's header is damaged"), std::string::npos) << r.reason;
  }
}

// GDCM copies a decoded frame into a buffer sized from the data set but
// writes what the code stream holds: a frame that does not fit the image is
// refused before it is decoded (it wrote past the buffer).
TEST(Dicom, JpegTwoThousandFramesThatDoNotFitTheImageAreRefused) {
  const Bytes ramp = RampFile(ioJ2K);  // 16x8, one 8-bit component
  const struct {
    const char* name;
    Picture picture;
    const char* reason;
  } cases[] = {
      {"wider than the image", {.syntax = "1.2.840.10008.1.2.4.90", .columns = 8, .rows = 8, .data = ramp}, "frame is 16x8, the image 8x8"},
      {"fewer samples than the image",
       {.syntax = "1.2.840.10008.1.2.4.90", .photometric = "RGB", .columns = 16, .rows = 8, .data = ramp, .samples = 3},
       "frame's components (1) are not the image's samples (3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    const auto r = codectest::LoadBytes(io, Dicom(c.picture));
    EXPECT_TRUE(r.aborted);
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
  }
}

// ---- colour as the photometric interpretation says -------------------------------------------------

struct Rgb {
  int r, g, b;
};
constexpr Rgb kBars[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Full-range YCbCr of a colour, as a YBR_FULL file stores it.
Bytes Ybr(const Rgb& c) {
  const auto round = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  return {round(0.299 * c.r + 0.587 * c.g + 0.114 * c.b), round(128 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b),
          round(128 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b)};
}

// Four bars of 16 columns (kBars), 8 rows, written by our JPEG writer in
// `space`, with its JFIF and Adobe markers taken out: the photometric
// interpretation alone says what the samples are.
Bytes BarsJpeg(TIOJPEGColorspace space, int rows = 8) {
  TImageIO io;
  TIEBitmap& bars = io.IEBitmap();
  bars.Allocate(64, rows, ie24RGB);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = bars.GetScanLine(y) + x * 3;  // BGR
      const Rgb& c = kBars[x / 16];
      p[0] = std::uint8_t(c.b), p[1] = std::uint8_t(c.g), p[2] = std::uint8_t(c.r);
    }
  io.IOParams().JPEG_QUALITY = 100;
  io.IOParams().JPEG_COLORSPACE = space;
  Bytes jpeg = codectest::SaveBytes(io, ioJPEG);
  for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
    const std::size_t length = 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    if (jpeg[at + 1] == 0xE0 || jpeg[at + 1] == 0xEE) jpeg.erase(jpeg.begin() + at, jpeg.begin() + at + length);
    else at += length;
  }
  return jpeg;
}

// RLE data of one frame: one segment a sample, each a literal run.
Bytes RleFrame(const std::vector<Bytes>& planes) {
  Bytes rle;
  Put32(rle, static_cast<std::uint32_t>(planes.size()));
  std::uint32_t offset = 64;
  for (const Bytes& plane : planes) {
    Put32(rle, offset);
    offset += static_cast<std::uint32_t>(plane.size() + 1);
  }
  rle.resize(64, 0);
  for (const Bytes& plane : planes) {
    rle.push_back(static_cast<std::uint8_t>(plane.size() - 1));
    rle.insert(rle.end(), plane.begin(), plane.end());
  }
  return rle;
}

TEST(Dicom, ColourIsConvertedAsThePhotometricInterpretationSays) {
  const std::string jpegBaseline = "1.2.840.10008.1.2.4.50", rleSyntax = "1.2.840.10008.1.2.5";
  Bytes ybrFull, ybr422, yPlane, cbPlane, crPlane, rPlane, gPlane, bPlane;
  for (const Rgb& c : kBars) {
    rPlane.push_back(std::uint8_t(c.r)), gPlane.push_back(std::uint8_t(c.g)), bPlane.push_back(std::uint8_t(c.b));
    const Bytes ybr = Ybr(c);
    ybrFull.insert(ybrFull.end(), ybr.begin(), ybr.end());
    ybr422.insert(ybr422.end(), {ybr[0], ybr[0], ybr[1], ybr[2]});  // two pixels of each colour
    yPlane.push_back(ybr[0]), cbPlane.push_back(ybr[1]), crPlane.push_back(ybr[2]);
  }
  // Two frames of 4:2:2 data: the second has the bars in reverse.
  Bytes twoFrames(ybr422.begin(), ybr422.end());
  for (int bar = 3; bar >= 0; --bar) {
    const Bytes ybr = Ybr(kBars[bar]);
    twoFrames.insert(twoFrames.end(), {ybr[0], ybr[0], ybr[1], ybr[2]});
  }
  struct Case {
    const char* name;
    Picture picture;
    int frame, pixelsABar, tolerance;
    bool reversed;
  } cases[] = {
      {"JPEG baseline, YBR_FULL_422, no JFIF marker",
       {.syntax = jpegBaseline, .photometric = "YBR_FULL_422", .columns = 64, .rows = 8, .data = BarsJpeg(ioJPEG_YCbCr), .samples = 3},
       0, 16, 12, false},
      {"JPEG baseline, YBR_FULL",
       {.syntax = jpegBaseline, .photometric = "YBR_FULL", .columns = 64, .rows = 8, .data = BarsJpeg(ioJPEG_YCbCr), .samples = 3},
       0, 16, 12, false},
      {"JPEG baseline, RGB not transformed, no Adobe marker",
       {.syntax = jpegBaseline, .photometric = "RGB", .columns = 64, .rows = 8, .data = BarsJpeg(ioJPEG_RGB), .samples = 3},
       0, 16, 12, false},
      {"native YBR_FULL", {.photometric = "YBR_FULL", .data = ybrFull, .samples = 3}, 0, 1, 2, false},
      {"native YBR_FULL_422, two bytes a pixel", {.photometric = "YBR_FULL_422", .columns = 8, .data = ybr422, .samples = 3}, 0, 2, 2,
       false},
      {"native YBR_FULL_422, the second frame",
       {.photometric = "YBR_FULL_422", .columns = 8, .data = twoFrames, .samples = 3, .frames = 2}, 1, 2, 2, true},
      {"RLE YBR_FULL", {.syntax = rleSyntax, .photometric = "YBR_FULL", .data = RleFrame({yPlane, cbPlane, crPlane}), .samples = 3}, 0,
       1, 2, false},
      // Segments: each sample's high byte, then its low byte.
      {"RLE RGB, 16 bits a sample",
       {.syntax = rleSyntax, .photometric = "RGB", .bitsAllocated = 16, .bitsStored = 16,
        .data = RleFrame({rPlane, Bytes(4, 0x5A), gPlane, Bytes(4, 0x5A), bPlane, Bytes(4, 0x5A)}), .samples = 3},
       0, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    io.IOParams().SetImageIndex(c.frame);
    const auto r = codectest::LoadBytes(io, Dicom(c.picture));
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(r.warning, "");
    TIEBitmap& bmp = io.IEBitmap();
    ASSERT_EQ(bmp.GetWidth(), c.picture.columns);
    ASSERT_EQ(bmp.GetPixelFormat(), ie24RGB);
    // The middle of each bar (JPEG's chroma runs over the edges).
    for (int y = 0; y < c.picture.rows; ++y)
      for (int x = 0; x < c.picture.columns; ++x) {
        if (x % c.pixelsABar < c.pixelsABar / 4 || x % c.pixelsABar > c.pixelsABar * 3 / 4) continue;
        const int bar = x / c.pixelsABar;
        const Rgb& want = kBars[c.reversed ? 3 - bar : bar];
        const std::uint8_t* p = bmp.GetScanLine(y) + x * 3;  // BGR
        ASSERT_NEAR(p[2], want.r, c.tolerance) << x << "," << y;
        ASSERT_NEAR(p[1], want.g, c.tolerance) << x << "," << y;
        ASSERT_NEAR(p[0], want.b, c.tolerance) << x << "," << y;
      }
  }
}

// The frames the reader decodes itself (one frame of JPEG baseline in YBR
// colour through our JPEG reader, one native frame of 8-bit RGB or YBR_FULL
// where it lies in the file) give what GDCM gave.

// One frame is every fragment, one after the other (GDCM's parser wants
// the JPEG header in the first).
TEST(Dicom, AJpegFrameInManyFragmentsIsTheFrameInOne) {
  const Bytes jpeg = BarsJpeg(ioJPEG_YCbCr, 32);
  auto load = [&](std::size_t fragmentBytes, TImageIO& io) {
    const auto r = codectest::LoadBytes(io, Dicom({.syntax = "1.2.840.10008.1.2.4.50", .photometric = "YBR_FULL_422", .columns = 64,
                                                   .rows = 32, .data = jpeg, .samples = 3, .fragmentBytes = fragmentBytes}));
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(r.warning, "");
  };
  TImageIO one;
  load(0, one);
  ASSERT_EQ(one.IEBitmap().GetHeight(), 32);
  for (const std::size_t bytes : {std::size_t(256), std::size_t(400), jpeg.size() / 2 + 1}) {
    SCOPED_TRACE(bytes);
    TImageIO many;
    load(bytes, many);
    ASSERT_EQ(many.IEBitmap().GetHeight(), 32);
    for (int y = 0; y < 32; ++y) ASSERT_EQ(std::memcmp(one.IEBitmap().GetScanLine(y), many.IEBitmap().GetScanLine(y), 64 * 3), 0) << y;
  }
}

// JPEG data cut short keeps the rows decoded before the cut, with the JPEG
// reader's warning naming the rest; data that is not JPEG fails.
TEST(Dicom, DamagedJpegFramesWarnOrFailAsTheJpegReaderDoes) {
  const Bytes jpeg = BarsJpeg(ioJPEG_YCbCr, 64);
  // Cut halfway through the coded data.
  std::size_t sos = 2;
  while (sos + 4 <= jpeg.size() && jpeg[sos + 1] != 0xDA) sos += 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]);
  const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(sos + (jpeg.size() - sos) / 2));
  TImageIO io;
  auto r = codectest::LoadBytes(io, Dicom({.syntax = "1.2.840.10008.1.2.4.50", .photometric = "YBR_FULL", .columns = 64, .rows = 64,
                                           .data = cut, .samples = 3}));
  ASSERT_FALSE(r.aborted) << r.reason;
  EXPECT_EQ(r.warning.rfind("truncated JPEG data, rows ", 0), 0u) << r.warning;
  EXPECT_NEAR(io.IEBitmap().GetScanLine(0)[2 + 8 * 3], 255, 12);  // red at the top
  Bytes notJpeg = jpeg;
  notJpeg[0] = notJpeg[1] = 0x20;
  r = codectest::LoadBytes(io, Dicom({.syntax = "1.2.840.10008.1.2.4.50", .photometric = "YBR_FULL", .columns = 64, .rows = 64,
                                      .data = notJpeg, .samples = 3}));
  EXPECT_TRUE(r.aborted);
  EXPECT_FALSE(r.reason.empty());
}

// Native RGB comes as it is stored, whatever follows the pixels; cut short,
// it is black past the end, with the warning the load has always given.
TEST(Dicom, NativeRgbIsReadWhereItLies) {
  Bytes rgb;  // 3 x 2: an odd width, so the bitmap's rows are padded
  for (int i = 0; i < 18; ++i) rgb.push_back(static_cast<std::uint8_t>(10 + i * 13));
  Bytes padding;  // a trailing padding element
  Put16(padding, 0xFFFC);
  Put16(padding, 0xFFFC);
  padding.insert(padding.end(), {'O', 'B', 0, 0});
  Put32(padding, 4);
  padding.insert(padding.end(), 4, 0x77);
  const struct {
    const char* name;
    Bytes data, after;
    std::size_t kept;  // bytes of the frame the file holds
    const char* warning;
  } cases[] = {
      {"whole", rgb, {}, 18, ""},
      {"padding after the pixels", rgb, padding, 18, ""},
      {"cut short", Bytes(rgb.begin(), rgb.begin() + 10), {}, 10, "DICOM pixel data cut short (10 of 18 bytes); the rest is black"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    const auto r = codectest::LoadBytes(io, Dicom({.photometric = "RGB", .columns = 3, .rows = 2, .data = c.data, .samples = 3, .after = c.after}));
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(r.warning, c.warning);
    TIEBitmap& bmp = io.IEBitmap();
    ASSERT_EQ(bmp.GetPixelFormat(), ie24RGB);
    ASSERT_EQ(bmp.GetWidth(), 3);
    ASSERT_EQ(bmp.GetHeight(), 2);
    for (std::size_t i = 0; i < 18; ++i) {
      const std::uint8_t* pixel = bmp.GetScanLine(static_cast<int>(i / 9)) + (i % 9) / 3 * 3;  // BGR
      EXPECT_EQ(pixel[2 - i % 3], i < c.kept ? rgb[i] : 0) << i;
    }
  }
}

// Native 4:2:2 data cut short is measured at two bytes a pixel.
TEST(Dicom, NativeYbr422CutShortWarnsAtItsOwnSize) {
  const Bytes ybr = Ybr({255, 0, 0});
  TImageIO io;
  const auto r = codectest::LoadBytes(io, Dicom({.photometric = "YBR_FULL_422", .rows = 2, .data = {ybr[0], ybr[0], ybr[1], ybr[2],
                                                                                                      ybr[0], ybr[0]},
                                                 .samples = 3}));
  ASSERT_FALSE(r.aborted) << r.reason;
  EXPECT_NE(r.warning.find("DICOM pixel data cut short (6 of 16 bytes)"), std::string::npos) << r.warning;
  EXPECT_NEAR(io.IEBitmap().GetScanLine(0)[2], 255, 2);
}

// ---- grey and RLE frames decoded here, as rows ---------------------------------------------------
// Native grey frames are read where they lie in the file and one frame of
// RLE (grey, or 8-bit colour) is decoded here, both as rows: the rows are
// the load's, with its warning, and an RLE frame gives what GDCM gives (the
// same frame in a file of two, which GDCM decodes). RLE that GDCM would
// judge (a segment cut short, the wrong segment count) is left to it.

// What a file gives, whole or as rows: the rows, the outcome.
struct Shown {
  bool aborted = false, streamed = false;
  std::string reason, warning;
  std::vector<Bytes> rows;
};

Shown LoadWhole(const Bytes& file, int frame = 0) {
  TImageIO io;
  io.IOParams().SetImageIndex(frame);
  const auto r = codectest::LoadBytes(io, file);
  Shown shown{r.aborted, false, r.reason, r.warning, {}};
  TIEBitmap& bmp = io.IEBitmap();
  if (!r.aborted)
    for (int y = 0; y < bmp.GetHeight(); ++y)
      shown.rows.emplace_back(bmp.GetScanLine(y), bmp.GetScanLine(y) + std::size_t(bmp.GetWidth()) * bmp.GetBitCount() / 8);
  return shown;
}

Shown ReadRows(const Bytes& file, int frame = 0) {
  TIEQuietOutcome outcome;
  TIOParamsVals params;
  params.SetImageIndex(frame);
  const auto rows = DICOMOpenRows(std::make_unique<TMemoryStream>(file.data(), std::int64_t(file.size())), params, outcome.Progress());
  Shown shown{outcome.Abort, rows != nullptr, outcome.Reason, outcome.Warning, {}};
  for (int y = 0; rows != nullptr && y < rows->Height(); ++y) {
    Bytes row(rows->RowBytes());
    if (!rows->ReadRow(row.data())) break;
    shown.rows.push_back(row);
  }
  shown.aborted = outcome.Abort;
  shown.reason = outcome.Reason;
  shown.warning = outcome.Warning;
  return shown;
}

// A PackBits repeat run of `count` (2..128) bytes of `value`.
Bytes Repeat(int count, std::uint8_t value) { return {static_cast<std::uint8_t>(257 - count), value}; }

// RLE of one frame from its segments as they are coded.
Bytes RleSegments(const std::vector<Bytes>& segments) {
  Bytes rle;
  Put32(rle, static_cast<std::uint32_t>(segments.size()));
  std::uint32_t offset = 64;
  for (const Bytes& segment : segments) {
    Put32(rle, offset);
    offset += static_cast<std::uint32_t>(segment.size());
  }
  rle.resize(64, 0);
  for (const Bytes& segment : segments) rle.insert(rle.end(), segment.begin(), segment.end());
  return rle;
}

TEST(Dicom, GreyAndRleFramesReadHereAreTheLoadsRows) {
  const std::string rle = "1.2.840.10008.1.2.5";
  Bytes ramp16, bits;  // 5 x 3 samples of 12 bits; 13 x 3 of one bit
  for (int i = 0; i < 15; ++i) Put16(ramp16, static_cast<std::uint32_t>(0xF000 | (i * 273)));
  for (int i = 0; i < 5; ++i) bits.push_back(static_cast<std::uint8_t>(0x5A ^ (i * 37)));
  Bytes twoFrames = ramp16;
  for (int i = 0; i < 15; ++i) Put16(twoFrames, static_cast<std::uint32_t>(4000 - i * 200));
  // RLE of 7 x 3: runs that cross rows; 16-bit signed samples as a high and a low segment.
  const Bytes grey8 = RleSegments({[&] {
    Bytes s = Repeat(10, 40);
    s.insert(s.end(), {4, 1, 2, 3, 250, 255});
    const Bytes tail = Repeat(6, 200);
    s.insert(s.end(), tail.begin(), tail.end());
    return s;
  }()});
  const Bytes signed16 = RleSegments({[] {
                                        Bytes s = Repeat(11, 0xFF);  // -256 .. -1 ...
                                        s.insert(s.end(), {9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
                                        return s;
                                      }(),
                                      [] {
                                        Bytes s = {20};
                                        for (int i = 0; i < 21; ++i) s.push_back(static_cast<std::uint8_t>(i * 12));
                                        return s;
                                      }()});
  Bytes r, g, b;
  for (int i = 0; i < 21; ++i) r.push_back(std::uint8_t(i * 12)), g.push_back(std::uint8_t(255 - i * 5)), b.push_back(std::uint8_t(i * i));
  const Bytes colour = RleFrame({r, g, b});
  Bytes cut = RleSegments({Repeat(10, 40)});  // 10 of the 21 bytes
  const Bytes twoSegments = RleSegments({Repeat(21, 40), Repeat(21, 50)});
  // What must show the same: the bits as bytes, the second frame alone.
  Bytes bitsAsBytes;
  for (int i = 0; i < 13 * 3; ++i) bitsAsBytes.push_back((bits[i / 8] >> (i % 8)) & 1);
  const Picture bitsAlone = {.columns = 13, .rows = 3, .data = bitsAsBytes};
  const Picture secondAlone = {.columns = 5, .rows = 3, .bitsAllocated = 16, .bitsStored = 16, .data = Bytes(twoFrames.begin() + 30, twoFrames.end())};
  struct Case {
    const char* name;
    Picture picture;
    int frame;
    bool streams;
    const char* warning;
    const Picture* same = nullptr;
  } cases[] = {
      {"native 12 of 16 bits, the frame's range", {.columns = 5, .rows = 3, .bitsAllocated = 16, .bitsStored = 12, .data = ramp16}, 0, true, ""},
      {"native 8 bits, MONOCHROME1 windowed",
       {.photometric = "MONOCHROME1", .columns = 5, .rows = 3, .window = "100\\80", .data = Bytes(ramp16.begin(), ramp16.begin() + 15)},
       0, true, ""},
      {"native 1 bit, rows across bytes", {.columns = 13, .rows = 3, .bitsAllocated = 1, .bitsStored = 1, .data = bits}, 0, true, "",
       &bitsAlone},
      {"native 16 bits cut short",
       {.columns = 5, .rows = 3, .bitsAllocated = 16, .bitsStored = 12, .data = Bytes(ramp16.begin(), ramp16.begin() + 13)}, 0, true,
       "DICOM pixel data cut short (14 of 30 bytes); the rest is black"},
      {"native, the second of two frames",
       {.columns = 5, .rows = 3, .bitsAllocated = 16, .bitsStored = 16, .data = twoFrames, .frames = 2}, 1, true, "",
       &secondAlone},
      {"RLE 8 bits", {.syntax = rle, .columns = 7, .rows = 3, .data = grey8}, 0, true, ""},
      {"RLE 16 bits signed",
       {.syntax = rle, .columns = 7, .rows = 3, .bitsAllocated = 16, .bitsStored = 16, .pixelRepresentation = 1, .data = signed16}, 0,
       true, ""},
      {"RLE RGB", {.syntax = rle, .photometric = "RGB", .columns = 7, .rows = 3, .data = colour, .samples = 3}, 0, true, ""},
      {"RLE YBR_FULL", {.syntax = rle, .photometric = "YBR_FULL", .columns = 7, .rows = 3, .data = colour, .samples = 3}, 0, true, ""},
      {"RLE cut short", {.syntax = rle, .columns = 7, .rows = 3, .data = cut}, 0, false, nullptr},
      {"RLE with a segment too many", {.syntax = rle, .columns = 7, .rows = 3, .data = twoSegments}, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Dicom(c.picture);
    const Shown whole = LoadWhole(file, c.frame), rows = ReadRows(file, c.frame);
    EXPECT_EQ(rows.streamed, c.streams);
    if (c.warning != nullptr) {
      ASSERT_FALSE(whole.aborted) << whole.reason;
      EXPECT_EQ(whole.warning, c.warning);
      ASSERT_EQ(whole.rows.size(), static_cast<std::size_t>(c.picture.rows));
    }
    if (rows.streamed) {
      EXPECT_EQ(rows.rows, whole.rows);
      EXPECT_EQ(rows.warning, whole.warning);
      EXPECT_EQ(rows.aborted, whole.aborted);
    } else {
      EXPECT_FALSE(rows.aborted) << rows.reason;  // nothing failed: the load has GDCM decode it
    }
    if (c.same != nullptr) {
      EXPECT_EQ(whole.rows, LoadWhole(Dicom(*c.same)).rows);
    }
    if (c.picture.syntax == rle && c.streams) {
      // GDCM decodes the frame when a second one follows it.
      Picture two = c.picture;
      two.frames = 2;
      two.fragmentBytes = c.picture.data.size();
      two.data.insert(two.data.end(), c.picture.data.begin(), c.picture.data.end());
      const Shown gdcm = LoadWhole(Dicom(two));
      ASSERT_FALSE(gdcm.aborted) << gdcm.reason;
      EXPECT_EQ(whole.rows, gdcm.rows);
    }
  }
}

// One frame of JPEG 2000 in 8-bit RGB is decoded by our JPEG 2000 reader a
// band at a time (here in five bands or more): the pixels coded; cut short, it
// fails as GDCM fails it.
TEST(Dicom, RgbJpegTwoThousandShowsThePixelsCoded) {
  constexpr int kWidth = 24, kHeight = 2600;
  TImageIO coded;
  TIEBitmap& picture = coded.IEBitmap();
  picture.Allocate(kWidth, kHeight, ie24RGB);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = picture.GetScanLine(y) + x * 3;
      p[0] = static_cast<std::uint8_t>(x * 10), p[1] = static_cast<std::uint8_t>(y % 256), p[2] = static_cast<std::uint8_t>((x * y) % 251);
    }
  const Bytes j2k = codectest::SaveBytes(coded, ioJ2K);
  ASSERT_GE(j2k.size(), 4u);
  ASSERT_EQ(j2k[0], 0xFF);  // a bare code stream, as DICOM holds it
  const Picture rgb = {.syntax = "1.2.840.10008.1.2.4.90", .photometric = "RGB", .columns = kWidth, .rows = kHeight, .data = j2k, .samples = 3};
  const Shown shown = LoadWhole(Dicom(rgb));
  ASSERT_FALSE(shown.aborted) << shown.reason;
  EXPECT_EQ(shown.warning, "");
  ASSERT_EQ(shown.rows.size(), static_cast<std::size_t>(kHeight));
  for (int y = 0; y < kHeight; ++y) ASSERT_EQ(std::memcmp(shown.rows[y].data(), picture.GetScanLine(y), kWidth * 3), 0) << y;
  Picture cut = rgb;
  cut.data.resize(j2k.size() * 2 / 3);
  const Shown damaged = LoadWhole(Dicom(cut));
  EXPECT_TRUE(damaged.aborted);
  EXPECT_EQ(damaged.reason, "DICOM pixel data could not be decoded");
}

// Lossless JPEG (process 14) of one component, coded here: every category
// a 5-bit code; predictor 1..7, point transform 0.
Bytes LosslessJpeg(const std::vector<int>& samples, int width, int height, int precision, int predictor) {
  Bytes out = {0xFF, 0xD8, 0xFF, 0xC4, 0, 2 + 17 + 17, 0x00};
  for (int length = 1; length <= 16; ++length) out.push_back(length == 5 ? 17 : 0);
  for (int symbol = 0; symbol <= 16; ++symbol) out.push_back(static_cast<std::uint8_t>(symbol));
  out.insert(out.end(), {0xFF, 0xC3, 0, 11, static_cast<std::uint8_t>(precision), static_cast<std::uint8_t>(height >> 8),
                         static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 1, 1,
                         0x11, 0});
  out.insert(out.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, static_cast<std::uint8_t>(predictor), 0, 0});
  int byte = 0, used = 0;
  auto put = [&](int value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte = byte << 1 | ((value >> i) & 1);
      if (++used == 8) {
        out.push_back(static_cast<std::uint8_t>(byte));
        if (byte == 0xFF) out.push_back(0);
        byte = used = 0;
      }
    }
  };
  auto at = [&](int x, int y) { return samples[static_cast<std::size_t>(y) * width + x]; };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int predicted = 0;
      if (y == 0) {
        predicted = x == 0 ? 1 << (precision - 1) : at(x - 1, y);
      } else if (x == 0) {
        predicted = at(0, y - 1);
      } else {
        const int a = at(x - 1, y), b = at(x, y - 1), c = at(x - 1, y - 1);
        const int predictions[8] = {0, a, b, c, a + b - c, a + ((b - c) >> 1), b + ((a - c) >> 1), (a + b) >> 1};
        predicted = predictions[predictor];
      }
      int difference = (at(x, y) - predicted) & 0xFFFF;
      if (difference > 32768) difference -= 65536;
      int category = 0;
      while (category < 16 && (1 << category) <= std::abs(difference)) ++category;
      put(category, 5);
      if (category > 0 && category < 16) put(difference > 0 ? difference : difference + (1 << category) - 1, category);
    }
  if (used > 0) put((1 << (8 - used)) - 1, 8 - used);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A grey frame of lossless JPEG is decoded here (GDCM given a one-pixel
// copy): it shows what the same samples stored natively show, whatever the
// predictor, and so does one the decoder leaves to GDCM.
TEST(Dicom, LosslessJpegShowsTheSamplesCoded) {
  constexpr int kWidth = 9, kHeight = 5;
  std::vector<int> wide, narrow;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    wide.push_back((i * 397 + (i % 7) * 1500) % 4096);
    narrow.push_back((i * 37 + (i % 3) * 90) % 256);
  }
  Bytes wideNative, narrowNative;
  for (int i = 0; i < kWidth * kHeight; ++i) Put16(wideNative, static_cast<std::uint32_t>(wide[i])), narrowNative.push_back(std::uint8_t(narrow[i]));
  for (int predictor = 1; predictor <= 7; ++predictor) {
    SCOPED_TRACE(predictor);
    const struct {
      Picture native;
      std::vector<int> samples;
      int precision;
    } cases[] = {{{.columns = kWidth, .rows = kHeight, .bitsAllocated = 16, .bitsStored = 12, .data = wideNative}, wide, 12},
                 {{.columns = kWidth, .rows = kHeight, .data = narrowNative}, narrow, 8}};
    for (const auto& c : cases) {
      Picture coded = c.native;
      coded.syntax = "1.2.840.10008.1.2.4.57";
      coded.data = LosslessJpeg(c.samples, kWidth, kHeight, c.precision, predictor);
      const Shown shown = LoadWhole(Dicom(coded)), native = LoadWhole(Dicom(c.native));
      ASSERT_FALSE(shown.aborted) << shown.reason;
      EXPECT_EQ(shown.warning, "");
      EXPECT_EQ(shown.rows, native.rows);
      // A restart interval of the whole image: the decoder here declines
      // it, and GDCM, reading the file again, decodes it.
      const std::uint8_t dri[] = {0xFF, 0xDD, 0, 4, 0, kWidth * kHeight};
      coded.data.insert(coded.data.begin() + 2, std::begin(dri), std::end(dri));
      const Shown restarted = LoadWhole(Dicom(coded));
      ASSERT_FALSE(restarted.aborted) << restarted.reason;
      EXPECT_EQ(restarted.rows, native.rows);
    }
  }
}

// The decoder itself gives back every sample coded, for each predictor;
// what it does not take (data cut short, a restart interval, more than the
// image's size) it leaves to GDCM.
TEST(Dicom, LosslessJpegDecoderGivesBackTheSamplesOrDeclines) {
  constexpr int kWidth = 9, kHeight = 5;
  std::vector<int> samples;
  for (int i = 0; i < kWidth * kHeight; ++i) samples.push_back((i * 7919 + (i % 5) * 20000) % 65536);
  for (int predictor = 1; predictor <= 7; ++predictor) {
    SCOPED_TRACE(predictor);
    std::vector<std::uint8_t> out;
    const Bytes coded = LosslessJpeg(samples, kWidth, kHeight, 16, predictor);
    ASSERT_TRUE(DecodeLosslessJpeg(coded.data(), coded.size(), kWidth, kHeight, true, out));
    ASSERT_EQ(out.size(), samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(out[2 * i] | out[2 * i + 1] << 8, samples[i]) << i;
  }
  const Bytes coded = LosslessJpeg(samples, kWidth, kHeight, 16, 4);
  Bytes restart = coded;
  const std::uint8_t dri[] = {0xFF, 0xDD, 0, 4, 0, 3};
  restart.insert(restart.begin() + 2, std::begin(dri), std::end(dri));
  const struct {
    const char* name;
    Bytes data;
    int width, height;
  } declined[] = {
      {"cut short", Bytes(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(coded.size() / 2)), kWidth, kHeight},
      {"no end of image", Bytes(coded.begin(), coded.end() - 2), kWidth, kHeight},
      {"a restart interval", restart, kWidth, kHeight},
      {"not the image's size", coded, kWidth + 1, kHeight},
  };
  for (const auto& c : declined) {
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(DecodeLosslessJpeg(c.data.data(), c.data.size(), c.width, c.height, true, out)) << c.name;
  }
}

// ---- segmented palette tables ---------------------------------------------------------------------

// A segmented table's items: bytes for 8-bit entries, words for 16-bit ones.
Bytes Items(int bits, std::initializer_list<int> items) {
  Bytes b;
  for (int v : items) {
    if (bits == 8) b.push_back(static_cast<std::uint8_t>(v));
    else Put16(b, static_cast<std::uint32_t>(v));
  }
  if (b.size() % 2 != 0) b.push_back(0);
  return b;
}

void LongElement(Bytes& b, std::uint16_t group, std::uint16_t element, const Bytes& value) {
  Put16(b, group);
  Put16(b, element);
  b.insert(b.end(), {'O', 'W', 0, 0});
  Put32(b, static_cast<std::uint32_t>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
}

// A palette image of the eight values 0..7 through three segmented
// tables of `entries`, the first mapping value `first`.
Bytes SegmentedPalette(int bits, int entries, int first, const Bytes& red, const Bytes& green, const Bytes& blue) {
  Bytes more;
  for (int c = 0; c < 3; ++c) {
    Put16(more, 0x0028);
    Put16(more, static_cast<std::uint32_t>(0x1101 + c));
    more.insert(more.end(), {'U', 'S', 6, 0});
    Put16(more, static_cast<std::uint32_t>(entries));
    Put16(more, static_cast<std::uint32_t>(first));
    Put16(more, static_cast<std::uint32_t>(bits));
  }
  const Bytes* tables[] = {&red, &green, &blue};
  for (int c = 0; c < 3; ++c) LongElement(more, 0x0028, static_cast<std::uint16_t>(0x1221 + c), *tables[c]);
  return Dicom({.photometric = "PALETTE COLOR", .columns = 8, .data = {0, 1, 2, 3, 4, 5, 6, 7}, .more = more});
}

TEST(Dicom, SegmentedPalettesExpandAsTheStandardSays) {
  // Red: discrete 10, linear to 40 in three steps, then the indirect copy
  // of both (from byte offset 0) and a linear step back down; green and blue
  // one discrete segment each. 16-bit tables are shown by their high byte.
  const std::vector<int> red = {10, 20, 30, 40, 10, 20, 30, 40}, green = {0, 5, 10, 15, 20, 25, 30, 35};
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    const int k = bits == 8 ? 1 : 256, top = bits == 8 ? 255 : 0xFFFF;
    // The indirect segment's offset: four bytes, or two words, low half first.
    const Bytes redTable = bits == 8 ? Items(8, {0, 1, 10, 1, 3, 40, 2, 2, 0, 0, 0, 0})
                                     : Items(16, {0, 1, 10 * k, 1, 3, 40 * k, 2, 2, 0, 0});
    const Bytes greenTable = Items(bits, {0, 8, 0, 5 * k, 10 * k, 15 * k, 20 * k, 25 * k, 30 * k, 35 * k});
    const Bytes blueTable = Items(bits, {0, 1, top, 1, 7, top});
    TImageIO io;
    const auto r = codectest::LoadBytes(io, SegmentedPalette(bits, 8, 0, redTable, greenTable, blueTable));
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(r.warning, "");
    TIEBitmap& bmp = io.IEBitmap();
    ASSERT_EQ(bmp.GetPixelFormat(), ie24RGB);
    for (int x = 0; x < 8; ++x) {
      const std::uint8_t* p = bmp.GetScanLine(0) + x * 3;
      EXPECT_EQ(p[2], red[x]) << x;
      EXPECT_EQ(p[1], green[x]) << x;
      EXPECT_EQ(p[0], 255) << x;
    }
  }
}

// Tables that lie fail cleanly: none grows past its descriptor or loops.
TEST(Dicom, BadSegmentedPalettesFailWithAReason) {
  const Bytes fine = Items(16, {0, 8, 0, 0, 0, 0, 0, 0, 0, 0});
  const struct {
    const char* name;
    std::initializer_list<int> red;
    const char* reason;
  } cases[] = {
      {"past the descriptor's 8 entries", {0, 1, 0, 1, 8, 0xFF00}, "more entries than its descriptor says"},
      {"an indirect segment that copies itself", {0, 1, 0x1000, 2, 1, 6, 0}, "an indirect segment that copies another"},
      {"an indirect segment that copies more than there is", {0, 1, 0x1000, 2, 2, 14, 0, 0, 1, 0x2000}, "copies past the end"},
      {"an indirect segment pointing outside", {0, 1, 0x1000, 2, 1, 200, 0}, "points outside the data"},
      {"an odd byte offset", {0, 1, 0x1000, 2, 1, 3, 0}, "points outside the data"},
      {"a linear segment first", {1, 3, 0x4000}, "a linear or indirect segment first"},
      {"an unknown segment type", {0, 1, 0x1000, 3, 1, 5}, "an unknown segment type"},
      {"a discrete segment past the end", {0, 5, 1, 2}, "a segment past the end"},
      {"nothing", {}, "bad DICOM palette"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    const auto r = codectest::LoadBytes(io, SegmentedPalette(16, 8, 0, Items(16, c.red), fine, fine));
    EXPECT_TRUE(r.aborted);
    EXPECT_NE(r.reason.find("bad DICOM palette"), std::string::npos) << r.reason;
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
  }
}

// A table shorter than its descriptor repeats its last entry, with a
// warning; values before the first one mapped take the first entry.
TEST(Dicom, ShortSegmentedPaletteWarnsAndRepeatsItsLastEntry) {
  const Bytes four = Items(8, {0, 4, 10, 20, 30, 40});
  TImageIO io;
  const auto r = codectest::LoadBytes(io, SegmentedPalette(8, 8, 2, four, four, four));
  ASSERT_FALSE(r.aborted) << r.reason;
  EXPECT_NE(r.warning.find("DICOM palette shorter than its descriptor says (4 of 8 entries)"), std::string::npos) << r.warning;
  const int want[8] = {10, 10, 10, 20, 30, 40, 40, 40};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(io.IEBitmap().GetScanLine(0)[x * 3], want[x]) << x;
}
#endif

}  // namespace
}  // namespace pravik
