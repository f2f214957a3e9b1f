// PDF and PostScript pages of the auto method, checked by qpdf, poppler and
// Ghostscript: a JPEG source's own data (every orientation shown upright,
// Adobe CMYK in its colours) and transparency over white.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/imageio.h"
#include "interop/interop.h"

namespace pravik {
namespace {

using interop::Capture;
using interop::FileBytes;
using interop::Load;
using interop::MakePicture;
using interop::SaveBytes;
using interop::ScratchDir;
using interop::Sh;
using Bytes = std::vector<std::uint8_t>;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

double MeanDifference(TIEBitmap& a, TIEBitmap& b) {
  const auto x = interop::RGBBytes(a), y = interop::RGBBytes(b);
  if (x.size() != y.size() || x.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < x.size(); ++i) sum += std::abs(int(x[i]) - int(y[i]));
  return sum / double(x.size());
}

// An EXIF block holding only the orientation tag, put after the SOI.
Bytes WithOrientation(const Bytes& jpeg, int orientation) {
  const Bytes exif = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                      0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, std::uint8_t(orientation), 0, 0, 0, 0, 0, 0};
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Smooth colours: decoders that upsample chroma their own way still agree.
void Smooth(TIEBitmap& bmp, int w, int h) {
  bmp.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bmp.SetPixels_ie24RGB(x, y, CreateRGB(std::uint8_t(x * 5), std::uint8_t(y * 8), std::uint8_t(128 + (x - y) * 2)));
}

Bytes FromScan(const Bytes& b) {
  const Bytes sos = {0xFF, 0xDA};
  return Bytes(std::search(b.begin(), b.end(), sos.begin(), sos.end()), b.end());
}

// Loads a JPEG upright as the batch does and hands its file over as the
// batch does; the paper is the upright picture's size.
bool LoadAsTheBatch(TImageIO& io, const std::string& file) {
  io.IOParams().SetEnableAdjustOrientation(true);
  if (!Load(io, file)) return false;
  TIOParamsVals& p = io.IOParams();
  auto coding = std::make_shared<TIESourceCoding>();
  coding->FileType = p.FILETYPE;
  coding->Bytes = FileBytes(file);
  coding->Orientation = p.ORIENTATION_APPLIED;
  p.SOURCE_CODING = coding;
  p.PDF_COMPRESSION = ioPDF_AUTO;  // as the batch sets it
  p.PS_COMPRESSION = ioPS_AUTO;
  p.PS_PAPERWIDTH = p.PDF_PAPERWIDTH = io.IEBitmap().GetWidth();
  p.PS_PAPERHEIGHT = p.PDF_PAPERHEIGHT = io.IEBitmap().GetHeight();
  return true;
}

// The page as poppler and Ghostscript draw it at 72 dpi (one picture pixel a
// device pixel).
bool Rendered(const std::string& doc, bool ps, int w, int h, const std::string& ppm) {
  if (!ps) return Sh("pdftoppm -r 72 -singlefile " + Quote(doc) + " > " + Quote(ppm));
  return Sh("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -dDEVICEWIDTHPOINTS=" + std::to_string(w) +
            " -dDEVICEHEIGHTPOINTS=" + std::to_string(h) + " -dFIXEDMEDIA -sOutputFile=" + Quote(ppm) + " " +
            Quote(doc));
}

class SourceJPEGPage : public ::testing::TestWithParam<int> {};

// Every orientation: the file's own data in the PDF (pdfimages says jpeg and
// gives back the same scans), and both documents show the upright picture
// (a turn or mirror the page missed differs by far more than decoders do).
TEST_P(SourceJPEGPage, CarriedOverAndShownUpright) {
  PRAVIK_REQUIRE_TOOL("pdfimages");
  PRAVIK_REQUIRE_TOOL("pdftoppm");
  PRAVIK_REQUIRE_TOOL("qpdf");
  PRAVIK_REQUIRE_TOOL("gs");
  const int orientation = GetParam();
  ScratchDir dir;
  Bytes plain;
  {
    TImageIO maker;
    Smooth(maker.IEBitmap(), 48, 30);
    maker.SaveToFileJpeg(dir.File("plain.jpg"));
    ASSERT_FALSE(maker.AbortFlag) << maker.AbortReason;
    plain = FileBytes(dir.File("plain.jpg"));
  }
  const std::string source = dir.File("source.jpg");
  SaveBytes(source, WithOrientation(plain, orientation));
  TImageIO io;
  ASSERT_TRUE(LoadAsTheBatch(io, source)) << io.AbortReason;
  ASSERT_EQ(io.IOParams().ORIENTATION_APPLIED, orientation);
  const int w = io.IEBitmap().GetWidth(), h = io.IEBitmap().GetHeight();
  ASSERT_EQ(w, orientation >= 5 ? 30 : 48);

  const std::string pdf = dir.File("doc.pdf"), ps = dir.File("doc.ps");
  io.SaveToFilePDF(pdf);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  io.SaveToFilePS(ps);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  ASSERT_TRUE(Sh("qpdf --check " + Quote(pdf)));
  EXPECT_NE(Capture("pdfimages -list " + Quote(pdf)).find(" rgb     3   8  jpeg "), std::string::npos);
  ASSERT_TRUE(Sh("cd " + Quote(dir.File("")) + " && pdfimages -j " + Quote(pdf) + " img"));
  EXPECT_EQ(FromScan(FileBytes(dir.File("img-000.jpg"))), FromScan(plain));
  for (bool isPS : {false, true}) {
    const std::string page = dir.File(isPS ? "ps.ppm" : "pdf.ppm");
    ASSERT_TRUE(Rendered(isPS ? ps : pdf, isPS, w, h, page));
    TImageIO back;
    ASSERT_TRUE(Load(back, page));
    EXPECT_LT(MeanDifference(io.IEBitmap(), back.IEBitmap()), isPS ? 0.5 : 4.0) << (isPS ? "PostScript" : "PDF");
  }
}

INSTANTIATE_TEST_SUITE_P(Orientations, SourceJPEGPage, ::testing::Range(1, 9));

// Photoshop-style CMYK (Adobe marker, inverted inks), as ImageMagick writes
// it from RGB patches: poppler and Ghostscript show each patch in about its
// colour (their press-like ink models dull blue and magenta); read as plain
// CMYK the inks would come out inverted, red as cyan, blue as black.
TEST(SourceJPEGPageCMYK, AdobeInksShowTheirColours) {
  PRAVIK_REQUIRE_TOOL("convert");
  PRAVIK_REQUIRE_TOOL("pdftoppm");
  PRAVIK_REQUIRE_TOOL("pdfimages");
  PRAVIK_REQUIRE_TOOL("gs");
  ScratchDir dir;
  const TRGB patches[] = {CreateRGB(255, 0, 0),   CreateRGB(0, 255, 0),   CreateRGB(0, 0, 255), CreateRGB(0, 255, 255),
                          CreateRGB(255, 0, 255), CreateRGB(255, 255, 0), CreateRGB(255, 255, 255), CreateRGB(0, 0, 0)};
  const int side = 16, w = side * 8, h = side;
  TImageIO rgb;
  rgb.IEBitmap().Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) rgb.IEBitmap().SetPixels_ie24RGB(x, y, patches[x / side]);
  rgb.SaveToFile(dir.File("rgb.ppm"));
  const std::string source = dir.File("cmyk.jpg");
  ASSERT_TRUE(Sh("convert " + Quote(dir.File("rgb.ppm")) + " -colorspace CMYK -quality 95 " + Quote(source)));
  TImageIO io;
  ASSERT_TRUE(LoadAsTheBatch(io, source)) << io.AbortReason;
  const std::string pdf = dir.File("doc.pdf"), ps = dir.File("doc.ps");
  io.SaveToFilePDF(pdf);
  io.SaveToFilePS(ps);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_NE(Capture("pdfimages -list " + Quote(pdf)).find(" cmyk    4   8  jpeg "), std::string::npos);
  for (bool isPS : {false, true}) {
    const std::string page = dir.File(isPS ? "ps.ppm" : "pdf.ppm");
    ASSERT_TRUE(Rendered(isPS ? ps : pdf, isPS, w, h, page));
    TImageIO back;
    ASSERT_TRUE(Load(back, page));
    for (int k = 0; k < 8; ++k) {
      const TRGB want = patches[k], got = back.IEBitmap().GetPixels(k * side + side / 2, side / 2);
      const int off = std::max({std::abs(want.r - got.r), std::abs(want.g - got.g), std::abs(want.b - got.b)});
      EXPECT_LT(off, 128) << (isPS ? "PostScript" : "PDF") << " patch " << k << ": " << int(got.r) << ","
                         << int(got.g) << "," << int(got.b);
    }
  }
}

// Alpha kept as a soft mask: the picture and its alpha come back exactly,
// and Ghostscript (exactly) and poppler (its soft masks a little smoothed)
// show the picture over white as the batch's own merge would.
TEST(PDFSoftMask, TransparencyShowsOverWhite) {
  PRAVIK_REQUIRE_TOOL("pdftoppm");
  PRAVIK_REQUIRE_TOOL("pdfimages");
  PRAVIK_REQUIRE_TOOL("qpdf");
  PRAVIK_REQUIRE_TOOL("gs");
  ScratchDir dir;
  const int w = 50, h = 20;
  TImageIO io;
  MakePicture(io.IEBitmap(), w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) io.IEBitmap().SetAlpha(x, y, std::uint8_t(x * 255 / (w - 1)));
  TIEBitmap expected, colour, alpha;
  expected.Assign(io.IEBitmap());
  expected.RemoveAlphaChannel(true, clWhite);
  colour.Assign(io.IEBitmap());
  alpha.Assign(*io.IEBitmap().GetAlphaChannel());
  colour.RemoveAlphaChannel(false);
  io.IOParams().PDF_PAPERWIDTH = w;
  io.IOParams().PDF_PAPERHEIGHT = h;
  const std::string pdf = dir.File("doc.pdf");
  io.SaveToFilePDF(pdf);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  ASSERT_TRUE(Sh("qpdf --check " + Quote(pdf)));
  const std::string list = Capture("pdfimages -list " + Quote(pdf));
  EXPECT_TRUE(std::regex_search(list, std::regex(" smask +50 +20 +gray +1 +8 +image "))) << list;
  ASSERT_TRUE(Sh("cd " + Quote(dir.File("")) + " && pdfimages " + Quote(pdf) + " img"));
  TImageIO image, mask;
  ASSERT_TRUE(Load(image, dir.File("img-000.ppm")));
  ASSERT_TRUE(Load(mask, dir.File("img-001.ppm")));
  EXPECT_TRUE(interop::SamePixels(colour, image.IEBitmap()));
  EXPECT_TRUE(interop::SamePixels(alpha, mask.IEBitmap()));
  for (bool poppler : {false, true}) {
    const std::string page = dir.File(poppler ? "poppler.ppm" : "gs.ppm");
    ASSERT_TRUE(poppler ? Rendered(pdf, false, w, h, page)
                        : Sh("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -sOutputFile=" + Quote(page) + " " +
                             Quote(pdf)));
    TImageIO back;
    ASSERT_TRUE(Load(back, page));
    EXPECT_LT(MeanDifference(expected, back.IEBitmap()), poppler ? 8.0 : 0.5) << page;
  }
}

}  // namespace
}  // namespace pravik
