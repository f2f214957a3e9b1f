// EXIF blocks: reading them from JPEG files into the record (both byte
// orders, signed values, stored tags, thumbnail, resolution), writing them
// back rebuilt, and the size limit of one APP1 marker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_dirwrite.h"
#include "codecs/tiff/tiff_exif.h"
#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/base/metadata.h"
#include "imageio/base/params.h"
#include "imageio/imageio.h"
#include "unit/codecs/codec_test_util.h"

namespace pravik {
namespace {

using codectest::Bytes;
using codectest::LoadBytes;
using codectest::Loaded;
using codectest::SaveBytes;

// ---- a hand-made EXIF block in either byte order ------------------------------------------------

struct Entry {
  // tag and type go straight into the 12-byte directory entry. count is the number of values of
  // that type, not the byte size of data: for example 10 for the ten maker-note bytes, or 3 for
  // the three GPS rationals of 8 bytes each.
  std::uint16_t tag, type;
  std::uint32_t count;
  Bytes data;  // already in the block's byte order
};

// Builds TIFF structures in one chosen byte order: big-endian with an "MM" mark when big is true,
// little-endian with "II" otherwise. Every multi-byte number, including offsets, goes through U16
// and U32 so that the whole block keeps that order.
class BlockMaker {
 public:
  explicit BlockMaker(bool big) : big_(big) {}
  // Keeps only the low 16 bits. For 0x1234 it gives 12 34 when big and 34 12 otherwise, because
  // Byte truncates each shifted value to 8 bits.
  Bytes U16(std::uint32_t v) const { return big_ ? Bytes{Byte(v >> 8), Byte(v)} : Bytes{Byte(v), Byte(v >> 8)}; }
  // Built from two U16 halves with the high half first when big. Offset 8 becomes 00 00 00 08 in
  // big order and 08 00 00 00 in little order.
  Bytes U32(std::uint32_t v) const {
    Bytes hi = U16(v >> 16), lo = U16(v & 0xFFFF);
    Bytes r = big_ ? hi : lo;
    const Bytes& second = big_ ? lo : hi;
    r.insert(r.end(), second.begin(), second.end());
    return r;
  }
  // Numerator then denominator, each cast to 32 bits. A negative numerator such as -7 is stored as
  // its two's-complement pattern 0xFFFFFFF9. Only a reader that treats type 10 as signed gets -0.7
  // back; an unsigned read gives 4294967289 / 10, the 429,496,729 named in the first test.
  Bytes Rational(std::int64_t n, std::int64_t d) const {
    Bytes r = U32(static_cast<std::uint32_t>(n)), b = U32(static_cast<std::uint32_t>(d));
    r.insert(r.end(), b.begin(), b.end());
    return r;
  }

  // "Exif\0\0", header, IFD0 (with links to the EXIF and GPS directories
  // when given), then IFD1 with the thumbnail's JPEG bytes.
  Bytes Make(std::vector<Entry> ifd0, const std::vector<Entry>& exif, const std::vector<Entry>& gps,
             const Bytes& thumb) const {
    // Byte-order mark, the number 42, and offset 8 of IFD0. All offsets in the block count from
    // this mark, not from the "Exif\0\0" prefix.
    Bytes t = big_ ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    Append(t, U16(42));
    Append(t, U32(8));
    // Directories are placed one after another; each one's values follow it.
    const std::size_t linkAt = DirSize(ifd0, !exif.empty(), !gps.empty());
    std::size_t at = 8 + linkAt;
    std::uint32_t exifAt = 0, gpsAt = 0;
    Bytes rest;
    if (!exif.empty()) {
      exifAt = static_cast<std::uint32_t>(at);
      Bytes d = Dir(exif, exifAt, 0);
      at += d.size();
      Append(rest, d);
    }
    if (!gps.empty()) {
      gpsAt = static_cast<std::uint32_t>(at);
      Bytes d = Dir(gps, gpsAt, 0);
      at += d.size();
      Append(rest, d);
    }
    std::uint32_t ifd1 = 0;
    if (!thumb.empty()) {
      ifd1 = static_cast<std::uint32_t>(at);
      // The thumbnail directory has three entries whose values all fit inline, so it has no value
      // area. The JPEG bytes therefore start right after the 4-byte next pointer, at ifd1 + 42.
      const std::uint32_t jpegAt = ifd1 + 2 + 3 * 12 + 4;
      Bytes d = Dir({{259, 3, 1, Pad(U16(6))}, {513, 4, 1, U32(jpegAt)}, {514, 4, 1, U32(std::uint32_t(thumb.size()))}},
                    ifd1, 0);
      Append(rest, d);
      Append(rest, thumb);
    }
    // Links are added only now that their offsets are known. Dir sorts the entries, so appending
    // here still gives ascending tag order.
    if (exifAt) ifd0.push_back({34665, 4, 1, U32(exifAt)});
    if (gpsAt) ifd0.push_back({34853, 4, 1, U32(gpsAt)});
    // IFD0 sits at offset 8. Its next pointer is IFD1's offset, or 0 when there is no thumbnail,
    // which ends the chain.
    Bytes d0 = Dir(ifd0, 8, ifd1);
    Append(t, d0);
    Append(t, rest);
    Bytes block = {'E', 'x', 'i', 'f', 0, 0};
    Append(block, t);
    return block;
  }

  // Left-justifies a value of up to 4 bytes in the entry's 4-byte value field. A SHORT's 2 bytes
  // are followed by two zero bytes.
  static Bytes Pad(Bytes b) {
    b.resize(4, 0);
    return b;
  }

 private:
  static std::uint8_t Byte(std::uint32_t v) { return static_cast<std::uint8_t>(v); }
  static void Append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }
  // Counts only values over 4 bytes, since shorter ones sit inline, and rounds each one up to an
  // even size as Dir pads them. The 7-byte lens text counts as 8 and the 6-byte make text stays 6.
  static std::size_t ValuesSize(const std::vector<Entry>& entries) {
    std::size_t n = 0;
    for (const Entry& e : entries) n += e.data.size() > 4 ? (e.data.size() + 1) & ~std::size_t(1) : 0;
    return n;
  }
  // Count word, 12 bytes per entry (links included), next pointer, then the value area. This must
  // match what Dir writes, or every later offset is wrong.
  std::size_t DirSize(const std::vector<Entry>& entries, bool exif, bool gps) const {
    return 2 + 12 * (entries.size() + exif + gps) + 4 + ValuesSize(entries);
  }
  // Takes the entries by value so it can sort them. at is this directory's own offset, which makes
  // each value offset it writes absolute within the TIFF data.
  Bytes Dir(std::vector<Entry> entries, std::uint32_t at, std::uint32_t next) const {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    Bytes d = U16(static_cast<std::uint32_t>(entries.size())), values;
    // The value area starts right after the entries and the 4-byte next pointer.
    std::uint32_t valueAt = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    for (const Entry& e : entries) {
      Append(d, U16(e.tag));
      Append(d, U16(e.type));
      Append(d, U32(e.count));
      if (e.data.size() <= 4) {
        Append(d, Pad(e.data));
      } else {
        Append(d, U32(valueAt + static_cast<std::uint32_t>(values.size())));
        Append(values, e.data);
        // The pad byte keeps the next value on an even offset. ValuesSize counts the same byte.
        if (values.size() & 1) values.push_back(0);
      }
    }
    Append(d, U32(next));
    Append(d, values);
    return d;
  }
  bool big_;
};

// Copies the characters without a terminator. Callers that want a trailing zero write it in, as
// the std::string("Maker", 6) forms do.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A small JPEG (through the front) carrying `block` as its APP1 marker.
Bytes JpegWith(const Bytes& block, int w = 40, int h = 20, int jfifDensity = 1) {
  // A w x h picture with a bright left half and a dark right half, saved as JPEG with block added
  // as an APP1 (0xE1) marker.
  TImageIO io;
  io.IEBitmap().Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) io.IEBitmap().SetPixels_ie24RGB(x, y, CreateRGB(x < w / 2 ? 250 : 10, 40, 90));
  // An empty block adds no marker at all; the no-EXIF test relies on this.
  if (!block.empty()) io.IOParams().JPEG_MARKERLIST.AddMarker(0xE1, block.data(), static_cast<int>(block.size()));
  // The default density of 1 for both axes is the aspect-only case, where the EXIF resolution is
  // expected to win.
  io.IOParams().SetDpiX(jfifDensity);
  io.IOParams().SetDpiY(jfifDensity);
  return SaveBytes(io, ioJPEG);
}

// 16 x 8, so a quarter turn shows up as width 8. Tests compare stored thumbnail bytes with a fresh
// call, so each call must encode to the same bytes.
Bytes SmallThumbnail() {
  TImageIO io;
  io.IEBitmap().Allocate(16, 8, ie24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) io.IEBitmap().SetPixels_ie24RGB(x, y, x < 4 ? CreateRGB(0, 0, 255) : CreateRGB(200, 30, 30));
  return SaveBytes(io, ioJPEG);
}

// A camera file's block: negative exposure bias, a maker note, an unknown
// tag, GPS, and a thumbnail.
Bytes CameraBlock(bool big, int orientation = 1) {
  // IFD0 holds the make with its terminating zero (count 6), the orientation, 28.35 / 1 cm
  // resolution on both axes and unit 3. The EXIF directory holds exposure 1/250, two negative
  // signed rationals, the maker note, a lens text and a zero SHORT. The GPS directory holds "N"
  // and three rationals.
  BlockMaker m(big);
  return m.Make({{271, 2, 6, Text(std::string("Maker", 6))},
                 {274, 3, 1, BlockMaker::Pad(m.U16(orientation))},
                 {282, 5, 1, m.Rational(2835, 100)},
                 {283, 5, 1, m.Rational(2835, 100)},
                 {296, 3, 1, BlockMaker::Pad(m.U16(3))}},
                {{33434, 5, 1, m.Rational(1, 250)},
                 {37380, 10, 1, m.Rational(-7, 10)},
                 {37379, 10, 1, m.Rational(-123, 100)},
                 {37500, 7, 10, Text("MKNOTE\x01\x02\x03\x04")},
                 {42035, 2, 7, Text(std::string("Lensy", 6) + '\0')},  // LensMake: no field of its own
                 {37385, 3, 1, BlockMaker::Pad(m.U16(0))}},
                {{1, 2, 2, Text(std::string("N\0", 2))}, {2, 5, 3, [&] {
                   // Three GPS rationals in one 24-byte value (count 3): 51, 30 and 12.34. The
                   // first and last come back as degrees and seconds.
                   Bytes r = m.Rational(51, 1), b = m.Rational(30, 1), c = m.Rational(1234, 100);
                   r.insert(r.end(), b.begin(), b.end());
                   r.insert(r.end(), c.begin(), c.end());
                   return r;
                 }()}},
                SmallThumbnail());
}

// Looks up a raw tag kept in EXIF_TAGS by directory and tag number. Returns nullptr when the
// reader or writer did not keep it.
const TIETag* StoredTag(const TIOParamsVals& p, TExifDir dir, std::uint16_t tag) {
  const int i = p.EXIF_TAGS.IndexOf(ExifTagId(dir, tag));
  return i < 0 ? nullptr : &p.EXIF_TAGS.Tags[static_cast<std::size_t>(i)];
}

// The EXIF block of a JPEG file (its first APP1 holding one).
Bytes BlockOf(const Bytes& jpeg) {
  // Starts past the 2-byte start marker. i + 4 < size keeps the marker pair, both length bytes and
  // the first payload byte inside the buffer.
  for (std::size_t i = 2; i + 4 < jpeg.size();) {
    // The big-endian segment length counts its own two bytes. The next marker is therefore at i +
    // 2 + len, and the payload runs from i + 4 to i + 2 + len.
    const std::size_t len = (jpeg[i + 2] << 8) | jpeg[i + 3];
    // len > 8 requires at least one byte past the 2 length bytes and the 6-byte "Exif\0\0" prefix.
    if (jpeg[i + 1] == 0xE1 && len > 8 && std::memcmp(&jpeg[i + 4], "Exif\0\0", 6) == 0)
      return Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(i + 4), jpeg.begin() + static_cast<std::ptrdiff_t>(i + 2 + len));
    // After the start-of-scan marker (0xDA) comes entropy-coded data, not segments, so the search
    // stops there.
    if (jpeg[i + 1] == 0xDA) break;
    i += 2 + len;
  }
  return {};
}

// ---- reading and writing back ------------------------------------------------------------------

TEST(Exif, CameraFieldsSurviveLoadAndSaveInBothByteOrders) {
  // The same checks run for a little-endian and a big-endian block.
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    Loaded a;
    ASSERT_FALSE(LoadBytes(a.io, JpegWith(CameraBlock(big)), ioJPEG).aborted);
    TIOParamsVals& p = a.P();
    EXPECT_TRUE(p.EXIF_HASEXIF);
    EXPECT_EQ(p.EXIF_MAKE, "Maker");
    EXPECT_DOUBLE_EQ(p.EXIF_EXPOSURETIME, 1.0 / 250);
    EXPECT_DOUBLE_EQ(p.EXIF_EXPOSUREBIASVALUE, -0.7);  // signed, not 429,496,729
    EXPECT_DOUBLE_EQ(p.EXIF_BRIGHTNESSVALUE, -1.23);
    EXPECT_EQ(p.EXIF_GPSLATITUDEREF, "N");
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLATITUDESECONDS, 12.34);
    // JFIF 1 x 1 is an aspect: the block's 28.35 dots per centimetre win.
    EXPECT_EQ(p.DPIX(), 72);
    EXPECT_EQ(p.DPIY(), 72);
    ASSERT_TRUE(p.EXIF_THUMBNAIL);
    EXPECT_EQ(p.EXIF_THUMBNAIL->GetWidth(), 16);

    // Saved and read again: every field, the maker note's bytes, the tag
    // without a field, the thumbnail's bytes as stored.
    const Bytes out = SaveBytes(a.io, ioJPEG);
    Loaded b;
    ASSERT_FALSE(LoadBytes(b.io, out, ioJPEG).aborted);
    TIOParamsVals& q = b.P();
    EXPECT_EQ(q.EXIF_MAKE, "Maker");
    EXPECT_DOUBLE_EQ(q.EXIF_EXPOSUREBIASVALUE, -0.7);
    EXPECT_DOUBLE_EQ(q.EXIF_BRIGHTNESSVALUE, -1.23);
    EXPECT_DOUBLE_EQ(q.EXIF_GPSLATITUDEDEGREES, 51);
    EXPECT_EQ(q.DPIX(), 72);
    const TIETag* note = StoredTag(q, edExif, 37500);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(std::string(note->Data.begin(), note->Data.end()), "MKNOTE\x01\x02\x03\x04");
    const TIETag* lens = StoredTag(q, edExif, 42035);
    ASSERT_NE(lens, nullptr);
    EXPECT_EQ(lens->Type, 2);
    const TIETag* bias = StoredTag(q, edExif, 37380);
    ASSERT_NE(bias, nullptr);
    EXPECT_EQ(bias->Type, 10);  // SRATIONAL still
    ASSERT_NE(StoredTag(q, edThumbnail, 513), nullptr);
    EXPECT_EQ(StoredTag(q, edThumbnail, 513)->Data, SmallThumbnail());
    // Written little-endian with the size of this picture.
    const Bytes block = BlockOf(out);
    // block[6] is the first byte after the 6-byte prefix: the byte-order mark of the rewritten
    // TIFF data.
    ASSERT_GT(block.size(), 14u);
    EXPECT_EQ(block[6], 'I');
    // CameraBlock has no image-width tag, so the 40 comes from the saved picture.
    EXPECT_EQ(q.EXIF_EXIFIMAGEWIDTH, 40);
  }
}

TEST(Exif, ResolutionFromTheBlockOnlyWhenTheJFIFHeaderHasNone) {
  BlockMaker m(false);
  // num/den is the resolution rational and unit the unit field; jfif is the density passed to
  // JpegWith; want is the expected DPIX.
  struct Case {
    std::uint32_t num, den, unit;
    int jfif, want;
  } cases[] = {
      {72, 1, 2, 1, 72},       // inches
      {2835, 100, 3, 1, 72},   // T(28.35 x 2.54)
      {72, 1, 2, 150, 150},    // a real JFIF density stays
  };
  for (const Case& c : cases) {
    const Bytes block = m.Make({{282, 5, 1, m.Rational(c.num, c.den)}, {283, 5, 1, m.Rational(c.num, c.den)},
                                {296, 3, 1, BlockMaker::Pad(m.U16(c.unit))}},
                               {{33434, 5, 1, m.Rational(1, 60)}}, {}, {});
    Loaded a;
    // An 8 x 8 picture is enough here; only the density fields matter.
    ASSERT_FALSE(LoadBytes(a.io, JpegWith(block, 8, 8, c.jfif), ioJPEG).aborted);
    EXPECT_EQ(a.P().DPIX(), c.want) << c.num << "/" << c.den;
  }
}

// Edits to the loaded record must show up after save and reload. A cleared make reads back as
// empty, so the tag is not carried over from the loaded block.
TEST(Exif, ChangedFieldsAreWrittenClearedOnesDropped) {
  Loaded a;
  ASSERT_FALSE(LoadBytes(a.io, JpegWith(CameraBlock(true)), ioJPEG).aborted);
  a.P().EXIF_EXPOSUREBIASVALUE = 1.5;
  a.P().EXIF_MAKE.clear();
  a.P().EXIF_GPSLATITUDEREF = "S";
  a.P().SetDpiX(300);
  a.P().SetDpiY(300);
  Loaded b;
  ASSERT_FALSE(LoadBytes(b.io, SaveBytes(a.io, ioJPEG), ioJPEG).aborted);
  EXPECT_DOUBLE_EQ(b.P().EXIF_EXPOSUREBIASVALUE, 1.5);
  EXPECT_EQ(b.P().EXIF_MAKE, "");
  EXPECT_EQ(b.P().EXIF_GPSLATITUDEREF, "S");
  EXPECT_EQ(b.P().DPIX(), 300);
}

TEST(Exif, OrientationTurnsPictureAndThumbnailTogether) {
  // Orientation 6: the stored picture lies on its side (turn 90 degrees clockwise).
  for (bool adjust : {true, false}) {
    Loaded a;
    // Must be set before loading, because the turn happens while reading.
    a.P().JPEG_ENABLEADJUSTORIENTATION = adjust;
    ASSERT_FALSE(LoadBytes(a.io, JpegWith(CameraBlock(false, 6)), ioJPEG).aborted);
    ASSERT_TRUE(a.P().EXIF_THUMBNAIL);
    if (adjust) {
      // The stored 40 x 20 picture becomes 20 wide after a quarter turn, and its orientation is
      // reset to 1 so it is not turned again.
      EXPECT_EQ(a.Bmp().GetWidth(), 20);
      EXPECT_EQ(a.P().EXIF_ORIENTATION(), 1);
      EXPECT_EQ(a.P().EXIF_THUMBNAIL->GetWidth(), 8);  // turned with the picture
      // The stored thumbnail bytes no longer match the turned thumbnail, so they are dropped and
      // the writer encodes them anew.
      EXPECT_EQ(StoredTag(a.P(), edThumbnail, 513), nullptr);  // to be written anew
    } else {
      EXPECT_EQ(a.Bmp().GetWidth(), 40);
      EXPECT_EQ(a.P().EXIF_ORIENTATION(), 6);
      EXPECT_EQ(a.P().EXIF_THUMBNAIL->GetWidth(), 16);  // as stored
    }
    Loaded b;
    ASSERT_FALSE(LoadBytes(b.io, SaveBytes(a.io, ioJPEG), ioJPEG).aborted);
    EXPECT_EQ(b.P().EXIF_ORIENTATION(), adjust ? 1 : 6);
    ASSERT_TRUE(b.P().EXIF_THUMBNAIL);
    EXPECT_EQ(b.P().EXIF_THUMBNAIL->GetWidth(), adjust ? 8 : 16);
    if (!adjust) {
      ASSERT_NE(StoredTag(b.P(), edThumbnail, 513), nullptr);
      EXPECT_EQ(StoredTag(b.P(), edThumbnail, 513)->Data, SmallThumbnail());  // never turned twice
    }
  }
}

// In thumbnail mode the loaded bitmap is the 16-wide thumbnail when the block has one. Otherwise
// the 40-wide picture itself is loaded.
TEST(Exif, ThumbnailModeLoadsTheThumbnailWhenThereIsOne) {
  for (bool withThumb : {true, false}) {
    BlockMaker m(false);
    // Without a thumbnail the block holds only a make of "Cam" with its zero.
    const Bytes block = withThumb ? CameraBlock(false) : m.Make({{271, 2, 4, Text(std::string("Cam", 4))}}, {}, {}, {});
    Loaded a;
    a.P().SetJPEG_GetExifThumbnail(true);
    ASSERT_FALSE(LoadBytes(a.io, JpegWith(block), ioJPEG).aborted);
    EXPECT_EQ(a.Bmp().GetWidth(), withThumb ? 16 : 40);
  }
}

TEST(Exif, NoBlockWithoutExifAndGarbageIsNotABlock) {
  Loaded a;
  ASSERT_FALSE(LoadBytes(a.io, JpegWith({}), ioJPEG).aborted);
  EXPECT_FALSE(a.P().EXIF_HASEXIF);
  EXPECT_TRUE(BlockOf(SaveBytes(a.io, ioJPEG)).empty());

  TIOParamsVals p;
  // The prefix differs from "Exif" in its fourth letter, so the rest is never read as TIFF data.
  const Bytes notExif = Text("Exix\0\0II*\0\x08\0\0\0");
  EXPECT_FALSE(LoadEXIFFromStandardBuffer(notExif.data(), std::int64_t(notExif.size()), p));
  EXPECT_FALSE(p.EXIF_HASEXIF);
  // Cut short or pointing outside itself: no crash, whatever could be read.
  Bytes block = CameraBlock(true);
  // Lengths that cut into the header, into IFD0, halfway through, and one byte short. The return
  // value is ignored; the test only requires that each call returns.
  for (std::size_t n : {std::size_t(10), std::size_t(30), block.size() / 2, block.size() - 1}) {
    TIOParamsVals q;
    LoadEXIFFromStandardBuffer(block.data(), std::int64_t(n), q);
  }
}

TEST(Exif, BlockFitsOneMarkerLeavingOutThumbnailThenBulk) {
  TIOParamsVals p;
  p.EXIF_HASEXIF = true;
  p.EXIF_MAKE = "Cam";
  p.EXIF_EXPOSUREBIASVALUE = -0.3;
  // 160 x 120 with pixel values mixed by multiplies and xors, so the JPEG thumbnail does not
  // shrink to a few bytes and takes real room in the marker.
  TIEBitmap thumb(160, 120, ie24RGB);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      thumb.SetPixels_ie24RGB(x, y, CreateRGB(std::uint8_t(x * 37 ^ y * 91), std::uint8_t(x * y), std::uint8_t(x + y * 7)));
  p.UpdateEXIFThumbnail(thumb);
  // Replaces every kept tag with one maker note of size bytes, type 7 (count equal to size),
  // filled with 0x5A.
  auto note = [&](std::size_t size) {
    TIETag t{ExifTagId(edExif, 37500), 7, static_cast<std::uint32_t>(size), Bytes(size, 0x5A)};
    p.EXIF_TAGS.Tags = {t};
  };
  // One APP1 marker's largest payload. Every saved block must fit within it.
  const std::int64_t limit = TIEMarkerList::MaxMarkerLength;

  // With a 100-byte note, the fields, the note and the thumbnail all fit.
  note(100);
  Bytes all = SaveEXIFToStandardBuffer(p, limit);
  TIOParamsVals back;
  ASSERT_TRUE(LoadEXIFFromStandardBuffer(all.data(), std::int64_t(all.size()), back));
  EXPECT_TRUE(back.EXIF_THUMBNAIL);

  note(60000);  // with the thumbnail it would not fit
  Bytes noThumb = SaveEXIFToStandardBuffer(p, limit);
  ASSERT_FALSE(noThumb.empty());
  EXPECT_LE(std::int64_t(noThumb.size()), limit);
  TIOParamsVals back2;
  ASSERT_TRUE(LoadEXIFFromStandardBuffer(noThumb.data(), std::int64_t(noThumb.size()), back2));
  EXPECT_FALSE(back2.EXIF_THUMBNAIL);
  EXPECT_NE(StoredTag(back2, edExif, 37500), nullptr);

  note(70000);  // the note alone is too big: it goes, the fields stay
  Bytes small = SaveEXIFToStandardBuffer(p, limit);
  ASSERT_FALSE(small.empty());
  EXPECT_LE(std::int64_t(small.size()), limit);
  TIOParamsVals back3;
  ASSERT_TRUE(LoadEXIFFromStandardBuffer(small.data(), std::int64_t(small.size()), back3));
  EXPECT_EQ(back3.EXIF_MAKE, "Cam");
  EXPECT_DOUBLE_EQ(back3.EXIF_EXPOSUREBIASVALUE, -0.3);
  EXPECT_EQ(StoredTag(back3, edExif, 37500), nullptr);
}

// Cases checked in TIFFRational. 0.004 and 72 use denominator 1000000. 3e9 would overflow a 32-bit
// numerator when scaled, so it becomes 3000000000 / 1. 5e9 clamps to the largest unsigned value,
// and -2 clamps to 0 / 1. In the signed cases, 2147.5 scaled by 1000000 would pass 2147483647, so
// denominator 100000 is used; ±3e9 clamp to ±2147483647. No case yields a zero denominator.
TEST(Exif, RationalsKeepSignAndNeverDivideByZero) {
  struct Case {
    double value;
    std::int64_t num, den;
  } unsignedCases[] = {{0.004, 4000, 1000000}, {72, 72000000, 1000000}, {3e9, 3000000000, 1}, {5e9, 4294967295, 1},
                       {-2, 0, 1}},
    signedCases[] = {{-0.7, -700000, 1000000}, {2147.5, 214750000, 100000}, {-3e9, -2147483647, 1}, {3e9, 2147483647, 1}};
  for (const Case& c : unsignedCases) {
    const auto [n, d] = TIFFRational(c.value);
    EXPECT_EQ(n, c.num) << c.value;
    EXPECT_EQ(d, c.den) << c.value;
  }
  for (const Case& c : signedCases) {
    const auto [n, d] = TIFFSRational(c.value);
    EXPECT_EQ(n, c.num) << c.value;
    EXPECT_EQ(d, c.den) << c.value;
  }
}

// The title mixes an accented letter, a symbol and a character outside the 16-bit range, and must
// come back equal. The user comment is read back with its 8-byte character-code prefix reported
// separately.
TEST(Exif, WideTextsAndUserCommentRoundTrip) {
  TIOParamsVals p;
  p.EXIF_HASEXIF = true;
  p.EXIF_XPTITLE = "Zürich ☀ 𝄞";
  p.EXIF_USERCOMMENT = "hello";
  p.EXIF_GPSVERSIONID = "2.2.0.0";
  const Bytes block = SaveEXIFToStandardBuffer(p, TIEMarkerList::MaxMarkerLength);
  TIOParamsVals q;
  ASSERT_TRUE(LoadEXIFFromStandardBuffer(block.data(), std::int64_t(block.size()), q));
  EXPECT_EQ(q.EXIF_XPTITLE, p.EXIF_XPTITLE);
  EXPECT_EQ(q.EXIF_USERCOMMENT, "hello");
  EXPECT_EQ(q.EXIF_USERCOMMENTCODE, std::string("ASCII\0\0\0", 8));
  EXPECT_EQ(q.EXIF_GPSVERSIONID, "2.2.0.0");
}

}  // namespace
}  // namespace pravik
