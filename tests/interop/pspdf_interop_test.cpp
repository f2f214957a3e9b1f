// PostScript and PDF documents written by us, checked by qpdf, poppler and
// Ghostscript: structure, the declared encoding, and the decoded pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/base/rows.h"
#include "imageio/imageio.h"
#include "interop/interop.h"

namespace pravik {
namespace {

using interop::FileBytes;
using interop::Load;
using interop::MakePicture;
using interop::SamePixels;
using interop::ScratchDir;
using interop::Sh;

// Two-level rows whose width is not a multiple of 8, with long runs and
// single-pixel detail (both CCITT modes and run-length literals).
void TwoLevel(TIEBitmap& bmp, int w, int h) {
  bmp.Allocate(w, h, ie1g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bmp.SetPixels_ie1g(x, y, !(((x / 5) ^ (y / 3)) % 3 == 0 || x == y || x == w - 1));
}

// Noise in some rows (run-length literals, its worst case), smooth colour
// elsewhere.
void Colour(TIEBitmap& bmp, int w, int h) {
  MakePicture(bmp, w, h);
  std::uint32_t s = 12345;
  for (int y = 0; y < h; y += 4)
    for (int x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      bmp.SetPixels_ie24RGB(x, y, CreateRGB(std::uint8_t(s >> 24), std::uint8_t(s >> 16), std::uint8_t(s >> 8)));
    }
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The creation date blanked (same width): two writes may fall in different
// seconds.
std::vector<std::uint8_t> Undated(std::vector<std::uint8_t> b) {
  for (const auto& [key, len] : {std::pair<std::string, std::size_t>{"/CreationDate (D:", 14}, {"%%CreationDate: ", 24}}) {
    const auto at = std::search(b.begin(), b.end(), key.begin(), key.end());
    if (at != b.end()) std::fill_n(at + static_cast<std::ptrdiff_t>(key.size()), len, std::uint8_t{'#'});
  }
  return b;
}
using interop::Capture;

double MeanDifference(TIEBitmap& a, TIEBitmap& b) {
  const auto x = interop::RGBBytes(a), y = interop::RGBBytes(b);
  if (x.size() != y.size() || x.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < x.size(); ++i) sum += std::abs(int(x[i]) - int(y[i]));
  return sum / double(x.size());
}

enum class TPic { Colour, TwoLevel, Grey, Palette };

struct TCase {
  const char* Name;
  int Format;         // ioPS or ioPDF
  int Compression;    // the format's compression value
  TPic Pic;
  const char* Listed; // pdfimages -list: "colour bpc encoding" (PDF only)
  bool Exact;         // decoded pixels equal the source
};

using P = TPic;
const TCase kCases[] = {
    {"PdfColourNone", ioPDF, ioPDF_UNCOMPRESSED, P::Colour, "rgb 3 8 image", true},
    {"PdfColourRLE", ioPDF, ioPDF_RLE, P::Colour, "rgb 3 8 image", true},  // colour RLE stores uncompressed
    {"PdfColourLZW", ioPDF, ioPDF_LZW, P::Colour, "rgb 3 8 image", true},
    {"PdfColourJPEG", ioPDF, ioPDF_JPEG, P::Colour, "rgb 3 8 jpeg", false},
    {"PdfColourFlate", ioPDF, ioPDF_FLATE, P::Colour, "rgb 3 8 image", true},
    {"PdfColourAuto", ioPDF, ioPDF_AUTO, P::Colour, "rgb 3 8 image", true},
    {"PdfGreyAuto", ioPDF, ioPDF_AUTO, P::Grey, "gray 1 8 image", true},
    {"PdfPaletteAuto", ioPDF, ioPDF_AUTO, P::Palette, "index 1 4 image", true},
    {"PdfBWNone", ioPDF, ioPDF_UNCOMPRESSED, P::TwoLevel, "gray 1 1 image", true},
    {"PdfBWRLE", ioPDF, ioPDF_RLE, P::TwoLevel, "gray 1 1 image", true},
    {"PdfBWG4", ioPDF, ioPDF_G4FAX, P::TwoLevel, "gray 1 1 ccitt", true},
    {"PdfBWG3", ioPDF, ioPDF_G3FAX2D, P::TwoLevel, "gray 1 1 ccitt", true},
    {"PdfBWLZW", ioPDF, ioPDF_LZW, P::TwoLevel, "gray 1 1 image", true},
    {"PdfBWFlate", ioPDF, ioPDF_FLATE, P::TwoLevel, "gray 1 1 image", true},
    {"PdfBWAuto", ioPDF, ioPDF_AUTO, P::TwoLevel, "gray 1 1 ccitt", true},
    {"PsColourRLE", ioPS, ioPS_RLE, P::Colour, "", true},
    {"PsColourJPEG", ioPS, ioPS_JPEG, P::Colour, "", false},
    {"PsColourAuto", ioPS, ioPS_AUTO, P::Colour, "", true},
    {"PsBWRLE", ioPS, ioPS_RLE, P::TwoLevel, "", true},
    {"PsBWG4", ioPS, ioPS_G4FAX, P::TwoLevel, "", true},
    {"PsBWG3", ioPS, ioPS_G3FAX2D, P::TwoLevel, "", true},
    {"PsBWJPEGBecomesG4", ioPS, ioPS_JPEG, P::TwoLevel, "", true},
    {"PsBWAuto", ioPS, ioPS_AUTO, P::TwoLevel, "", true},
};

class PsPdfInterop : public ::testing::TestWithParam<TCase> {};

// Paper = image size, so the page is the image pixel for pixel at 72 dpi.
TEST_P(PsPdfInterop, DecodedPagesEqualTheSource) {
  const TCase& c = GetParam();
  PRAVIK_REQUIRE_TOOL("gs");
  PRAVIK_REQUIRE_TOOL("pdfimages");
  PRAVIK_REQUIRE_TOOL("qpdf");
  ScratchDir dir;
  TImageIO io;
  const int w = 203, h = 61;
  TIOParamsVals& p = io.IOParams();
  switch (c.Pic) {
    case P::TwoLevel: TwoLevel(io.IEBitmap(), w, h); break;
    case P::Colour: Colour(io.IEBitmap(), w, h); break;
    case P::Palette:  // as a palette file reads: RGB pixels, one sample in the record
      MakePicture(io.IEBitmap(), w, h, 12);
      p.SAMPLESPERPIXEL = 1;
      break;
    case P::Grey:
      io.IEBitmap().Allocate(w, h, ie8g);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) io.IEBitmap().SetPixels_ie8(x, y, std::uint8_t((x * 5 + y * 3) ^ (y & 8 ? 0x55 : 0)));
      break;
  }
  const bool twoLevel = c.Pic == P::TwoLevel;
  const char* extracted = twoLevel ? "img-000.pbm" : "img-000.ppm";  // grey as PPM too
  p.PS_PAPERWIDTH = p.PDF_PAPERWIDTH = w;
  p.PS_PAPERHEIGHT = p.PDF_PAPERHEIGHT = h;
  const std::string doc = dir.File(c.Format == ioPS ? "doc.ps" : "doc.pdf");
  const std::string page = dir.File(std::string("page") + (extracted + 7));
  p.PS_COMPRESSION = static_cast<TIOPSCompression>(c.Compression);
  p.PDF_COMPRESSION = static_cast<TIOPDFCompression>(c.Compression);
  // Where the writer takes the picture as rows, the tools read the document
  // written from rows, and the whole picture's is the same but for its date.
  const std::string whole = dir.File(c.Format == ioPS ? "whole.ps" : "whole.pdf");
  bool fromRows = false;
  {
    TIEBitmapRowSource rows(io.IEBitmap());
    if (io.CanSaveRows(rows, c.Format)) {
      TIOParamsVals kept;
      kept.Assign(p);  // the writer notes what it wrote in the record
      io.SaveRowsToFile(rows, doc, c.Format);
      ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
      p.Assign(kept);
      fromRows = true;
    }
  }
  auto sameAsWhole = [&] {
    if (fromRows) {
      EXPECT_EQ(Undated(FileBytes(whole)), Undated(FileBytes(doc)));
    }
  };
  if (c.Format == ioPS) {
    io.SaveToFilePS(fromRows ? whole : doc);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    sameAsWhole();
    ASSERT_TRUE(Sh("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=" + std::string(twoLevel ? "pbmraw" : "ppmraw") +
                   " -r72 -dDEVICEWIDTHPOINTS=" + std::to_string(w) + " -dDEVICEHEIGHTPOINTS=" + std::to_string(h) +
                   " -dFIXEDMEDIA -sOutputFile=" + Quote(page) + " " + Quote(doc)));
    ASSERT_TRUE(Sh("ps2pdf " + Quote(doc) + " " + Quote(dir.File("via.pdf")) + " && qpdf --check " +
                   Quote(dir.File("via.pdf"))));
  } else {
    io.SaveToFilePDF(fromRows ? whole : doc);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    sameAsWhole();
    ASSERT_TRUE(Sh("qpdf --check " + Quote(doc)));
    std::string list = Capture("pdfimages -list " + Quote(doc) + " | tail -n 1");
    std::string fields;  // colour, components, bits, encoding
    {
      std::istringstream in(list);
      std::string f[9];
      for (auto& s : f) in >> s;
      fields = f[5] + " " + f[6] + " " + f[7] + " " + f[8];
    }
    EXPECT_EQ(fields, c.Listed) << list;
    ASSERT_TRUE(Sh("cd " + Quote(dir.File("")) + " && pdfimages " + Quote(doc) + " img"));
    std::filesystem::rename(dir.File(extracted), page);
  }
  TImageIO back;
  ASSERT_TRUE(Load(back, page)) << back.AbortReason;
  if (c.Exact) {
    EXPECT_TRUE(SamePixels(io.IEBitmap(), back.IEBitmap()));
  } else {
    // The JPEG file the same settings give, decoded by us: the page shows it
    // (decoders round a little differently).
    const std::string jpeg = dir.File("same.jpg");
    io.SaveToFileJpeg(jpeg);
    TImageIO ref;
    ASSERT_TRUE(Load(ref, jpeg));
    EXPECT_LT(MeanDifference(ref.IEBitmap(), back.IEBitmap()), 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PsPdfInterop, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PsPdfInteropPaper, DefaultPageIsA4WithTheImageAtTheTopLeft) {
  PRAVIK_REQUIRE_TOOL("pdfinfo");
  PRAVIK_REQUIRE_TOOL("pdftoppm");
  ScratchDir dir;
  TImageIO io;
  io.IEBitmap().Allocate(100, 50, ie24RGB);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) io.IEBitmap().SetPixels_ie24RGB(x, y, CreateRGB(0, 0, 0));
  const std::string doc = dir.File("a4.pdf");
  io.SaveToFilePDF(doc);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_NE(Capture("pdfinfo " + Quote(doc)).find("595 x 842 pts (A4)"), std::string::npos);
  // At 72 dpi: black from the top for 297 rows (595 / 2), white below.
  ASSERT_TRUE(Sh("pdftoppm -r 72 " + Quote(doc) + " > " + Quote(dir.File("page.ppm"))));
  TImageIO page;
  ASSERT_TRUE(Load(page, dir.File("page.ppm")));
  EXPECT_EQ(page.IEBitmap().GetPixels(300, 10), CreateRGB(0, 0, 0));
  EXPECT_EQ(page.IEBitmap().GetPixels(590, 290), CreateRGB(0, 0, 0));
  EXPECT_EQ(page.IEBitmap().GetPixels(300, 310), CreateRGB(255, 255, 255));
}

// Three pages through the create / save / close steps: page count and every
// page's pixels.
TEST(PsPdfInteropMultiPage, EveryPageHoldsItsImage) {
  PRAVIK_REQUIRE_TOOL("gs");
  PRAVIK_REQUIRE_TOOL("pdfimages");
  PRAVIK_REQUIRE_TOOL("pdfinfo");
  PRAVIK_REQUIRE_TOOL("qpdf");
  ScratchDir dir;
  const int w = 90, h = 41;
  TIEBitmap pages[3];
  Colour(pages[0], w, h);
  TwoLevel(pages[1], w, h);
  MakePicture(pages[2], w, h, 5);
  for (int format : {ioPS, ioPDF}) {
    const std::string doc = dir.File(format == ioPS ? "multi.ps" : "multi.pdf");
    TImageIO io;
    TIOParamsVals& p = io.IOParams();
    p.PS_PAPERWIDTH = p.PDF_PAPERWIDTH = w;
    p.PS_PAPERHEIGHT = p.PDF_PAPERHEIGHT = h;
    format == ioPS ? io.CreatePSFile(doc) : io.CreatePDFFile(doc);
    for (TIEBitmap& page : pages) {
      io.IEBitmap().Assign(page);
      format == ioPS ? io.SaveToPS() : io.SaveToPDF();
      ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    }
    format == ioPS ? io.ClosePSFile() : io.ClosePDFFile();
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    const std::string pdf = format == ioPS ? dir.File("via.pdf") : doc;
    if (format == ioPS) {
      const std::string text(reinterpret_cast<const char*>(FileBytes(doc).data()), FileBytes(doc).size());
      EXPECT_NE(text.find("\r\n%%Pages: 3     \r\n"), std::string::npos);
      EXPECT_NE(text.find("\r\n%%Page: 3 3\r\n"), std::string::npos);
      ASSERT_TRUE(Sh("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -dDEVICEWIDTHPOINTS=" + std::to_string(w) +
                     " -dDEVICEHEIGHTPOINTS=" + std::to_string(h) + " -dFIXEDMEDIA -sOutputFile=" +
                     Quote(dir.File("ps-%d.ppm")) + " " + Quote(doc)));
      ASSERT_TRUE(Sh("ps2pdf " + Quote(doc) + " " + Quote(pdf)));
    } else {
      ASSERT_TRUE(Sh("cd " + Quote(dir.File("")) + " && pdfimages " + Quote(doc) + " img"));
    }
    ASSERT_TRUE(Sh("qpdf --check " + Quote(pdf)));
    EXPECT_TRUE(std::regex_search(Capture("pdfinfo " + Quote(pdf)), std::regex("\nPages: +3\n")));
    for (int k = 0; k < 3; ++k) {
      const std::string file = format == ioPS ? dir.File("ps-" + std::to_string(k + 1) + ".ppm")
                                              : dir.File("img-00" + std::to_string(k) + (k == 1 ? ".pbm" : ".ppm"));
      TImageIO back;
      ASSERT_TRUE(Load(back, file)) << file;
      EXPECT_TRUE(SamePixels(pages[k], back.IEBitmap())) << file;
    }
  }
}

TEST(PsPdfInteropMultiPage, FailuresLeaveNoBrokenDocument) {
  ScratchDir dir;
  for (int format : {ioPS, ioPDF}) {
    const std::string doc = dir.File(format == ioPS ? "f.ps" : "f.pdf");
    {
      TImageIO io;
      format == ioPS ? io.SaveToPS() : io.SaveToPDF();  // nothing open
      EXPECT_TRUE(io.AbortFlag);
      EXPECT_FALSE(io.AbortReason.empty());
      format == ioPS ? io.CreatePSFile(doc) : io.CreatePDFFile(doc);
      format == ioPS ? io.SaveToPS() : io.SaveToPDF();  // an empty image: refused, the document goes on
      EXPECT_TRUE(io.AbortFlag);
      EXPECT_EQ(io.AbortReason, "there is no image to save");
      TwoLevel(io.IEBitmap(), 20, 10);
      format == ioPS ? io.SaveToPS() : io.SaveToPDF();
      EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
      EXPECT_TRUE(std::filesystem::exists(doc));
    }
    // Never closed: the unfinished file is gone.
    EXPECT_FALSE(std::filesystem::exists(doc));
  }
}

// The frames of an animation as one PDF and one PostScript document, page by
// page: each a sound document of four pages.
TEST(PsPdfDocuments, AnimationFramesBecomePages) {
  PRAVIK_REQUIRE_TOOL("convert");
  PRAVIK_REQUIRE_TOOL("qpdf");
  PRAVIK_REQUIRE_TOOL("pdfinfo");
  PRAVIK_REQUIRE_TOOL("gs");
  interop::ScratchDir dir;
  const std::string source = dir.File("source.gif"), pdf = dir.File("frames.pdf"), ps = dir.File("frames.ps");
  ASSERT_TRUE(interop::MakeMagickAnimation(source));
  for (const auto& [file, type] : {std::pair{pdf, ioPDF}, std::pair{ps, ioPS}})
    ASSERT_TRUE(interop::DocumentOfEveryFrame(source, file, type)) << file;
  EXPECT_TRUE(Sh("qpdf --check " + Quote(pdf)));
  EXPECT_TRUE(std::regex_search(Capture("pdfinfo " + Quote(pdf)), std::regex("\nPages: +4\n")));
  EXPECT_EQ(Capture("gs -q -dNODISPLAY -dNOSAFER -c \"(" + pdf + ") (r) file runpdfbegin pdfpagecount = quit\""),
            "4\n");
  // Ghostscript's bounding-box device reports once per page shown.
  const std::string boxes = Capture("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=bbox " + Quote(ps) + " 2>&1");
  std::size_t pages = 0;
  for (std::size_t at = boxes.find("%%BoundingBox"); at != std::string::npos; at = boxes.find("%%BoundingBox", at + 1))
    ++pages;
  EXPECT_EQ(pages, 4u) << boxes;
}

}  // namespace
}  // namespace pravik
