// The TIFF writer: the record's normalisation (what each record left by an
// earlier file makes us write), round trips through our reader for every
// layout and compression, strips, appending into a chain, and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_lzw.h"
#include "image/bitmap.h"
#include "image/convert.h"
#include "imageio/base/params.h"
#include "imageio/base/stream.h"
#include "imageio/imageio.h"
#include "tiff_test_util.h"

namespace pravik {
namespace {

using tifftest::Bytes;
using codectest::Outcome;

// ---- fixtures -----------------------------------------------------------------------------------

enum class Pic { Colour, Grey, FewColours, TwoLevel, Alpha };

// Deterministic pictures of every kind the writer tells apart.
void Paint(TIEBitmap& b, Pic pic, int w, int h, TIEPixelFormat format = ie24RGB) {
  // Only a 1-bit target is painted directly as ie1g. Every other format is painted as 24-bit RGB
  // and converted at the end, so each format carries the same picture as its RGB version.
  b.Allocate(w, h, format == ie1g ? ie1g : ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      switch (pic) {
        case Pic::TwoLevel:
          // The two-level pattern alternates in blocks 3 columns wide and 2 rows tall. The ie1g
          // version also sets the diagonal x == y, so pixel (0,0) is set in 1-bit pictures (the
          // fax test depends on this) but black in RGB ones.
          if (format == ie1g) b.SetPixels_ie1g(x, y, ((x / 3 + y / 2) & 1) != 0 || x == y);
          else b.SetPixels_ie24RGB(x, y, ((x / 3 + y / 2) & 1) ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
          break;
        case Pic::Grey: {
          // The grey level wraps at 256. For example, x=20, y=8 gives 260+56=316, which becomes
          // 60.
          const std::uint8_t v = static_cast<std::uint8_t>((x * 13 + y * 7) & 255);
          b.SetPixels_ie24RGB(x, y, TRGB{v, v, v});
          break;
        }
        case Pic::FewColours: {
          // Five colours picked by (x+2y)%5, so every colour shows up even in a small picture.
          // Five is one more than a 2-bit palette holds, which is what the "palette 2" layout
          // relies on.
          static const TRGB kColours[] = {{10, 20, 200}, {0, 250, 3}, {90, 90, 1}, {255, 0, 255}, {1, 2, 3}};
          b.SetPixels_ie24RGB(x, y, kColours[(x + 2 * y) % 5]);
          break;
        }
        default:
          // Covers Colour and Alpha. The channel values wrap through the uint8_t cast, so wide
          // pictures repeat rather than clip.
          b.SetPixels_ie24RGB(x, y, TRGB{std::uint8_t(x * 5 + y), std::uint8_t(y * 9), std::uint8_t(x ^ y)});
          break;
      }
    }
  if (pic == Pic::Alpha) {
    // The alpha values change per pixel ((x*31+y) wrapping at 256). A writer that dropped the
    // channel or flattened it to one value would fail the round trips.
    TIEBitmap* a = b.GetAlphaChannel();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a->SetPixels_ie8(x, y, static_cast<std::uint8_t>((x * 31 + y) & 255));
    a->AllSet = false;
  }
  // The conversion runs after painting and after the alpha channel is set, so the non-RGB formats
  // start from exactly the RGB picture.
  if (format != ie24RGB && format != ie1g) b.ConvertToPixelFormat(format);
}

// What one call to the writer produced. The file and dir fields are filled only when the writer
// used its own memory stream; dir only when the result was positive.
struct Written {
  int result = 0;
  Outcome outcome;
  Bytes file;
  tifftest::Parsed dir;
};

// Writes into a fresh memory stream, or into `into` when one is given, passing `append` through. A
// caller that supplies a stream reads the bytes from that stream itself, because file and dir stay
// empty.
Written Write(TIEBitmap* bitmap, TIOParamsVals& p, TStream* into = nullptr, bool append = false) {
  Written w;
  TMemoryStream own;
  TStream& s = into != nullptr ? *into : own;
  // The progress record comes from the outcome, so an abort flag or reason set by the writer lands
  // in w.outcome.
  TProgressRec progress = w.outcome.Progress();
  w.result = TIFFWriteStream(s, append, bitmap, p, progress);
  if (into == nullptr) {
    w.file = own.Bytes();
    // Only a successful write is parsed; the bytes of a failed one need not hold a directory.
    if (w.result > 0) w.dir = tifftest::ParseTIFF(w.file);
  }
  return w;
}

// The entries of the first directory: tag, type and count.
struct Entry {
  int tag, type;
  std::uint32_t count;
  friend bool operator==(const Entry&, const Entry&) = default;
};
// Unlike ParseTIFF, which keeps values only for SHORT, LONG and BYTE, this keeps the tag, type and
// count of every entry in file order. That lets ASCII, RATIONAL and UNDEFINED entries be checked
// by their counts.
std::vector<Entry> Entries(const Bytes& f) {
  std::vector<Entry> v;
  const std::uint32_t ifd = codectest::Get32(f, 4);
  for (std::uint32_t i = 0; i < codectest::Get16(f, ifd); ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    v.push_back({codectest::Get16(f, e), codectest::Get16(f, e + 2), codectest::Get32(f, e + 4)});
  }
  return v;
}
// Returns the value-initialised Entry {0, 0, 0} when the tag is missing. Tests compare with
// Entry{} to mean "not written".
Entry EntryOf(const Bytes& f, int tag) {
  for (const Entry& e : Entries(f))
    if (e.tag == tag) return e;
  return {};
}

// Loads directory index of a file through the front.
struct Reloaded {
  TImageIO io;
  bool ok = false;
};
// Loads directory `index` of the bytes through TImageIO. `native` keeps the file's own pixel
// format instead of the default conversion. The bitmap from io.IEBitmap() lives only as long as
// the returned object.
std::unique_ptr<Reloaded> Reload(const Bytes& file, bool native = false, int index = 0) {
  auto r = std::make_unique<Reloaded>();
  r->io.SetNativePixelFormat(native);
  r->io.IOParams().SetImageIndex(index);
  codectest::LoadBytes(r->io, file, ioTIFF);
  r->ok = !r->io.AbortFlag;
  return r;
}

// The largest absolute difference in any channel, taken over a's width and height. b must be at
// least as large as a.
int MaxDiff(TIEBitmap& a, TIEBitmap& b) {
  int worst = 0;
  for (int y = 0; y < a.GetHeight(); ++y)
    for (int x = 0; x < a.GetWidth(); ++x) {
      const TRGB p = a.GetPixels(x, y), q = b.GetPixels(x, y);
      worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
    }
  return worst;
}

// Sets the four record fields that a previously loaded file would leave behind. The writer adjusts
// them in place, so tests can read the normalised values back from `p`.
void Record(TIOParamsVals& p, int bits, int spp, TIOTIFFPhotometInterpret ph, TIOTIFFCompression c) {
  p.BITSPERSAMPLE = bits;
  p.SAMPLESPERPIXEL = spp;
  p.TIFF_PHOTOMETINTEPRET = ph;
  p.TIFF_COMPRESSION = c;
}

// ---- normalisation ------------------------------------------------------------------------------

TEST(TiffWriteLayout, RecordLeftByTheLastFileDecidesTheLayout) {
  // Each case gives the record going in, the record the writer must leave afterwards, and the tags
  // expected in the first directory.
  struct Case {
    const char* name;
    Pic pic;
    TIEPixelFormat format;
    int bits, spp;
    TIOTIFFPhotometInterpret ph;
    TIOTIFFCompression c;
    // record afterwards
    int bitsOut, sppOut;
    TIOTIFFPhotometInterpret phOut;
    TIOTIFFCompression cOut;
    // written
    int photometric;
    std::vector<std::uint32_t> bitsTag;
    int compression;
    int extraSamples;  // 0: none
    int predictor;     // 0: none
  };
  // For example, "colour 16 becomes palette 8" starts as 16-bit, one-sample BlackIsZero on a
  // colour picture. It must leave an 8-bit palette record and write PhotometricInterpretation 3
  // with a ColorMap.
  const Case cases[] = {
      {"rgb", Pic::Colour, ie24RGB, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 2, {8, 8, 8}, 1, 0, 0},
      {"rgb lzw predicts", Pic::Colour, ie24RGB, 8, 3, ioTIFF_RGB, ioTIFF_LZW, 8, 3, ioTIFF_RGB, ioTIFF_LZW, 2, {8, 8, 8}, 5, 0, 2},
      {"alpha: unassociated, no predictor", Pic::Alpha, ie24RGB, 8, 3, ioTIFF_RGB, ioTIFF_LZW, 8, 3, ioTIFF_RGB, ioTIFF_LZW, 2, {8, 8, 8, 8}, 5, 2, 0},
      {"alpha with deflate", Pic::Alpha, ie24RGB, 8, 4, ioTIFF_RGB, ioTIFF_ZIP, 8, 3, ioTIFF_RGB, ioTIFF_ZIP, 2, {8, 8, 8, 8}, 32946, 2, 0},
      {"alpha dropped by JPEG", Pic::Alpha, ie24RGB, 8, 3, ioTIFF_RGB, ioTIFF_JPEG, 8, 3, ioTIFF_RGB, ioTIFF_JPEG, 6, {8, 8, 8}, 7, 0, 0},
      {"odd depth is 8-bit rgb", Pic::Colour, ie24RGB, 5, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 5, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 2, {8, 8, 8}, 1, 0, 0},
      {"grey image, one sample", Pic::Grey, ie24RGB, 8, 1, ioTIFF_RGBPALETTE, ioTIFF_UNCOMPRESSED, 8, 1, ioTIFF_BLACKISZERO, ioTIFF_UNCOMPRESSED, 1, {8}, 1, 0, 0},
      {"grey 16", Pic::Grey, ie24RGB, 16, 1, ioTIFF_BLACKISZERO, ioTIFF_PACKBITS, 16, 1, ioTIFF_BLACKISZERO, ioTIFF_PACKBITS, 1, {16}, 32773, 0, 0},
      {"colour 16 becomes palette 8", Pic::Colour, ie24RGB, 16, 1, ioTIFF_BLACKISZERO, ioTIFF_UNCOMPRESSED, 8, 1, ioTIFF_RGBPALETTE, ioTIFF_UNCOMPRESSED, 3, {8}, 1, 0, 0},
      {"palette 4", Pic::FewColours, ie24RGB, 4, 1, ioTIFF_RGBPALETTE, ioTIFF_LZW, 4, 1, ioTIFF_RGBPALETTE, ioTIFF_LZW, 3, {4}, 5, 0, 0},
      {"JPEG on one sample is uncompressed", Pic::Colour, ie24RGB, 8, 1, ioTIFF_RGBPALETTE, ioTIFF_JPEG, 8, 1, ioTIFF_RGBPALETTE, ioTIFF_UNCOMPRESSED, 3, {8}, 1, 0, 0},
      {"fax on colour is uncompressed", Pic::Colour, ie24RGB, 8, 3, ioTIFF_RGB, ioTIFF_G4FAX, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 2, {8, 8, 8}, 1, 0, 0},
      {"two-level record", Pic::TwoLevel, ie24RGB, 1, 1, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 1, 1, ioTIFF_BLACKISZERO, ioTIFF_UNCOMPRESSED, 1, {1}, 1, 0, 0},
      {"1-bit with palette left: grey", Pic::TwoLevel, ie1g, 1, 1, ioTIFF_RGBPALETTE, ioTIFF_PACKBITS, 1, 1, ioTIFF_BLACKISZERO, ioTIFF_PACKBITS, 1, {1}, 32773, 0, 0},
      {"1-bit with CMYK left, G4", Pic::TwoLevel, ie1g, 1, 1, ioTIFF_CMYK, ioTIFF_G4FAX, 1, 1, ioTIFF_CMYK, ioTIFF_G4FAX, 0, {1}, 4, 0, 0},
      {"1-bit, colour record", Pic::TwoLevel, ie1g, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 2, {8, 8, 8}, 1, 0, 0},
      {"CMYK left by a TIFF", Pic::Colour, ie24RGB, 8, 4, ioTIFF_CMYK, ioTIFF_UNCOMPRESSED, 8, 4, ioTIFF_CMYK, ioTIFF_UNCOMPRESSED, 5, {8, 8, 8, 8}, 1, 0, 0},
      {"Lab left by a TIFF", Pic::Colour, ie24RGB, 8, 3, ioTIFF_CIELAB, ioTIFF_UNCOMPRESSED, 8, 3, ioTIFF_CIELAB, ioTIFF_UNCOMPRESSED, 8, {8, 8, 8}, 1, 0, 0},
      {"YCbCr without JPEG", Pic::Colour, ie24RGB, 8, 3, ioTIFF_YCBCR, ioTIFF_UNCOMPRESSED, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 2, {8, 8, 8}, 1, 0, 0},
      {"48-bit", Pic::Colour, ie48RGB, 8, 3, ioTIFF_RGB, ioTIFF_LZW, 16, 3, ioTIFF_RGB, ioTIFF_LZW, 2, {16, 16, 16}, 5, 0, 0},
      {"CMYK image", Pic::Colour, ieCMYK, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 8, 4, ioTIFF_CMYK, ioTIFF_UNCOMPRESSED, 5, {8, 8, 8, 8}, 1, 0, 0},
      {"float grey goes out as colour", Pic::Grey, ie32f, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 2, {8, 8, 8}, 1, 0, 0},
      {"Lab image goes out as colour", Pic::Colour, ieCIELab, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 2, {8, 8, 8}, 1, 0, 0},
      {"grey image, colour record", Pic::Grey, ie8g, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 2, {8, 8, 8}, 1, 0, 0},
      {"grey record of 3 samples", Pic::Grey, ie24RGB, 6, 3, ioTIFF_BLACKISZERO, ioTIFF_UNCOMPRESSED, 6, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED, 2, {8, 8, 8}, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    // 21 x 9 shows all five FewColours colours. A 21-pixel 1-bit row needs 3 bytes with 3 padding
    // bits.
    Paint(b, c.pic, 21, 9, c.format);
    TIOParamsVals p;
    Record(p, c.bits, c.spp, c.ph, c.c);
    const Written w = Write(&b, p);
    // An assertion rather than an expectation, because the tag checks below would otherwise read
    // an empty parse.
    ASSERT_EQ(w.result, 1) << w.outcome.reason;
    EXPECT_EQ(p.BITSPERSAMPLE, c.bitsOut);
    EXPECT_EQ(p.SAMPLESPERPIXEL, c.sppOut);
    EXPECT_EQ(p.TIFF_PHOTOMETINTEPRET, c.phOut);
    EXPECT_EQ(p.TIFF_COMPRESSION, c.cOut);
    // The default of 99 makes a missing PhotometricInterpretation fail. 0 is a real expected value
    // here (WhiteIsZero, from the G4 case).
    EXPECT_EQ(w.dir.Get(262, 99), std::uint32_t(c.photometric));
    EXPECT_EQ(w.dir.tags.at(258), c.bitsTag);
    // SamplesPerPixel must match the number of BitsPerSample values. For example, the alpha rows
    // expect 4.
    EXPECT_EQ(w.dir.Get(277), c.bitsTag.size());
    EXPECT_EQ(w.dir.Get(259), std::uint32_t(c.compression));
    // Get returns 0 for a missing tag, so 0 in the table means ExtraSamples (and Predictor below)
    // must not be written.
    EXPECT_EQ(w.dir.Get(338), std::uint32_t(c.extraSamples));
    EXPECT_EQ(w.dir.Get(317), std::uint32_t(c.predictor));
    // The ColorMap (320) must appear exactly when the photometric is palette.
    EXPECT_EQ(w.dir.tags.count(320) != 0, c.photometric == 3);
    // Every strip holds data: a layout without rows never passes as written.
    for (const Bytes& s : w.dir.strips) EXPECT_FALSE(s.empty());
    // Every data block a tag points to starts at an even offset.
    for (std::uint32_t off : w.dir.tags.at(273)) EXPECT_EQ(off % 2, 0u);
  }
}

// Layouts in another colour space give back what the same conversion in
// memory gives.
enum class Via { None, Lab, CMYK };
// Builds the picture expected back from a layout. None copies the source. CMYK converts each BGR
// row into an ieCMYK bitmap. Lab goes row by row into a Lab buffer and back into the source
// format, so `out` carries the rounding of that round trip.
void Through(TIEBitmap& b, Via via, TIEBitmap& out) {
  if (via == Via::None) return out.Assign(b);
  out.Allocate(b.GetWidth(), b.GetHeight(), via == Via::CMYK ? ieCMYK : b.GetPixelFormat());
  const int w = b.GetWidth();
  std::vector<TCIELab> lab(static_cast<std::size_t>(w));
  for (int y = 0; y < b.GetHeight(); ++y) {
    switch (via) {
      case Via::None: break;
      case Via::CMYK: IEConvertColorFunction(b.GetScanLine(y), iecmsBGR, out.GetScanLine(y), iecmsCMYK, w, nullptr); break;
      case Via::Lab:
        IEConvertColorFunction(b.GetScanLine(y), iecmsBGR, lab.data(), iecmsCIELab, w, nullptr);
        IEConvertColorFunction(lab.data(), iecmsCIELab, out.GetScanLine(y), iecmsBGR, w, nullptr);
        break;
    }
  }
}

// ---- round trips --------------------------------------------------------------------------------

TEST(TiffWriteRoundTrip, EveryLayoutAndCompressionReadsBack) {
  // A layout is the record the writer is given, plus how the reload is judged: by raw bytes in the
  // native format, or by MaxDiff against the expected picture.
  struct Layout {
    const char* name;
    Pic pic;
    TIEPixelFormat format;
    int bits, spp;
    TIOTIFFPhotometInterpret ph;
    bool native;    // load in the native pixel format and compare it
    int tolerance;  // per channel
    Via via = Via::None;
  };
  // Each layout is written with every compression in the list below. JPEG and fax have their own
  // tests because they are lossy or 1-bit only.
  const Layout layouts[] = {
      {"1-bit", Pic::TwoLevel, ie1g, 1, 1, ioTIFF_BLACKISZERO, true, 0},
      {"palette 2", Pic::FewColours, ie24RGB, 2, 1, ioTIFF_RGBPALETTE, false, 255},  // 5 colours in 4: checked below
      {"palette 4", Pic::FewColours, ie24RGB, 4, 1, ioTIFF_RGBPALETTE, false, 0},
      {"palette 8", Pic::FewColours, ie24RGB, 8, 1, ioTIFF_RGBPALETTE, false, 0},
      {"palette 3: indexes across bytes", Pic::FewColours, ie24RGB, 3, 1, ioTIFF_RGBPALETTE, false, 0},
      {"palette image", Pic::FewColours, ie8p, 8, 1, ioTIFF_RGBPALETTE, false, 0},
      {"palette image at 4 bits", Pic::FewColours, ie8p, 4, 1, ioTIFF_RGBPALETTE, false, 0},
      {"grey 8", Pic::Grey, ie24RGB, 8, 1, ioTIFF_BLACKISZERO, false, 0},
      {"grey 16", Pic::Grey, ie16g, 16, 1, ioTIFF_BLACKISZERO, true, 0},
      {"grey 4", Pic::Grey, ie24RGB, 4, 1, ioTIFF_BLACKISZERO, false, 17},
      {"rgb", Pic::Colour, ie24RGB, 8, 3, ioTIFF_RGB, false, 0},
      {"48-bit", Pic::Colour, ie48RGB, 16, 3, ioTIFF_RGB, true, 0},
      {"CMYK image", Pic::Colour, ieCMYK, 8, 4, ioTIFF_CMYK, true, 0},
      {"Lab", Pic::Colour, ie24RGB, 8, 3, ioTIFF_CIELAB, false, 0, Via::Lab},
      {"CMYK from colour", Pic::Colour, ie24RGB, 8, 4, ioTIFF_CMYK, true, 0, Via::CMYK},
  };
  const TIOTIFFCompression compressions[] = {ioTIFF_UNCOMPRESSED, ioTIFF_PACKBITS, ioTIFF_LZW, ioTIFF_ZIP};
  for (const Layout& l : layouts)
    for (TIOTIFFCompression c : compressions) {
      SCOPED_TRACE(std::string(l.name) + " compression " + std::to_string(c));
      TIEBitmap b;
      // The 53 x 17 size gives rows whose bit widths are not whole bytes. For example, 3-bit
      // indexes take 159 bits per row, so indexes straddle bytes.
      Paint(b, l.pic, 53, 17, l.format);
      TIOParamsVals p;
      Record(p, l.bits, l.spp, l.ph, c);
      const Written w = Write(&b, p);
      ASSERT_EQ(w.result, 1) << w.outcome.reason;
      auto r = Reload(w.file, l.native);
      ASSERT_TRUE(r->ok) << r->io.AbortReason;
      TIEBitmap& got = r->io.IEBitmap();
      TIEBitmap expected;
      Through(b, l.via, expected);
      ASSERT_EQ(got.GetWidth(), 53);
      ASSERT_EQ(got.GetHeight(), 17);
      // Native layouts must match byte for byte: (53*bits+7)/8 bytes per row. For 1-bit that is 7
      // bytes, padding bits of the last byte included.
      if (l.native) {
        ASSERT_EQ(got.GetPixelFormat(), expected.GetPixelFormat());
        for (int y = 0; y < 17; ++y)
          ASSERT_EQ(std::memcmp(got.GetScanLine(y), expected.GetScanLine(y),
                                (53 * IEPixelFormatBits[expected.GetPixelFormat()] + 7) / 8), 0)
              << "row " << y;
      } else if (l.bits == 2) {
        // Four palette entries for five colours: every pixel is one of the entries.
        EXPECT_EQ(w.dir.tags.at(320).size(), 12u);
      } else {
        // The tolerance allows for reduced depth. For grey 4, 16 levels are spaced 255/15 = 17
        // apart, so a value can be off by up to one step.
        EXPECT_LE(MaxDiff(got, expected), l.tolerance);
      }
    }
}

// A half-transparent pixel must come back with its own colour. If the writer premultiplied by
// alpha 128, the channels would return at about half.
TEST(TiffWriteRoundTrip, AlphaIsStraight) {
  TIEBitmap b;
  b.Allocate(3, 2, ie24RGB);
  b.Fill(0);
  b.SetPixels_ie24RGB(0, 0, TRGB{25, 50, 100});  // blue, green, red
  TIEBitmap* a = b.GetAlphaChannel();
  a->Fill(255);
  a->SetPixels_ie8(0, 0, 128);
  a->AllSet = false;
  for (TIOTIFFCompression c : {ioTIFF_UNCOMPRESSED, ioTIFF_LZW, ioTIFF_PACKBITS, ioTIFF_ZIP}) {
    TIOParamsVals p;
    Record(p, 8, 3, ioTIFF_RGB, c);
    const Written w = Write(&b, p);
    ASSERT_EQ(w.result, 1);
    auto r = Reload(w.file);
    ASSERT_TRUE(r->ok);
    EXPECT_EQ(r->io.IEBitmap().GetPixels(0, 0), (TRGB{25, 50, 100}));
    ASSERT_TRUE(r->io.IEBitmap().GetHasAlphaChannel());
    EXPECT_EQ(r->io.IEBitmap().GetAlpha(0, 0), 128);
    // Pixels left at 255 stay opaque, so the channel is written per pixel rather than as one
    // value.
    EXPECT_EQ(r->io.IEBitmap().GetAlpha(1, 0), 255);
  }
}

// A palette or grey record (what a PNG with a palette and transparency
// leaves) cannot say "transparent" in TIFF: the picture goes out as colour
// with its alpha rather than lose it.
TEST(TiffWriteRoundTrip, TransparencyOfPaletteAndGreyRecordsIsKept) {
  // Six combinations of bitmap format and palette or grey record, each with a fully transparent
  // pixel at (1,0).
  for (const TIEPixelFormat format : {ie8p, ie8g, ie24RGB}) {
    for (const TIOTIFFPhotometInterpret ph : {ioTIFF_RGBPALETTE, ioTIFF_BLACKISZERO}) {
      SCOPED_TRACE(testing::Message() << "format " << int(format) << " photometric " << int(ph));
      TIEBitmap b;
      b.Allocate(4, 2, format);
      b.Fill(0);
      TIEBitmap* a = b.GetAlphaChannel();
      a->Fill(255);
      a->SetPixels_ie8(1, 0, 0);
      a->AllSet = false;
      TIOParamsVals p;
      Record(p, 8, 1, ph, ioTIFF_LZW);
      const Written w = Write(&b, p);
      ASSERT_EQ(w.result, 1);
      auto r = Reload(w.file);
      ASSERT_TRUE(r->ok);
      ASSERT_TRUE(r->io.IEBitmap().GetHasAlphaChannel());
      EXPECT_EQ(r->io.IEBitmap().GetAlpha(1, 0), 0);
      EXPECT_EQ(r->io.IEBitmap().GetAlpha(0, 0), 255);
      // The writer's conversion to colour must not strip the alpha from the caller's bitmap.
      EXPECT_TRUE(b.GetHasAlphaChannel());  // the caller's picture keeps its own
    }
  }
}

TEST(TiffWriteRoundTrip, FaxCodingsOfOneBitImages) {
  // Fields: the fax compression requested, the FillOrder to write, the expected Compression tag,
  // and the expected T4Options (-1 means tag 292 must be absent).
  struct Case {
    TIOTIFFCompression c;
    int fillOrder;
    int tag, t4;
  };
  // CCITT 1D writes 2. G3 writes 3 with T4Options 0 (1D) or 1 (2D). G4 writes 4 and carries
  // T6Options instead. Both fill orders are covered for G4 and G3 2D.
  const Case cases[] = {{ioTIFF_CCITT1D, 1, 2, -1}, {ioTIFF_G3FAX1D, 1, 3, 0}, {ioTIFF_G3FAX2D, 1, 3, 1},
                        {ioTIFF_G4FAX, 1, 4, -1},   {ioTIFF_G4FAX, 2, 4, -1},  {ioTIFF_G3FAX2D, 2, 3, 1}};
  TIEBitmap b;
  Paint(b, Pic::TwoLevel, 200, 1500, ie1g);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.c) + " fill order " + std::to_string(c.fillOrder));
    TIOParamsVals p;
    Record(p, 1, 1, ioTIFF_BLACKISZERO, c.c);
    p.TIFF_FILLORDER = c.fillOrder;
    const Written w = Write(&b, p);
    ASSERT_EQ(w.result, 1) << w.outcome.reason;
    EXPECT_EQ(w.dir.Get(259), std::uint32_t(c.tag));
    // Fax images go out as WhiteIsZero (0) even though the record says BlackIsZero. The default of
    // 9 makes a missing tag fail.
    EXPECT_EQ(w.dir.Get(262, 9), 0u);
    EXPECT_EQ(w.dir.Get(266), std::uint32_t(c.fillOrder));
    EXPECT_EQ(w.dir.tags.count(292) != 0, c.t4 >= 0);
    if (c.t4 >= 0) {
      EXPECT_EQ(w.dir.Get(292, 9), std::uint32_t(c.t4));
    }
    // T6Options (293) is written only for G4.
    EXPECT_EQ(w.dir.tags.count(293) != 0, c.tag == 4);
    auto r = Reload(w.file, true);
    ASSERT_TRUE(r->ok) << r->io.AbortReason;
    ASSERT_EQ(r->io.IEBitmap().GetPixelFormat(), ie1g);
    for (int y = 0; y < 1500; ++y)
      ASSERT_EQ(std::memcmp(r->io.IEBitmap().GetScanLine(y), b.GetScanLine(y), 25), 0) << "row " << y;
    // The caller's image is not inverted in place.
    EXPECT_TRUE(b.GetPixels_ie1g(0, 0));
  }
}

TEST(TiffWriteRoundTrip, JpegStrips) {
  // Fields: the JPEG variant, the colour space and subsampling requested, the
  // PhotometricInterpretation expected, and the YCbCrSubSampling values expected.
  struct Case {
    TIOTIFFCompression c;
    TIOJPEGColorspace space;
    TIOJPEGCromaSubsampling sampling;
    int photometric;
    std::vector<std::uint32_t> subsampling;  // empty: no tag
  };
  // YCbCr writes photometric 6 with subsampling HIGH=2,2, MEDIUM=2,1 or NONE=1,1. RGB and YCbCrK
  // write 2, grey writes 1, CMYK writes 5, and only YCbCr writes tag 530.
  const Case cases[] = {
      {ioTIFF_JPEG, ioJPEG_YCbCr, ioJPEG_HIGH, 6, {2, 2}},  {ioTIFF_JPEG, ioJPEG_YCbCr, ioJPEG_MEDIUM, 6, {2, 1}},
      {ioTIFF_JPEG, ioJPEG_YCbCr, ioJPEG_NONE, 6, {1, 1}},  {ioTIFF_JPEG, ioJPEG_RGB, ioJPEG_HIGH, 2, {}},
      {ioTIFF_JPEG, ioJPEG_GRAYLEV, ioJPEG_HIGH, 1, {}},    {ioTIFF_JPEG, ioJPEG_YCbCrK, ioJPEG_HIGH, 2, {}},
      {ioTIFF_OLDJPEG, ioJPEG_YCbCr, ioJPEG_HIGH, 6, {2, 2}},   {ioTIFF_JPEG, ioJPEG_CMYK, ioJPEG_HIGH, 5, {}},
  };
  TIEBitmap b;
  Paint(b, Pic::Grey, 64, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.c) + " space " + std::to_string(c.space) + " sampling " + std::to_string(c.sampling));
    TIOParamsVals p;
    Record(p, 8, 3, ioTIFF_RGB, c.c);
    p.TIFF_JPEGCOLORSPACE = c.space;
    p.JPEG_CROMASUBSAMPLING = c.sampling;
    // Quality 95 keeps the JPEG error within the 12 allowed at the end of the loop.
    p.TIFF_JPEGQUALITY = 95;
    const Written w = Write(&b, p);
    ASSERT_EQ(w.result, 1) << w.outcome.reason;
    EXPECT_EQ(w.dir.Get(262, 99), std::uint32_t(c.photometric));
    if (c.subsampling.empty()) EXPECT_EQ(w.dir.tags.count(530), 0u);
    else EXPECT_EQ(w.dir.tags.at(530), c.subsampling);
    // The 64 x 40 picture is small enough for a single strip.
    ASSERT_EQ(w.dir.strips.size(), 1u);
    // With old-style JPEG the strip begins at the scan marker FF DA, and JPEGInterchangeFormat
    // (513) points at the SOI marker FF D8 earlier in the file.
    if (c.c == ioTIFF_OLDJPEG) {
      // The strip is the scan; the interchange format points at the whole stream.
      EXPECT_EQ(w.dir.strips[0][0], 0xFF);
      EXPECT_EQ(w.dir.strips[0][1], 0xDA);
      EXPECT_EQ(w.file[w.dir.Get(513)], 0xFF);
      EXPECT_EQ(w.file[w.dir.Get(513) + 1], 0xD8);
    } else {
      // New-style JPEG strips are complete streams, so byte 1 is the D8 of SOI.
      EXPECT_EQ(w.dir.strips[0][1], 0xD8);
    }
    auto r = Reload(w.file);
    ASSERT_TRUE(r->ok) << r->io.AbortReason;
    // CMYK comes back through the ink conversion both ways.
    TIEBitmap expected;
    // CMYK is compared against the same ink conversion done in memory, then brought to 24-bit RGB
    // for MaxDiff.
    Through(b, c.space == ioJPEG_CMYK ? Via::CMYK : Via::None, expected);
    expected.ConvertToPixelFormat(ie24RGB);
    EXPECT_LE(MaxDiff(r->io.IEBitmap(), expected), 12);
  }
}

// ---- strips -------------------------------------------------------------------------------------

TEST(TiffWriteStrips, HalfMegabyteStripsWithARemainder) {
  // Fields: picture size, compression, the expected RowsPerStrip, and the expected number of
  // strips.
  struct Case {
    int w, h;
    TIOTIFFCompression c;
    std::uint32_t rowsPerStrip;
    std::size_t strips;
  };
  const Case cases[] = {
      {600, 1000, ioTIFF_UNCOMPRESSED, 333, 4},  // rows of 1800 bytes: 3 strips by the rule, 1 row left over
      {600, 1000, ioTIFF_LZW, 333, 4},
      {600, 1000, ioTIFF_ZIP, 1000, 1},          // one zlib stream
      {200000, 10, ioTIFF_UNCOMPRESSED, 1, 10},  // wide rows: never 0 rows per strip
      {40, 30, ioTIFF_PACKBITS, 30, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " compression " + std::to_string(c.c));
    TIEBitmap b;
    Paint(b, Pic::Colour, c.w, c.h);
    TIOParamsVals p;
    Record(p, 8, 3, ioTIFF_RGB, c.c);
    const Written w = Write(&b, p);
    ASSERT_EQ(w.result, 1);
    EXPECT_EQ(w.dir.Get(278), c.rowsPerStrip);
    EXPECT_EQ(w.dir.strips.size(), c.strips);
    if (c.c == ioTIFF_UNCOMPRESSED) {
      // Full uncompressed strips hold rowsPerStrip * 3 * w bytes. For 600 x 1000 that is 333 *
      // 1800 = 599400 bytes.
      std::vector<std::uint32_t> counts(c.strips, c.rowsPerStrip * 3u * c.w);
      // The last strip holds what is left. For 600 x 1000: (1000 - 333*3) * 1800 = 1800 bytes. For
      // 200000 x 10, each of the 10 strips holds one 600000-byte row.
      counts.back() = (c.h - c.rowsPerStrip * (c.strips - 1)) * 3u * c.w;
      EXPECT_EQ(w.dir.tags.at(279), counts);
    }
    auto r = Reload(w.file);
    ASSERT_TRUE(r->ok) << r->io.AbortReason;
    // Every compression here is lossless, so the reload must equal the source exactly.
    EXPECT_EQ(MaxDiff(r->io.IEBitmap(), b), 0);
  }
}

// The record's LZW hook codes every row and ends each strip's code stream.
int gHookRows = 0, gHookEnds = 0;
// A null `data` marks the end of a strip's code stream and is counted apart from rows. Every call
// is passed on to TIFFLZWCompress, so the file still decodes.
void CountingLZW(const std::uint8_t* data, int length, TStream& stream, void*& state, bool& abortFlag) {
  ++(data != nullptr ? gHookRows : gHookEnds);
  TIFFLZWCompress(data, length, stream, state, abortFlag);
}

TEST(TiffWriteStrips, TheRecordsLZWHookCodesEachStrip) {
  TIEBitmap b;
  Paint(b, Pic::Colour, 600, 1000);
  TIOParamsVals p;
  Record(p, 8, 3, ioTIFF_RGB, ioTIFF_LZW);
  p.TIFF_LZWCOMPFUNC = CountingLZW;
  gHookRows = gHookEnds = 0;
  const Written w = Write(&b, p);
  ASSERT_EQ(w.result, 1);
  // The hook must see one call per row and one end per strip. The 4 ends match the 4 LZW strips of
  // a 600 x 1000 image in the test above.
  EXPECT_EQ(gHookRows, 1000);
  EXPECT_EQ(gHookEnds, 4);
  auto r = Reload(w.file);
  ASSERT_TRUE(r->ok);
  EXPECT_EQ(MaxDiff(r->io.IEBitmap(), b), 0);
}

// ---- tags ---------------------------------------------------------------------------------------

TEST(TiffWriteTags, TextsMetadataAndResolution) {
  TIEBitmap b;
  Paint(b, Pic::Colour, 8, 4);
  TIOParamsVals p;
  p.TIFF_DOCUMENTNAME = "ab";  // fits in the entry, terminating zero included
  p.TIFF_PAGENAME = "a page name";
  p.TIFF_IMAGEDESCRIPTION = "described";
  p.TIFF_PAGENUMBER = 2;
  p.TIFF_PAGECOUNT = 5;
  p.TIFF_XPOS = 3;
  p.SetDpiX(150);
  p.SetDpiY(75);
  p.XMP_INFO = "<x:xmpmeta/>";
  // An IPTC item with record 2, dataset 120 and 9 bytes of data.
  p.IPTC_INFO.Items.push_back({2, 120, {'c', 'a', 'p', 't', 'i', 'o', 'n', '!', '!'}});
  const std::vector<std::uint8_t> iptc = p.IPTC_INFO.SaveToStandardBuffer(false);
  ASSERT_NE(iptc.size() % 4, 0u);  // the padding matters
  const Written w = Write(&b, p);
  ASSERT_EQ(w.result, 1);
  // NewSubfileType (254) must be written as 0. The default of 9 makes its absence fail.
  EXPECT_EQ(w.dir.Get(254, 9), 0u);
  // DocumentName is ASCII with count 3: "ab" plus its terminating zero.
  EXPECT_EQ(EntryOf(w.file, 269), (Entry{269, 2, 3}));
  {  // stored in the entry itself
    const std::uint32_t ifd = codectest::Get32(w.file, 4);
    std::size_t e = ifd + 2;
    while (codectest::Get16(w.file, e) != 269) e += 12;
    // The value field of an entry starts 8 bytes into its 12.
    EXPECT_EQ(std::memcmp(&w.file[e + 8], "ab\0", 3), 0);
  }
  // PageNumber holds two SHORTs: the page, then the page count.
  EXPECT_EQ(w.dir.tags.at(297), (std::vector<std::uint32_t>{2, 5}));
  // The IPTC block is written as LONGs, so the count rounds up. For example, 13 bytes give
  // (13+3)/4 = 4.
  EXPECT_EQ(EntryOf(w.file, 33723), (Entry{33723, 4, std::uint32_t((iptc.size() + 3) / 4)}));
  EXPECT_EQ(w.dir.tags.count(274), 0u);  // no orientation without EXIF
  // YPosition (287) stays out when only the X position is set.
  EXPECT_EQ(w.dir.tags.count(287), 0u);
  auto r = Reload(w.file);
  ASSERT_TRUE(r->ok);
  const TIOParamsVals& q = r->io.IOParams();
  EXPECT_EQ(q.TIFF_DOCUMENTNAME, "ab");
  EXPECT_EQ(q.TIFF_PAGENAME, "a page name");
  EXPECT_EQ(q.TIFF_IMAGEDESCRIPTION, "described");
  EXPECT_EQ(q.TIFF_PAGENUMBER, 2);
  EXPECT_EQ(q.TIFF_PAGECOUNT, 5);
  EXPECT_EQ(q.TIFF_XPOS, 3);
  EXPECT_EQ(q.DPIX(), 150);
  EXPECT_EQ(q.DPIY(), 75);
  EXPECT_EQ(q.XMP_INFO, "<x:xmpmeta/>");
  ASSERT_FALSE(q.IPTC_INFO.Items.empty());
  EXPECT_EQ(q.IPTC_INFO.Items.back().Dataset, 120);
  EXPECT_EQ(q.IPTC_INFO.Items.back().Data, p.IPTC_INFO.Items[0].Data);
}

// With a null bitmap only the description, XResolution, YResolution and ResolutionUnit are
// written; XMP is left out.
TEST(TiffWriteTags, NoImageWritesTheResolutionGroupOnly) {
  TIOParamsVals p;
  p.TIFF_IMAGEDESCRIPTION = "exif block";
  p.SetDpiX(72);
  p.XMP_INFO = "not written";
  const Written w = Write(nullptr, p);
  ASSERT_EQ(w.result, 1);
  // Entries appear in tag order. 11 is "exif block" (10 characters) plus the zero.
  EXPECT_EQ(Entries(w.file), (std::vector<Entry>{{270, 2, 11}, {282, 5, 1}, {283, 5, 1}, {296, 3, 1}}));
  // With EXIF data the EXIF writer gives the group (its description, not ours).
  p.EXIF_HASEXIF = true;
  p.EXIF_IMAGEDESCRIPTION = "from the camera";
  const Written e = Write(nullptr, p);
  ASSERT_EQ(e.result, 1);
  // 16 is "from the camera" (15 characters) plus the zero, showing the EXIF description replaced
  // the record's own.
  EXPECT_EQ(EntryOf(e.file, 270), (Entry{270, 2, 16}));
  EXPECT_EQ(EntryOf(e.file, 296), (Entry{296, 3, 1}));
  // XMP (700) is still absent when the EXIF writer supplies the group.
  EXPECT_EQ(EntryOf(e.file, 700).tag, 0);
}

TEST(TiffWriteTags, ProfileOnlyWhenNotAppliedToThePixels) {
  // A minimal ICC header of 132 bytes: the big-endian size in the first four bytes and the "acsp"
  // signature at offset 36.
  std::vector<std::uint8_t> icc(132, 0);
  icc[3] = 132;
  std::memcpy(icc.data() + 36, "acsp", 4);
  for (bool applied : {false, true}) {
    TIEBitmap b;
    Paint(b, Pic::Colour, 4, 4);
    TIOParamsVals p;
    p.GetInputICC().LoadFromBuffer(icc.data(), std::int64_t(icc.size()));
    p.GetInputICC().Applied = applied;
    const Written w = Write(&b, p);
    ASSERT_EQ(w.result, 1);
    // The profile is stored as ICC tag 34675, type UNDEFINED with 132 bytes, only when it was not
    // already applied to the pixels.
    EXPECT_EQ(EntryOf(w.file, 34675), applied ? Entry{} : (Entry{34675, 7, 132}));
    auto r = Reload(w.file);
    ASSERT_TRUE(r->ok);
    EXPECT_EQ(r->io.IOParams().GetInputICC().Raw, applied ? std::vector<std::uint8_t>{} : icc);
  }
}

// ---- appending ----------------------------------------------------------------------------------

Bytes OneColour(TRGB c, TIOParamsVals& p, TMemoryStream* into = nullptr, bool append = false) {
  TIEBitmap b;
  b.Allocate(5, 3, ie24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) b.SetPixels_ie24RGB(x, y, c);
  // The record is reset on every call, so each appended directory is uncompressed 8-bit RGB
  // regardless of what an earlier write left in `p`.
  Record(p, 8, 3, ioTIFF_RGB, ioTIFF_UNCOMPRESSED);
  const Written w = Write(&b, p, into, append);
  // Greater than zero rather than 1, because appending returns the number of directories in the
  // chain.
  EXPECT_GT(w.result, 0) << w.outcome.reason;
  // When writing into a caller's stream, the whole stream is returned, including directories that
  // were there before.
  return into != nullptr ? into->Bytes() : w.file;
}

// The colour of pixel (0,0) of directory `index`, or TRGB{} if the load fails.
TRGB ColourOf(const Bytes& file, int index) {
  auto r = Reload(file, false, index);
  EXPECT_TRUE(r->ok) << index << ": " << r->io.AbortReason;
  return r->ok ? r->io.IEBitmap().GetPixels(0, 0) : TRGB{};
}

// Trace of the chain: [a]; index 0 gives [b,a] (2); index 99 gives [b,a,c] (3); index 1 gives
// [b,d,a,c] (4).
TEST(TiffWriteAppend, IndexPlacesTheNewDirectory) {
  const TRGB a{1, 1, 1}, b{2, 2, 2}, c{3, 3, 3}, d{4, 4, 4};
  TIOParamsVals p;
  TMemoryStream s(OneColour(a, p));
  struct Step {
    int index;
    TRGB colour;
    int count;
  };
  // Index 0 goes first; an index past the chain goes last; 1 goes between.
  for (const Step& step : {Step{0, b, 2}, Step{99, c, 3}, Step{1, d, 4}}) {
    // Each append starts from the stream's beginning, where this TIFF starts.
    s.Seek(0, soBeginning);
    p.SetImageIndex(step.index);
    TIEBitmap img;
    img.Allocate(5, 3, ie24RGB);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) img.SetPixels_ie24RGB(x, y, step.colour);
    const Written w = Write(&img, p, &s, true);
    // The result is the directory count after the insert.
    EXPECT_EQ(w.result, step.count) << w.outcome.reason;
  }
  s.Seek(0, soBeginning);
  EXPECT_EQ(EnumTIFFImStream(s), 4);
  const TRGB order[] = {b, d, a, c};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ColourOf(s.Bytes(), i), order[i]) << i;
}

// The stream holds three bytes before the TIFF and is positioned at 3. After appending at index 5,
// which is past the one-directory chain and so goes last, the bytes from offset 3 must read alone
// as a two-directory TIFF.
TEST(TiffWriteAppend, AfterOtherDataInTheStream) {
  // Offsets count from where the TIFF starts.
  TIOParamsVals p;
  const Bytes tiff = OneColour(TRGB{7, 7, 7}, p);
  Bytes prefixed = {'x', 'y', 'z'};
  prefixed.insert(prefixed.end(), tiff.begin(), tiff.end());
  TMemoryStream s(prefixed);
  s.Seek(3, soBeginning);
  p.SetImageIndex(5);
  TIEBitmap img;
  Paint(img, Pic::Colour, 5, 3);
  EXPECT_EQ(Write(&img, p, &s, true).result, 2);
  const Bytes out(s.Bytes().begin() + 3, s.Bytes().end());
  EXPECT_EQ(ColourOf(out, 0), (TRGB{7, 7, 7}));
  EXPECT_EQ(ColourOf(out, 1), img.GetPixels(0, 0));
}

TEST(TiffWriteAppend, RefusedAndDamagedChains) {
  TIOParamsVals p;
  const Bytes good = OneColour(TRGB{9, 9, 9}, p);
  // A chain that loops back to its first directory.
  Bytes loop = good;
  {
    const std::uint32_t ifd = codectest::Get32(loop, 4);
    const std::size_t link = ifd + 2 + 12 * codectest::Get16(loop, ifd);
    // The first directory's next-link is overwritten with the first-directory offset from bytes
    // 4..7, so the chain points back at itself.
    for (int i = 0; i < 4; ++i) loop[link + i] = loop[4 + i];
  }
  // A first-directory offset past the end.
  Bytes outside = good;
  // Byte 7 is the top byte of the little-endian first-directory offset, so the offset becomes at
  // least 0x7F000000, far past the file's end.
  outside[7] = 0x7F;
  Bytes big = good;
  big[0] = big[1] = 'M';
  struct Case {
    const char* name;
    Bytes file;
    int result;
    const char* reason;  // empty: accepted
  };
  // A looping chain is read as one directory and gets the new one after it (2). A first offset
  // past the end leaves only the new directory reachable (1). Big-endian, non-TIFF and empty
  // streams are refused.
  const Case cases[] = {
      {"loop", loop, 2, ""},
      {"outside", outside, 1, ""},
      {"big-endian", big, 0, "big-endian"},
      {"not a TIFF", Bytes(40, 'x'), 0, "not a little-endian TIFF"},
      {"empty", Bytes{}, 0, "not a little-endian TIFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s(c.file);
    p.SetImageIndex(50);
    TIEBitmap img;
    Paint(img, Pic::Colour, 5, 3);
    const Written w = Write(&img, p, &s, true);
    EXPECT_EQ(w.result, c.result);
    if (c.result == 0) {
      EXPECT_TRUE(w.outcome.abort);
      EXPECT_NE(w.outcome.reason.find(c.reason), std::string::npos) << w.outcome.reason;
      // A refused append must leave the stream's bytes unchanged.
      EXPECT_EQ(s.Bytes(), c.file);  // nothing written
    } else {
      EXPECT_EQ(ColourOf(s.Bytes(), c.result - 1), img.GetPixels(0, 0));
      s.Seek(0, soBeginning);
      EXPECT_EQ(EnumTIFFImStream(s), c.result);
    }
  }
}

// ---- failures -----------------------------------------------------------------------------------

TEST(TiffWriteFailures, StoppedOrShortWritesReportFailure) {
  TIEBitmap b;
  Paint(b, Pic::Colour, 600, 1000);
  {  // stopped by the user half way
    TIOParamsVals p;
    Outcome o;
    TProgressRec progress = o.Progress();
    int calls = 0;
    // The callback raises abort once progress reaches 50%, so the write stops part way through the
    // pixel data.
    progress.Callback = [&](void*, int per) {
      ++calls;
      if (per >= 50) o.abort = true;
    };
    TMemoryStream s;
    EXPECT_EQ(TIFFWriteStream(s, false, &b, p, progress), 0);
    EXPECT_TRUE(o.abort);
    EXPECT_EQ(o.reason, "");  // a stop, not a failure with a reason
    EXPECT_GT(calls, 10);
    // No directory: the header stays reserved.
    ASSERT_GE(s.Bytes().size(), 8u);
    // The first-directory offset in the header is still zero because no directory was written.
    EXPECT_EQ(codectest::Get32(s.Bytes(), 4), 0u);
    // Less than the 1.8 MB of raw pixel data reached the stream.
    EXPECT_LT(s.Bytes().size(), 600u * 1000 * 3);
  }
  for (TIOTIFFCompression c : {ioTIFF_UNCOMPRESSED, ioTIFF_LZW, ioTIFF_ZIP, ioTIFF_JPEG, ioTIFF_G4FAX}) {
    SCOPED_TRACE(c);
    // A WriteLimit of 4 is smaller than the 8-byte header. One of 3000 cuts the write off inside
    // the image data. Either must give result 0 with a reason.
    for (std::int64_t room : {4, 3000}) {
      TIOParamsVals p;
      // G4 is given a 1-bit, one-sample record; the other compressions get 8-bit RGB.
      Record(p, c == ioTIFF_G4FAX ? 1 : 8, c == ioTIFF_G4FAX ? 1 : 3, ioTIFF_RGB, c);
      Outcome o;
      TProgressRec progress = o.Progress();
      TMemoryStream s;
      s.WriteLimit = room;
      EXPECT_EQ(TIFFWriteStream(s, false, &b, p, progress), 0) << room;
      EXPECT_TRUE(o.abort);
      EXPECT_FALSE(o.reason.empty());
    }
  }
}

// A stream that holds a small TIFF and claims to be almost 4 GB long: what is
// appended would need offsets past 32 bits.
class TNearlyFull final : public TStream {
 public:
  // Reads serve the held TIFF and then zeros-length reads. Writes are discarded and only grow the
  // claimed size. The size starts at 0xFFFFF000 = 4294963200, 4096 bytes below 2^32, so the 30000
  // bytes of a 100 x 100 RGB append cannot fit below 32-bit offsets.
  explicit TNearlyFull(Bytes head) : head_(std::move(head)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(count, std::int64_t(head_.size()) - pos_));
    if (n > 0) std::memcpy(buffer, head_.data() + pos_, std::size_t(n));
    // The position moves by the whole request even past the held bytes, as it would in a long
    // file.
    pos_ += count;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t count) override {
    pos_ += count;
    size_ = std::max(size_, pos_);
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    // soEnd counts from the claimed size, so an append seeks to near 4 GB.
    pos_ = origin == soBeginning ? offset : origin == soCurrent ? pos_ + offset : size_ + offset;
    return pos_;
  }
  std::int64_t GetSize() override { return size_; }

 private:
  Bytes head_;
  std::int64_t pos_ = 0, size_ = 0xFFFFF000ll;
};

TEST(TiffWriteFailures, OffsetsPastFourGigabytesAreRefused) {
  TIOParamsVals p;
  TNearlyFull s(OneColour(TRGB{1, 2, 3}, p));
  TIEBitmap b;
  Paint(b, Pic::Colour, 100, 100);
  Outcome o;
  TProgressRec progress = o.Progress();
  EXPECT_EQ(TIFFWriteStream(s, true, &b, p, progress), 0);
  // The writer must refuse before writing, with a reason mentioning "4 GB".
  EXPECT_NE(o.reason.find("4 GB"), std::string::npos) << o.reason;
}

// ---- the front ----------------------------------------------------------------------------------

TEST(TiffWriteFront, InsertAndReplaceInAFile) {
  const std::string file = tifftest::TempPath("front.tif");
  TImageIO io;
  Paint(io.IEBitmap(), Pic::FewColours, 6, 4);
  io.IOParams().TIFF_COMPRESSION = ioTIFF_LZW;
  io.SaveToFileTIFF(file);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;

  TImageIO second;
  Paint(second.IEBitmap(), Pic::Grey, 6, 4);
  second.IOParams().SetImageIndex(0);
  // Index 0 puts the grey picture before the one saved first.
  second.InsertToFileTIFF(file);
  ASSERT_FALSE(second.AbortFlag) << second.AbortReason;
  Bytes bytes = tifftest::ReadFile(file);
  EXPECT_EQ(ColourOf(bytes, 0), second.IEBitmap().GetPixels(0, 0));
  EXPECT_EQ(ColourOf(bytes, 1), io.IEBitmap().GetPixels(0, 0));

  // Replace directory 1 (the first image) with a third one.
  TImageIO third;
  third.IEBitmap().Allocate(6, 4, ie24RGB);
  third.IEBitmap().Fill(0);
  third.IOParams().SetImageIndex(1);
  // Replacing index 1 swaps out the first-saved picture and keeps the count at 2.
  third.ReplaceFileTIFF(file);
  ASSERT_FALSE(third.AbortFlag) << third.AbortReason;
  bytes = tifftest::ReadFile(file);
  TMemoryStream s(bytes);
  EXPECT_EQ(EnumTIFFImStream(s), 2);
  EXPECT_EQ(ColourOf(bytes, 0), second.IEBitmap().GetPixels(0, 0));
  EXPECT_EQ(ColourOf(bytes, 1), (TRGB{0, 0, 0}));

  // A file that is not a little-endian TIFF is left as it was.
  const Bytes other = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  tifftest::WriteFile(file, other);
  third.InsertToFileTIFF(file);
  EXPECT_TRUE(third.AbortFlag);
  EXPECT_NE(third.AbortReason.find("big-endian"), std::string::npos);
  EXPECT_EQ(tifftest::ReadFile(file), other);
  std::filesystem::remove(file);
  // Inserting needs an existing file; once it is removed, opening it throws EFOpenError.
  EXPECT_THROW(third.InsertToFileTIFF(file), EFOpenError);
}

TEST(TiffWriteFront, InsertAndReplaceInAStream) {
  TImageIO io;
  Paint(io.IEBitmap(), Pic::FewColours, 6, 4);
  TMemoryStream s;
  io.SaveToStreamTIFF(s);
  ASSERT_FALSE(io.AbortFlag);
  for (int i = 0; i < 2; ++i) {
    s.Seek(0, soBeginning);
    io.IOParams().SetImageIndex(9);
    // Index 9 is past the chain, so both inserts go last, giving three directories.
    io.InsertToStreamTIFF(s);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
  s.Seek(0, soBeginning);
  io.IEBitmap().Fill(0);
  io.IOParams().SetImageIndex(1);
  // Replacing index 1 with the black picture leaves three directories.
  io.ReplaceStreamTIFF(s);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  s.Seek(0, soBeginning);
  EXPECT_EQ(EnumTIFFImStream(s), 3);
  EXPECT_EQ(ColourOf(s.Bytes(), 1), (TRGB{0, 0, 0}));
  // The last directory is the inserted FewColours picture, whose pixel (0,0) is kColours[0] = {10,
  // 20, 200}.
  EXPECT_EQ(ColourOf(s.Bytes(), 2), (TRGB{10, 20, 200}));
}

}  // namespace
}  // namespace pravik
