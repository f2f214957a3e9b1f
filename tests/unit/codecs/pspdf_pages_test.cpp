// How PDF and PostScript pages code their pictures: a JPEG source carried
// over (the marker walk, the upright placement), the auto method's choices,
// and the CCITT methods refused for colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/pdf/pdf.h"
#include "codecs/postscript/page_data.h"
#include "codecs/postscript/ps.h"
#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/base/kit.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"
#include "imageio/imageio.h"
#include "unit/codecs/codec_test_util.h"

namespace pravik {
namespace {

using codectest::Outcome;
using Bytes = std::vector<std::uint8_t>;

// Fills a 24-bit RGB bitmap whose channels come from position (x*15, y*30, x*y, each cut to a
// byte), so at the small sizes used here every pixel differs and a moved pixel can be told from
// its neighbours.
void Picture(TIEBitmap& bmp, int w, int h) {
  bmp.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bmp.SetPixels_ie24RGB(x, y, CreateRGB(std::uint8_t(x * 15), std::uint8_t(y * 30), std::uint8_t(x * y)));
}

// Codes the gradient picture through the JPEG writer with default parameters into memory and hands
// back the whole file, starting with its own start-of-image marker.
Bytes JPEGOf(int w, int h) {
  TIEBitmap bmp;
  Picture(bmp, w, h);
  TIOParamsVals params;
  TMemoryStream mem;
  Outcome run;
  TProgressRec p = run.Progress();
  WriteJPegStream(mem, bmp, params, p);
  EXPECT_FALSE(run.abort) << run.reason;
  return mem.Bytes();
}

// Builds one marker segment: 0xFF, the marker, then a big-endian length that counts its own two
// bytes plus the body. For "comment" (7 bytes) the length is 9, giving FF FE 00 09 before the
// text.
Bytes Segment(std::uint8_t marker, const std::string& body) {
  const std::size_t n = body.size() + 2;
  Bytes s = {0xFF, marker, std::uint8_t(n >> 8), std::uint8_t(n)};
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

// Body of an APP2 profile chunk: the ICC_PROFILE tag with its NUL, then this chunk's sequence
// number, the chunk count, and this chunk's slice of the profile.
std::string ICCChunk(int seq, int count, const std::string& part) {
  return std::string("ICC_PROFILE") + '\0' + char(seq) + char(count) + part;
}

// A profile header far enough for its colour space.
std::string FakeProfile(const char* space) {
  // 200 bytes of filler with the four-character colour space signature at offset 16, where an ICC
  // header keeps the data colour space; the 200 reappears as the stream /Length in the sharing
  // test.
  std::string icc(200, 'p');
  icc.replace(16, 4, space);
  return icc;
}

// Offset of the first match, or b.size() when the pattern is absent, since std::search returns
// end; callers compare against the size to mean "not found".
std::size_t Find(const Bytes& b, std::initializer_list<std::uint8_t> pattern) {
  return static_cast<std::size_t>(std::search(b.begin(), b.end(), pattern.begin(), pattern.end()) - b.begin());
}

Bytes Tail(const Bytes& b, std::size_t from) { return Bytes(b.begin() + std::ptrdiff_t(from), b.end()); }

// ---- the marker walk ------------------------------------------------------------------------

TEST(JPEGPage, KeepsTheCodingDropsWhatDecodersIgnore) {
  // Wraps the writer's JPEG in extra segments: an Exif APP1, a comment, and the profile split into
  // two APP2 chunks placed with sequence 2 before 1. Then comes the original file minus its SOI,
  // then bytes after the end marker.
  const Bytes plain = JPEGOf(16, 8);
  const std::string icc = FakeProfile("RGB ");
  Bytes file = {0xFF, 0xD8};
  for (const Bytes& s : {Segment(0xE1, std::string("Exif\0\0", 6) + std::string(40, 'x')), Segment(0xFE, "comment"),
                         Segment(0xE2, ICCChunk(2, 2, icc.substr(90))), Segment(0xE2, ICCChunk(1, 2, icc.substr(0, 90)))})
    file.insert(file.end(), s.begin(), s.end());
  file.insert(file.end(), plain.begin() + 2, plain.end());
  const std::string trailer = "a phone's video after the end marker";
  file.insert(file.end(), trailer.begin(), trailer.end());

  TIEJPEGPage page;
  // The profile must come back whole and in sequence order even though its chunks were stored out
  // of order.
  ASSERT_TRUE(IEJPEGPageOf(file.data(), file.size(), page));
  EXPECT_EQ(page.Width, 16);
  EXPECT_EQ(page.Height, 8);
  EXPECT_EQ(page.Components, 3);
  EXPECT_FALSE(page.InvertedInks);
  EXPECT_FALSE(page.RGBCoded);
  EXPECT_EQ(std::string(page.ICC.begin(), page.ICC.end()), icc);
  // The scans onwards unchanged, up to and with the end marker; nothing of
  // APPn or COM before them.
  const std::size_t sos = Find(page.Data, {0xFF, 0xDA});
  // The plain file ends at its end marker, so equal tails also show the trailer after that marker
  // was cut away.
  EXPECT_EQ(Tail(page.Data, sos), Tail(plain, Find(plain, {0xFF, 0xDA})));
  EXPECT_EQ(page.Data.size() - sos, plain.size() - Find(plain, {0xFF, 0xDA}));
  // Searches only the part before the first scan; Find returning sos there means APP0, APP1, APP2
  // and COM markers are all gone from the header part.
  for (std::uint8_t m : {0xE0, 0xE1, 0xE2, 0xFE})
    EXPECT_EQ(Find(Bytes(page.Data.begin(), page.Data.begin() + std::ptrdiff_t(sos)), {0xFF, m}), sos) << int(m);
  // What is kept still begins with the start-of-image marker.
  EXPECT_EQ(Bytes(page.Data.begin(), page.Data.begin() + 2), (Bytes{0xFF, 0xD8}));
}

// Each case edits the baseline frame header at sof: sof+1 is the frame marker, sof+2 and sof+3 the
// length, sof+4 the sample precision, and sof+5 and sof+6 the height.
TEST(JPEGPage, RefusesWhatAPageDecoderMayNotTake) {
  const Bytes plain = JPEGOf(16, 8);
  // The ASSERT guards against Find's not-found value, so that every edit below lands inside a real
  // SOF0 header.
  const std::size_t sof = Find(plain, {0xFF, 0xC0});
  ASSERT_LT(sof, plain.size());
  struct Case {
    const char* Name;
    void (*Change)(Bytes&, std::size_t sof);
  } cases[] = {
      {"arithmetic", [](Bytes& b, std::size_t at) { b[at + 1] = 0xC9; }},
      {"lossless", [](Bytes& b, std::size_t at) { b[at + 1] = 0xC3; }},
      {"12-bit", [](Bytes& b, std::size_t at) { b[at + 4] = 12; }},
      {"height from DNL", [](Bytes& b, std::size_t at) { b[at + 5] = b[at + 6] = 0; }},
      {"no end marker", [](Bytes& b, std::size_t) { b.resize(b.size() - 2); }},
      {"segment past the end", [](Bytes& b, std::size_t at) { b[at + 2] = 0xFF; }},
      {"not a JPEG", [](Bytes& b, std::size_t) { b[1] = 0xD9; }},
  };
  // The cases set the marker to SOF9 or SOF3, set precision 12, or zero the height, which leaves
  // it to a DNL segment. Others drop the two end-marker bytes, raise the frame length's high byte
  // to 0xFF so it runs far past the file, or replace the SOI.
  for (const Case& c : cases) {
    Bytes b = plain;
    c.Change(b, sof);
    TIEJPEGPage page;
    EXPECT_FALSE(IEJPEGPageOf(b.data(), b.size(), page)) << c.Name;
  }
  // Every cut short of the end marker: no page, and no read past the cut.
  for (std::size_t n = 0; n + 2 < plain.size(); ++n) {
    const Bytes cut(plain.begin(), plain.begin() + std::ptrdiff_t(n));
    TIEJPEGPage page;
    EXPECT_FALSE(IEJPEGPageOf(cut.data(), cut.size(), page)) << n;
  }
  // A profile for other colours than the frame's is left out; the page stays.
  Bytes b = {0xFF, 0xD8};
  const Bytes icc = Segment(0xE2, ICCChunk(1, 1, FakeProfile("CMYK")));
  b.insert(b.end(), icc.begin(), icc.end());
  b.insert(b.end(), plain.begin() + 2, plain.end());
  TIEJPEGPage page;
  ASSERT_TRUE(IEJPEGPageOf(b.data(), b.size(), page));
  EXPECT_TRUE(page.ICC.empty());
}

// Every stored pixel lands, through the page's matrix, where the reader's own
// turn puts it.
TEST(JPEGPage, PlacementShowsWhatTheReaderTurnedUpright) {
  // For each orientation from 1 to 8, the reader's turn gives the expected bitmap, and the
  // placement matrix must carry each stored pixel to the same spot.
  const int w = 3, h = 2;
  for (int o = 1; o <= 8; ++o) {
    TIEBitmap stored, upright;
    Picture(stored, w, h);
    upright.Assign(stored);
    TIOParamsVals params;
    IETurnUpright(upright, params, o);
    const int W = upright.GetWidth(), H = upright.GetHeight();
    // Six numbers in PDF cm order [a b c d e f], mapping the unit square (u, v) to (a*u + c*v + e,
    // b*u + d*v + f) on a page of W by H with y pointing up.
    const auto m = IEOrientedPlacement(o, 0, 0, W, H);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Pixel centres in the unit square, with v flipped so that stored row 0 sits near v = 1.
        // For w = 3, h = 2 and pixel (0,0): u = 1/6, v = 0.75; with [3 0 0 2 0 0] that gives (0.5,
        // 1.5), so X = 0 and Y = int(2 - 1.5) = 0.
        const double u = (x + 0.5) / w, v = 1 - (y + 0.5) / h;  // the image's first row at the top
        const double px = m[0] * u + m[2] * v + m[4], py = m[1] * u + m[3] * v + m[5];
        const int X = int(px), Y = int(H - py);
        // The mapped centre has to fall inside the turned bitmap before its pixel can be read.
        ASSERT_TRUE(X >= 0 && X < W && Y >= 0 && Y < H) << o;
        EXPECT_EQ(upright.GetPixels(X, Y), stored.GetPixels(x, y)) << "orientation " << o << " at " << x << "," << y;
      }
  }
}

// ---- pages ----------------------------------------------------------------------------------

std::string Text(const TMemoryStream& s) { return std::string(s.Bytes().begin(), s.Bytes().end()); }

// Describes the bytes a picture was read from, which the PDF and PostScript writers may embed as
// they are.
std::shared_ptr<TIESourceCoding> Coding(Bytes bytes, int orientation) {
  auto c = std::make_shared<TIESourceCoding>();
  c->FileType = ioJPEG;
  c->Bytes = std::move(bytes);
  c->Orientation = orientation;
  return c;
}

TEST(PSPDFSourceJPEG, CarriedOverTurnedOnlyWhenItsSizeFits) {
  const Bytes jpeg = JPEGOf(16, 8);
  TIEJPEGPage parsed;
  ASSERT_TRUE(IEJPEGPageOf(jpeg.data(), jpeg.size(), parsed));
  const std::string data(parsed.Data.begin(), parsed.Data.end());
  TIEBitmap upright, reduced;
  // 8 x 16 is the stored 16 x 8 turned a quarter by orientation 6; 4 x 8 matches neither size.
  Picture(upright, 8, 16);  // orientation 6 turned the stored 16 x 8
  Picture(reduced, 4, 8);   // read at half size: new pixels
  struct Case {
    TIEBitmap* Bitmap;
    bool Auto;
    bool Carried;
  } cases[] = {{&upright, true, true}, {&reduced, true, false}, {&upright, false, false}};
  for (const Case& c : cases) {
    TIOParamsVals params;
    params.SOURCE_CODING = Coding(jpeg, 6);
    params.PDF_COMPRESSION = c.Auto ? ioPDF_AUTO : ioPDF_JPEG;
    params.PS_COMPRESSION = c.Auto ? ioPS_AUTO : ioPS_JPEG;
    Outcome run;
    TProgressRec p = run.Progress();
    TMemoryStream pdf, ps;
    PDFFrameWrite(pdf, *c.Bitmap, params, p);
    PSFrameWrite(ps, *c.Bitmap, params, p);
    ASSERT_FALSE(run.abort) << run.reason;
    const std::string doc = Text(pdf), page = Text(ps);
    // When carried, the stored 16 x 8 JPEG data appear verbatim with their own dimensions. The
    // matrix sends stored (u, v) to (421*v, 842 - 842*u): u = 0, v = 1 lands at (421, 842), the
    // top right.
    EXPECT_EQ(doc.find(data) != std::string::npos, c.Carried);
    EXPECT_EQ(doc.find("/Width 16\n/Height 8\n") != std::string::npos, c.Carried);
    // Upright: the stored rows run down the page's right-hand side.
    EXPECT_EQ(doc.find("q\n0 -842 421 0 0 842 cm\n") != std::string::npos, c.Carried) << doc.substr(0, 600);
    EXPECT_EQ(page.find("\r\n[0 -842 421 0 0 842] concat\r\n") != std::string::npos, c.Carried);
    // PostScript gets the same turn through concat on CRLF lines, and its ImageMatrix maps the 16
    // x 8 samples top row first.
    EXPECT_EQ(page.find("/ImageMatrix [16 0 0 -8 0 8]") != std::string::npos, c.Carried);
  }
}

// The file's profile becomes the page's ICCBased colour space, written once
// for pages that share it.
TEST(PSPDFSourceJPEG, ProfileSharedByPagesThatCarryIt) {
  // One APP2 chunk with an RGB profile, and a bitmap of the same 16 x 8 with orientation 1, so
  // auto carries the JPEG on both pages.
  const Bytes plain = JPEGOf(16, 8);
  Bytes file = {0xFF, 0xD8};
  const Bytes icc = Segment(0xE2, ICCChunk(1, 1, FakeProfile("RGB ")));
  file.insert(file.end(), icc.begin(), icc.end());
  file.insert(file.end(), plain.begin() + 2, plain.end());
  TIEBitmap bmp;
  Picture(bmp, 16, 8);
  TIOParamsVals params;
  params.PDF_COMPRESSION = ioPDF_AUTO;
  params.SOURCE_CODING = Coding(file, 1);
  Outcome run;
  TProgressRec p = run.Progress();
  TMemoryStream s;
  auto doc = IEPDFCreate(s, params, p);
  ASSERT_TRUE(doc);
  // Create, then one save per page, then close, all on the same stream; both pages share one
  // params record and so one source coding.
  for (int i = 0; i < 2; ++i) IEPDFSave(*doc, s, bmp, params, p);
  IEPDFClose(*doc, s, params, p);
  ASSERT_FALSE(run.abort) << run.reason;
  const std::string t = Text(s);
  const std::string stream = "<< /Length 200\n/N 3\n/Alternate /DeviceRGB\n>>\nstream\n" + FakeProfile("RGB ");
  ASSERT_NE(t.find(stream), std::string::npos);
  // A search begun just past the first profile stream must not find a second one.
  EXPECT_EQ(t.find(stream, t.find(stream) + 1), std::string::npos);
  const std::size_t first = t.find("/ColorSpace [/ICCBased ");
  ASSERT_NE(first, std::string::npos);
  // The colour space text up to its closing bracket holds the profile's object reference; finding
  // it again later shows the second page points at the same object.
  const std::string ref = t.substr(first, t.find(']', first) - first);
  EXPECT_NE(t.find(ref, first + 1), std::string::npos) << ref;
}

// One auto-method picture: how it is drawn, the samples per pixel its record claims, and
// substrings that must all appear in the PDF.
struct TAutoCase {
  const char* Name;
  TIEPixelFormat Format;
  int Colours;  // distinct colours drawn (0: a smooth photo-like picture)
  bool Grey;
  int RecordSamples;
  bool Alpha;
  std::vector<std::string> Want;
};

// For a palette format, entries 0 to Colours-1 are set first. k repeats over Colours values along
// diagonals, or forms a byte ramp when Colours is 0. With Colours 3, v is 0, 40 or 80, giving RGB
// (0,255,90), (40,215,90) and (80,175,90).
void Draw(TIEBitmap& bmp, const TAutoCase& c, int w, int h) {
  bmp.Allocate(w, h, c.Format);
  if (c.Format == ie8p)
    for (int i = 0; i < c.Colours; ++i) bmp.SetPalette(i, CreateRGB(std::uint8_t(i * 16), 0, std::uint8_t(255 - i)));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int k = c.Colours > 0 ? (x + y) % c.Colours : (x * 7 + y * 3) % 256;
      const std::uint8_t v = std::uint8_t(c.Colours > 0 ? k * 40 : k);
      switch (c.Format) {
        case ie1g: bmp.SetPixels_ie1g(x, y, k != 0); break;
        case ie8p: case ie8g: bmp.SetPixels_ie8(x, y, c.Format == ie8p ? std::uint8_t(k) : v); break;
        default:
          bmp.SetPixels_ie24RGB(x, y, c.Grey ? CreateRGB(v, v, v)
                                      : CreateRGB(v, std::uint8_t(c.Colours > 0 ? 255 - v : x * 5), 90));
      }
    }
  // Alpha ramps from 0 at the left column to 255 at the right; w must be above 1.
  if (c.Alpha)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bmp.SetAlpha(x, y, std::uint8_t(x * 255 / (w - 1)));
}

TEST(PDFAuto, EachPictureCodedAsSuitsIt) {
  const std::string flate = "/Filter /FlateDecode\n/DecodeParms << /Predictor 15\n";
  // /K -1 asks CCITTFaxDecode for pure two-dimensional (group 4) coding. /Columns 40 is the bitmap
  // width. Indexed high values 2 and 15 are the colour count less one. In the transparent case the
  // grey dictionary is the soft mask's.
  const TAutoCase cases[] = {
      {"two-level", ie1g, 2, false, 1, false, {"/Filter /CCITTFaxDecode\n/DecodeParms << /K -1\n"}},
      {"grey bitmap", ie8g, 0, true, 1, false, {flate + "/Colors 1\n/BitsPerComponent 8\n/Columns 40\n>>\n/ColorSpace /DeviceGray\n"}},
      {"grey in RGB", ie24RGB, 0, true, 3, false, {flate + "/Colors 1\n", "/ColorSpace /DeviceGray\n"}},
      {"palette file", ie24RGB, 3, false, 1, false, {"/Colors 1\n/BitsPerComponent 2\n", "/ColorSpace [/Indexed /DeviceRGB 2 ("}},
      {"few colours, no palette file", ie24RGB, 3, false, 3, false, {flate + "/Colors 3\n", "/ColorSpace /DeviceRGB\n"}},
      {"palette bitmap", ie8p, 16, false, 1, false, {"/BitsPerComponent 4\n/Columns 40\n", "[/Indexed /DeviceRGB 15 ("}},
      {"photo", ie24RGB, 0, false, 3, false, {flate + "/Colors 3\n/BitsPerComponent 8\n/Columns 40\n", "/DeviceRGB"}},
      {"transparent", ie24RGB, 0, false, 3, true, {"/SMask ", "/Colors 1\n/BitsPerComponent 8\n/Columns 40\n>>\n/ColorSpace /DeviceGray\n"}},
  };
  for (const TAutoCase& c : cases) {
    TIEBitmap bmp;
    Draw(bmp, c, 40, 12);
    TIOParamsVals params;
    params.PDF_COMPRESSION = ioPDF_AUTO;
    // Samples per pixel from the source record: the same three-colour picture turns indexed at 1
    // and stays RGB at 3.
    params.SAMPLESPERPIXEL = c.RecordSamples;
    Outcome run;
    TProgressRec p = run.Progress();
    TMemoryStream pdf;
    PDFFrameWrite(pdf, bmp, params, p);
    ASSERT_FALSE(run.abort) << c.Name << ": " << run.reason;
    const std::string doc = Text(pdf);
    for (const std::string& want : c.Want) EXPECT_NE(doc.find(want), std::string::npos) << c.Name << ": " << want;
    // A soft mask appears exactly in the cases drawn with alpha.
    EXPECT_EQ(doc.find("/SMask ") != std::string::npos, c.Alpha) << c.Name;
  }
}

// CCITT codes two-level pictures: a colour page under it is stored as the
// record's methods always stored it (PDF plainly, PostScript run-length);
// the batch refuses a colour picture for g3/g4 before the writer.
TEST(PSPDFPages, CCITTOnColourStoresThePageAsBefore) {
  TIEBitmap bmp;
  Picture(bmp, 20, 10);
  // The format constant only picks the writer and labels a failure.
  for (const int format : {ioPDF, ioPS}) {
    TIOParamsVals params;
    Outcome run;
    TProgressRec p = run.Progress();
    TMemoryStream out;
    // Default parameters: no method set in the record.
    if (format == ioPDF) PDFFrameWrite(out, bmp, params, p);
    else PSFrameWrite(out, bmp, params, p);
    ASSERT_FALSE(run.abort) << run.reason;
    const std::string t = Text(out);
    // Neither document may use CCITTFaxDecode for the colour picture; the PostScript page must be
    // run-length coded.
    EXPECT_EQ(t.find("CCITTFaxDecode"), std::string::npos) << format;
    if (format == ioPS) EXPECT_NE(t.find("RunLengthDecode"), std::string::npos);
  }
}

}  // namespace
}  // namespace pravik
