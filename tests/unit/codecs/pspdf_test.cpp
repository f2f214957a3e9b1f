// PostScript and PDF writers: the shared coders, the documents' text, and
// failures (empty images, short writes).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "codecs/pdf/pdf.h"
#include "codecs/postscript/ps.h"
#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/imageio.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"
#include "unit/codecs/codec_test_util.h"

namespace pravik {
namespace {

using codectest::Outcome;
using Bytes = std::vector<std::uint8_t>;

// RunLengthDecode as a reader does it.
Bytes RunLengthDecode(const Bytes& in, bool& sawEnd) {
  // Decodes by the PostScript RunLengthDecode rules. A length byte n from 0 to 127 copies the next
  // n + 1 bytes, 129 to 255 repeats the next byte 257 - n times, and 128 ends the data. For
  // example, {2, 1, 2, 3, 255, 3, 128} gives 1 2 3, then 3 twice.
  Bytes out;
  sawEnd = false;
  for (std::size_t i = 0; i < in.size();) {
    const int n = in[i++];
    if (n == 128) {
      // sawEnd is true only when the end marker is the final input byte. Output that stops without
      // a 128, or has bytes after it, leaves it false.
      sawEnd = i == in.size();
      break;
    }
    if (n < 128) {
      out.insert(out.end(), in.begin() + i, in.begin() + i + n + 1);
      i += n + 1;
    } else {
      out.insert(out.end(), std::size_t(257 - n), in[i++]);
    }
  }
  return out;
}

// Repeat("ab", 65) gives 130 bytes in which no byte equals its neighbour, so the encoder can form
// no run.
Bytes Repeat(const std::string& unit, int times) {
  Bytes b;
  for (int i = 0; i < times; ++i) b.insert(b.end(), unit.begin(), unit.end());
  return b;
}

TEST(PSRunLength, EncodesAsTheDecoderExpects) {
  Bytes random(3000);
  std::uint32_t s = 7;
  // A fixed-seed linear congruential generator keeps only its top byte, so the 3000 bytes are the
  // same on every run and seldom repeat.
  for (auto& b : random) b = std::uint8_t((s = s * 1103515245u + 12345u) >> 24);
  // Expected sizes include the final 128. Empty input is that byte alone. 129 equal bytes are a
  // 128-byte run (2 bytes), a 1-byte literal (2) and the end, 5. Each "aab" costs a 2-byte run and
  // a 2-byte literal, so 1000 of them take 4001, more than 3000 + 3000/128 + 1 = 3024. 130
  // alternating bytes are a 128-byte literal (129) and a 2-byte literal (3) plus the end, 133.
  struct Case {
    const char* Name;
    Bytes In;
    std::int64_t Size;  // -1: not checked
  } cases[] = {
      {"literal then run", {1, 2, 3, 3, 3}, 7},
      {"empty", {}, 1},
      {"129 equal bytes", Bytes(129, 9), 5},
      {"aab x 1000 (beyond len + len/128 + 1)", Repeat("aab", 1000), 4001},
      {"3000 random bytes", random, -1},
      {"130 distinct-neighbour bytes", Repeat("ab", 65), 133},
  };
  for (const Case& c : cases) {
    Bytes out = {0xEE};  // appended after what the caller has
    const std::int64_t n = IEPSRunLengthEncode(c.In.data(), std::int64_t(c.In.size()), out);
    // The return value must equal the growth of out, so the sentinel byte is not counted and is
    // skipped before decoding.
    EXPECT_EQ(n, std::int64_t(out.size()) - 1) << c.Name;
    if (c.Size >= 0) EXPECT_EQ(n, c.Size) << c.Name;
    bool end = false;
    EXPECT_EQ(RunLengthDecode(Bytes(out.begin() + 1, out.end()), end), c.In) << c.Name;
    // The end marker must be the last byte written, with nothing after it.
    EXPECT_TRUE(end) << c.Name;
  }
  // Pins the exact bytes: 1 2 3 as a literal with length byte 2, the remaining two 3s as run byte
  // 255 and value 3, then 128.
  Bytes out;
  const Bytes in = {1, 2, 3, 3, 3};
  IEPSRunLengthEncode(in.data(), 5, out);
  EXPECT_EQ(out, (Bytes{2, 1, 2, 3, 255, 3, 128}));
}

TEST(PSASCII85, GroupsZeroShortLastGroupAndLineBreaks) {
  struct Case {
    Bytes In;
    std::string Out;
    std::int64_t Digits;
  } cases[] = {
      {{0, 0, 0, 0}, "z~>\r\n", 1},
      {{}, "~>\r\n", 0},  // an empty block is the end marker alone
      {{'M', 'a', 'n', ' '}, "9jqo^~>\r\n", 5},
      {{0, 0, 0}, "!!!!~>\r\n", 4},  // a short zero group is not "z"
      {{'M'}, "9`~>\r\n", 2},
      {{0, 0, 0, 0, 'M', 'a'}, "z9jn~>\r\n", 4},
  };
  for (const Case& c : cases) {
    Bytes out;
    // count is a running total that each call raises by the digits it writes: 1 for "z" and n + 1
    // for a short group of n bytes. The "~>" and the line ends are never counted. Starting it at
    // 10 shows the call adds to it rather than resetting it.
    std::int64_t count = 10;
    const std::int64_t n = IEASCII85EncodeBlock(c.In.data(), std::int64_t(c.In.size()), out, count);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.Out);
    // The returned size covers every byte appended, the end marker and CRLF included.
    EXPECT_EQ(n, std::int64_t(c.Out.size()));
    EXPECT_EQ(count, 10 + c.Digits);
  }
  // 16 groups: 80 characters, broken once the line passes 74 (after 15 groups).
  Bytes in(64, 0xFF);
  Bytes out;
  std::int64_t count = 0;
  IEASCII85EncodeBlock(in.data(), 64, out, count);
  const std::string text(out.begin(), out.end());
  // The expected text is the first 15 groups on one line, then a CRLF, the 16th group and the end
  // marker.
  EXPECT_EQ(text, std::string(75, 's').replace(0, 75, [] {
                    std::string g;
                    for (int i = 0; i < 15; ++i) g += "s8W-!";
                    return g;
                  }()) + "\r\ns8W-!~>\r\n");
  // The inserted line break adds nothing to count, so it stays at the 16 * 5 = 80 digits.
  EXPECT_EQ(count, 80);
}

TEST(PSFit, KeepsAspectEnlargesAndNeverGivesZero) {
  struct Case {
    int W, H, MW, MH, FW, FH;
  } cases[] = {
      {100, 100, 595, 842, 595, 595}, {1190, 842, 595, 842, 595, 421},
      {10000, 1, 595, 842, 595, 1},   {1, 10000, 595, 842, 1, 842},
  };
  // Each case fits W x H into MW x MH keeping the aspect ratio, enlarging too. 100 x 100 becomes
  // 595 x 595. 1190 x 842 becomes 595 by 842 * 595 / 1190 = 421. A side that would fall below 1,
  // as 1 * 595 / 10000, is held at 1.
  for (const Case& c : cases) {
    int fw = -1, fh = -1;
    IEFitResample(c.W, c.H, c.MW, c.MH, fw, fh);
    EXPECT_EQ(fw, c.FW) << c.W << "x" << c.H;
    EXPECT_EQ(fh, c.FH) << c.W << "x" << c.H;
  }
  // With a zero side the outputs keep whatever the caller put in them, here 7 and 8.
  int fw = 7, fh = 8;
  IEFitResample(0, 5, 595, 842, fw, fh);
  EXPECT_EQ(fw, 7);
  EXPECT_EQ(fh, 8);
}

TEST(PSDate, EnglishNamesAndPDFForm) {
  // Only the shape is checked: English day and month names and a four-digit year for PostScript,
  // and "D:" with 14 digits for PDF. The check therefore holds whatever the local time zone.
  const std::string ps = IEPSDate(1765286405);
  EXPECT_TRUE(std::regex_match(ps, std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                              "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                              "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] 20[0-9][0-9]")))
      << ps;
  EXPECT_TRUE(std::regex_match(IEPDFDate(1765286405), std::regex("D:20[0-9]{12}"))) << IEPDFDate(1765286405);
}

// ---- documents ------------------------------------------------------------------------------

void Solid(TIEBitmap& bmp, int w, int h, TIEPixelFormat f) {
  // Two-level pixels are set where x + y is not a multiple of 3. Colour pixels take red from x and
  // green from y, both cut to a byte, with blue 7.
  bmp.Allocate(w, h, f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (f == ie1g)
        bmp.SetPixels_ie1g(x, y, (x + y) % 3 != 0);
      else
        bmp.SetPixels_ie24RGB(x, y, CreateRGB(std::uint8_t(x), std::uint8_t(y), 7));
    }
}

std::string Text(const TMemoryStream& s) { return std::string(s.Bytes().begin(), s.Bytes().end()); }

// A piece between two adjacent eols is kept as an empty line. A final eol adds no empty last line,
// so a trailing CRLF must be checked on the raw text.
std::vector<std::string> Lines(const std::string& text, const std::string& eol) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t e = text.find(eol, at);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(at, e - at));
    at = e + eol.size();
  }
  return out;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(PSDocument, HeaderPageAndTrailerLines) {
  TIEBitmap bmp;
  // 1190 x 842 two-level pixels fit the 595 x 842 page as 595 x 421, the size the scale line below
  // expects.
  Solid(bmp, 1190, 842, ie1g);
  TIOParamsVals params;
  TMemoryStream s;
  Outcome run;
  TProgressRec p = run.Progress();
  PSFrameWrite(s, bmp, params, p);
  ASSERT_FALSE(run.abort) << run.reason;
  const auto lines = Lines(Text(s), "\r\n");
  ASSERT_GT(lines.size(), 20u);
  const std::vector<std::string> head = {"%!PS-Adobe-3.0", "%%Creator: Pravik Image Converter", "%%Title: No Title"};
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), head);
  // The page count is padded with spaces so it can be rewritten in place. The bounding box ends
  // one point short of 595 x 842.
  EXPECT_EQ(lines[6], "%%Pages: 1     ");
  EXPECT_EQ(lines[7], "%%BoundingBox: 0 0 594 841");
  // "0 842 translate" moves the origin to the page top and the negative y scale turns the axis
  // down, so the 421-point-high image sits at the top of the page.
  for (const char* want : {"%%Page: 1 1", "0 842 translate", "595 -421 scale", "1190 842 1", "[ 1190 0 0 842 0 0 ]",
                           "image", "%%EndData", "showpage", "%%Trailer", "end", "%%EOF"})
    EXPECT_TRUE(HasLine(lines, want)) << want;
  // Two-level data are CCITT group 4 coded (/K -1) and wrapped in ASCII85.
  EXPECT_TRUE(HasLine(lines, "currentfile /ASCII85Decode filter << /K -1 /BlackIs1 true /Columns 1190 /Rows 842 "
                             "/EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> "
                             "/CCITTFaxDecode filter"));
  // The writer stores the one bit per sample it wrote back into the record.
  EXPECT_EQ(params.BITSPERSAMPLE, 1);
  // %%BeginData counts the ASCII85 characters between "image" and %%EndData.
  const auto begin = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("%%BeginData:", 0) == 0; });
  ASSERT_NE(begin, lines.end());
  std::size_t digits = 0;
  // Counting starts two lines after %%BeginData and drops the trailing "~>", so only data digits
  // are summed; Lines has already removed the CRLFs.
  for (auto it = begin + 2; it != lines.end() && *it != "%%EndData"; ++it)
    digits += it->size() - (it->size() >= 2 && it->substr(it->size() - 2) == "~>" ? 2 : 0);
  // The count sits in a space-padded field, as the page count does.
  EXPECT_EQ(*begin, "%%BeginData:      " + std::to_string(digits) + " ASCII Bytes");
}

TEST(PSDocument, ThreePagesCountedInPlace) {
  TMemoryStream s;
  TIOParamsVals params;
  Outcome run;
  TProgressRec p = run.Progress();
  // A multi-page document takes three steps: create once, save one page per call, then close to
  // finish the trailer and the page count.
  auto doc = IEPostScriptCreate(s, params, p);
  ASSERT_TRUE(doc);
  TIEBitmap colour, bw;
  Solid(colour, 100, 100, ie24RGB);
  Solid(bw, 30, 20, ie1g);
  // The colour image is saved as pages 1 and 3, so page 3 fits 100 x 100 to 595 x 595.
  for (TIEBitmap* b : {&colour, &bw, &colour}) IEPostScriptSave(*doc, s, *b, p, params);
  IEPostScriptClose(*doc, s, p);
  ASSERT_FALSE(run.abort) << run.reason;
  const auto lines = Lines(Text(s), "\r\n");
  // The count line keeps its padded width after being rewritten to 3.
  EXPECT_EQ(lines[6], "%%Pages: 3     ");
  EXPECT_TRUE(HasLine(lines, "%%Page: 3 3"));
  EXPECT_TRUE(HasLine(lines, "595 -595 scale"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "showpage"), 3);
  EXPECT_EQ(lines.back(), "%%EOF");
  // Lines drops a trailing empty piece, so the CRLF after %%EOF is checked on the raw text.
  EXPECT_EQ(Text(s).substr(Text(s).size() - 2), "\r\n");
}

TEST(PDFDocument, SingleColourPageObjectsAndTrailer) {
  TIEBitmap bmp;
  Solid(bmp, 100, 100, ie24RGB);
  TIOParamsVals params;
  // Uncompressed, the 100 x 100 RGB image stream is exactly 100 * 100 * 3 = 30000 bytes.
  params.PDF_COMPRESSION = ioPDF_UNCOMPRESSED;
  // The title holds both parentheses, which must be escaped inside the PDF string.
  params.PDF_TITLE = "a(b";
  params.PDF_TITLE += ")";
  TMemoryStream s;
  s.Write("garbage!!", 9);  // the document need not start at 0: offsets count from its start
  Outcome run;
  TProgressRec p = run.Progress();
  PDFFrameWrite(s, bmp, params, p);
  ASSERT_FALSE(run.abort) << run.reason;
  const std::string all = Text(s), doc = all.substr(9);
  // The header is version 1.4 followed by a comment line of four bytes above 127.
  EXPECT_EQ(doc.rfind("%PDF-1.4\n%\xC8\xD2\xF0\xFE\n", 0), 0u);
  EXPECT_NE(doc.find("3 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Length 30000\n/ColorSpace /DeviceRGB\n"
                     "/BitsPerComponent 8\n/Width 100\n/Height 100\n>>\nstream\n"),
            std::string::npos);
  // The content stream draws the image at 595 x 595 with its bottom at 842 - 595 = 247, so it
  // meets the top of the page. /lm1 is the name the resources give the image.
  EXPECT_NE(doc.find("4 0 obj\n<< /Length 32\n>>\nstream\nq\n595 0 0 595 0 247 cm\n/lm1 Do\nQ\nendstream\n"),
            std::string::npos);
  EXPECT_NE(doc.find("/Kids [5 0 R ]\n/Count 1\n"), std::string::npos);
  EXPECT_NE(doc.find("/Title (a\\(b\\))\n/CreationDate (D:"), std::string::npos);
  // Size 8 counts objects 0 to 7, with the catalog as object 1 and the info dictionary as object
  // 7.
  EXPECT_NE(doc.find("trailer\n<< /Size 8\n/Root 1 0 R\n/Info 7 0 R\n>>\n"), std::string::npos);
  // Every cross-reference entry is 20 bytes and points at its object.
  const std::size_t xref = doc.find("xref\n0 8\n");
  ASSERT_NE(xref, std::string::npos);
  EXPECT_NE(doc.find("startxref\n" + std::to_string(xref) + "\n%%EOF"), std::string::npos);
  // "xref\n0 8\n" is 9 bytes, so the 20-byte entries start right after it. Entry 0 is the head of
  // the free list.
  const std::size_t table = xref + 9;
  EXPECT_EQ(doc.substr(table, 20), "0000000000 65535 f \n");
  for (int n = 1; n <= 7; ++n) {
    const std::string entry = doc.substr(table + 20 * std::size_t(n), 20);
    ASSERT_EQ(entry.substr(10), " 00000 n \n") << n;
    // Each 10-digit offset, taken from the document start, must land on "n 0 obj". This is why the
    // 9 leading garbage bytes were cut off first.
    EXPECT_EQ(doc.substr(std::stoul(entry.substr(0, 10)), std::to_string(n).size() + 6), std::to_string(n) + " 0 obj")
        << n;
  }
}

TEST(PDFDocument, PagesShareResourcesAndEmptyDocumentHasNoKids) {
  Outcome run;
  TProgressRec p = run.Progress();
  TIOParamsVals params;
  {
    TMemoryStream s;
    auto doc = IEPDFCreate(s, params, p);
    // A document closed without pages still has a page tree, with empty Kids and Count 0.
    IEPDFClose(*doc, s, params, p);
    EXPECT_NE(Text(s).find("/Kids []\n/Count 0\n"), std::string::npos);
  }
  TMemoryStream s;
  auto doc = IEPDFCreate(s, params, p);
  TIEBitmap bw;
  Solid(bw, 40, 10, ie1g);
  // JPEG is asked for, but for two-level pages the writer switches the record to G3 2-D. The /K 1
  // fax parameters below reflect that switch.
  params.PDF_COMPRESSION = ioPDF_JPEG;
  for (int i = 0; i < 3; ++i) IEPDFSave(*doc, s, bw, params, p);
  EXPECT_EQ(params.PDF_COMPRESSION, ioPDF_G3FAX2D);  // two-level pages are not JPEG coded
  IEPDFClose(*doc, s, params, p);
  ASSERT_FALSE(run.abort) << run.reason;
  const std::string t = Text(s);
  // All three images share one XObject dictionary, lm1 to lm3 at objects 3, 6 and 9, and the info
  // dictionary becomes object 13.
  EXPECT_NE(t.find("/XObject << /lm1 3 0 R\n/lm2 6 0 R\n/lm3 9 0 R\n>>"), std::string::npos);
  EXPECT_NE(t.find("/K 1\n/BlackIs1 true\n/Columns 40\n/Rows 10\n"), std::string::npos);
  EXPECT_NE(t.find("\n/lm3 Do\nQ\nendstream"), std::string::npos);
  EXPECT_NE(t.find("/Info 13 0 R"), std::string::npos);
}

TEST(PSPDFJpeg, DeclaresTheComponentsWritten) {
  struct Case {
    TIOJPEGColorspace Space;
    const char* Pdf;
    const char* Ps;
  } cases[] = {
      {ioJPEG_YCbCr, "/DeviceRGB", "false 3"},
      {ioJPEG_GRAYLEV, "/DeviceGray", "false 1"},
      {ioJPEG_CMYK, "/DeviceRGB", "false 3"},  // CMYK sources are written YCbCr
  };
  TIEBitmap bmp;
  Solid(bmp, 32, 16, ie24RGB);
  for (const Case& c : cases) {
    TIOParamsVals params;
    params.JPEG_COLORSPACE = c.Space;
    params.PDF_COMPRESSION = ioPDF_JPEG;
    params.PS_COMPRESSION = ioPS_JPEG;
    Outcome run;
    TProgressRec p = run.Progress();
    TMemoryStream pdf, ps;
    PDFFrameWrite(pdf, bmp, params, p);
    PSFrameWrite(ps, bmp, params, p);
    ASSERT_FALSE(run.abort) << run.reason;
    EXPECT_NE(Text(pdf).find("/DCTDecode\n/ColorSpace " + std::string(c.Pdf) + "\n"), std::string::npos) << c.Pdf;
    EXPECT_TRUE(HasLine(Lines(Text(ps), "\r\n"), c.Ps)) << c.Ps;
    EXPECT_EQ(params.JPEG_COLORSPACE, c.Space);  // the record is left as it was
  }
}

// Every cut of the output fails the save; nothing reports a truncated document
// as written.
TEST(PSPDFFailures, ShortWritesAndEmptyImagesFail) {
  TIEBitmap colour;
  Solid(colour, 50, 20, ie24RGB);
  using Writer = void (*)(TStream&, TIEBitmap&, TIOParamsVals&, TProgressRec&);
  const std::pair<const char*, Writer> writers[] = {{"PS", PSFrameWrite}, {"PDF", PDFFrameWrite}};
  for (const auto& [name, write] : writers) {
    TIOParamsVals params;
    TMemoryStream full;
    Outcome ok;
    TProgressRec p = ok.Progress();
    write(full, colour, params, p);
    ASSERT_FALSE(ok.abort) << name;
    const std::int64_t size = full.GetSize();
    // The cut points are derived from the full output's size: nothing, 20 bytes, half, and one
    // byte short. A write stopped at any of them must abort and give a reason.
    for (std::int64_t limit : {std::int64_t(0), std::int64_t(20), size / 2, size - 1}) {
      TMemoryStream cut;
      cut.WriteLimit = limit;
      Outcome run;
      TProgressRec q = run.Progress();
      write(cut, colour, params, q);
      EXPECT_TRUE(run.abort) << name << " " << limit;
      EXPECT_FALSE(run.reason.empty()) << name << " " << limit;
    }
    TIEBitmap empty;
    TMemoryStream s;
    Outcome run;
    TProgressRec q = run.Progress();
    write(s, empty, params, q);
    EXPECT_TRUE(run.abort) << name;
    EXPECT_EQ(run.reason, "there is no image to save") << name;
    // An empty bitmap is refused before a single byte reaches the stream.
    EXPECT_EQ(s.GetSize(), 0) << name;
  }
}

}  // namespace
}  // namespace pravik
