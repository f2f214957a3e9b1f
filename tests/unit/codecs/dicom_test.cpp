// DICOM: lengths the file states are checked against what it holds before
// the library allocates them.
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imageio/base/formats.h"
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
  UnsignedShort(b, 0x0028, 0x0002, 1);
  Short(b, 0x0028, 0x0004, "CS", p.photometric);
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
  Bytes data = p.data;
  if (data.size() % 2 != 0) data.push_back(0);
  Put16(b, 0x7FE0);
  Put16(b, 0x0010);
  b.insert(b.end(), {'O', p.bitsAllocated == 16 ? std::uint8_t('W') : std::uint8_t('B'), 0, 0});
  if (p.syntax == "1.2.840.10008.1.2.1") {
    Put32(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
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
  // Encapsulated: an empty offset table, one fragment, the delimiter.
  Put32(b, 0xFFFFFFFFu);
  for (const Bytes& item : {Bytes(), data}) {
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
  TImageIO io;
  const auto r = codectest::LoadBytes(io, Dicom({.rows = 2, .window = "128\\256", .data = {255, 255, 255, 255, 200, 200}}));
  ASSERT_FALSE(r.aborted) << r.reason;
  EXPECT_NE(r.warning.find("DICOM pixel data cut short (6 of 8 bytes)"), std::string::npos) << r.warning;
  TIEBitmap& bmp = io.IEBitmap();
  ASSERT_EQ(bmp.GetHeight(), 2);
  const std::uint8_t expected[8] = {255, 255, 255, 255, 200, 200, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bmp.GetScanLine(i / 4)[i % 4], expected[i]) << i;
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
}
#endif

}  // namespace
}  // namespace pravik
