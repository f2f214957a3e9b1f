// Every frame and every page: animations stay animated, multi-page files stay
// whole, frames go to files of their own on request, and a selection becomes
// one document. Sources are made by ImageMagick; outputs are read back by
// ImageMagick, libtiff, qpdf, poppler and Ghostscript.
#include "app/names.h"
#include "cli/cli_fixture.h"
#include "interop/interop.h"

namespace pravik::clitest {
namespace {

namespace ip = ::pravik::interop;

using ip::Capture;

// Every frame of a file as a viewer shows it (ImageMagick's -coalesce), or
// with pages each page alone (a TIFF's transparent parts show nothing of the
// page before), as RGBA bytes per frame.
std::vector<std::vector<std::uint8_t>> Coalesced(const fs::path& file, const fs::path& scratch, bool pages = false) {
  // Returns no frames when convert fails, so the callers' size checks catch that case as well as a
  // wrong frame count.
  std::vector<std::vector<std::uint8_t>> frames;
  // ImageMagick fills %d with each frame's index, so one run writes frame-0.rgba, frame-1.rgba and
  // so on into scratch.
  const std::string pattern = (scratch / "frame-%d.rgba").string();
  // -coalesce composes each GIF frame over the ones before it, following their disposals; without
  // it each TIFF page is read on its own. -depth 8 keeps every sample to one byte, so each pixel
  // takes four bytes.
  const std::string how = pages ? " -depth 8 " : " -coalesce -depth 8 ";
  if (!ip::Run("convert " + Quote(file.string()) + how + Quote("rgba:" + pattern))) return frames;
  // The loop stops at the first index with no file. Each file is removed once read, so a later
  // call with the same scratch folder cannot pick up frames left over from a longer file.
  for (int i = 0;; ++i) {
    const fs::path f = scratch / ("frame-" + std::to_string(i) + ".rgba");
    if (!fs::exists(f)) break;
    frames.push_back(ip::FileBytes(f.string()));
    fs::remove(f);
  }
  return frames;
}

// One line per frame: delay, disposal, frame geometry on the screen.
std::string FrameTimings(const fs::path& gif) {
  // Each line reads like "10 Background 20x15+0+0": the delay in hundredths of a second, the
  // disposal, and the frame's size and offset.
  return Capture("identify -format '%T %D %g\\n' " + Quote(gif.string()) + " 2>/dev/null");
}

std::string Iterations(const fs::path& gif) {
  // grep -m1 keeps only the first Iterations line, so the source and the output are compared on
  // one line each.
  const std::string v = Capture("identify -verbose " + Quote(gif.string()) + " 2>/dev/null | grep -m1 Iterations");
  return Trim(v);
}

int PdfPages(const fs::path& pdf) {
  const std::string info = Capture("pdfinfo " + Quote(pdf.string()) + " 2>/dev/null | grep '^Pages:'");
  // "Pages:" is six characters, so atoi starts just after it and skips the spaces that follow. -1
  // stands for no Pages line at all, which no expected count can match.
  return info.empty() ? -1 : std::atoi(info.c_str() + 6);
}

int TiffDirectories(const fs::path& tif) {
  // grep -c prints how many directories there are; if the output is empty, atoi gives 0.
  const std::string out = Capture("tiffinfo " + Quote(tif.string()) + " 2>/dev/null | grep -c 'TIFF Directory'");
  return std::atoi(out.c_str());
}

// An animation with what GIF encoders vary: delays, all three disposals,
// offsets, a gradient frame with its own palette, a transparent frame, and
// a loop count.
fs::path MakeAnimation(const fs::path& dir) {
  // Five frames in all; the screen is 40x30, the size of the first frame.
  const fs::path gif = dir / "anim.gif";
  const std::string cmd =
      "convert -loop 3 -dispose None -delay 10 -size 40x30 xc:red "
      "-dispose Background -delay 25 -page +5+4 -size 10x8 gradient:blue-yellow "
      "-dispose Previous -delay 40 -page +20+10 -size 12x12 xc:lime "
      "-dispose None -delay 15 -page +2+2 -size 20x20 xc:none -fill green -draw 'circle 10,10 10,3' "
      "-dispose None -delay 5 -page +30+1 -size 6x6 gradient:white-black " +
      Quote(gif.string());
  // EXPECT rather than ASSERT: if convert fails, the test goes on and fails later on the frame
  // counts.
  EXPECT_TRUE(ip::Run(cmd));
  return gif;
}

TEST_F(Cli, AnimatedGifKeepsEveryFrameAsItLooked) {
  PRAVIK_REQUIRE_TOOL("convert");
  const fs::path gif = MakeAnimation(dir_);
  const fs::path out = Make("out");
  const RunResult r = Run({"-f", "gif", "-o", out.string(), gif.string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(Has(r.Err, "warning")) << r.Err;

  // Separate scratch folders keep the frame files of the source and the output apart.
  const auto source = Coalesced(gif, Make("s")), written = Coalesced(out / "anim.gif", Make("w"));
  ASSERT_EQ(source.size(), 5u);
  ASSERT_EQ(written.size(), source.size());
  // An exact match is not asked for, because the gradient frames have to fit into palettes; 40 is
  // the allowed difference passed on.
  for (std::size_t i = 0; i < source.size(); ++i) EXPECT_TRUE(ip::SameRGBA(written[i], source[i], 40)) << "frame " << i;
  // The delays, disposals and offsets must all come back unchanged, and so must the loop count.
  EXPECT_EQ(FrameTimings(out / "anim.gif"), FrameTimings(gif));
  EXPECT_EQ(Iterations(out / "anim.gif"), Iterations(gif));

  // Resized, the frames are composed, each a whole (smaller) screen.
  const RunResult half = Run({"-f", "gif", "-y", "--resize", "50%", "-o", out.string(), gif.string()});
  ASSERT_EQ(half.Status, 0) << half.Err;
  // Half of 40x30 is 20x15. Each frame fills the whole screen at +0+0 with Background disposal,
  // and the delays 10, 25, 40, 15 and 5 are kept.
  EXPECT_EQ(FrameTimings(out / "anim.gif"), "10 Background 20x15+0+0\n25 Background 20x15+0+0\n40 Background 20x15+0+0\n"
                                            "15 Background 20x15+0+0\n5 Background 20x15+0+0\n");
}

TEST_F(Cli, FrameThatCannotBeReadEndsTheFileWithAWarning) {
  PRAVIK_REQUIRE_TOOL("convert");
  const fs::path gif = MakeAnimation(dir_);
  const std::string bytes = ReadAll(gif);
  const fs::path cut = dir_ / "cut.gif";
  // Dropping the last 12 bytes damages only the fifth frame, so the first four can still be read.
  WriteAll(cut, bytes.substr(0, bytes.size() - 12));  // inside the last frame's data
  const fs::path out = Make("out");
  RunResult r = Run({"-f", "gif", "-o", out.string(), cut.string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Has(r.Err, "converted with a warning: frame 5 of 5 could not be read")) << r.Err;
  EXPECT_TRUE(Has(r.Err, "frames 1 to 4 kept")) << r.Err;
  // Only the four frames that could be read are written.
  EXPECT_EQ(Coalesced(out / "cut.gif", Make("c")).size(), 4u);
  // With --fail the damaged file is not written at all.
  fs::remove(out / "cut.gif");
  r = Run({"-f", "gif", "--fail", "-o", out.string(), cut.string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Names(out).empty());
  // Nor a document it goes into.
  r = Run({"-f", "pdf", "--fail", "--combine", (out / "doc.pdf").string(), gif.string(), cut.string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Err, "stopped by " + cut.string())) << r.Err;
  EXPECT_TRUE(Names(out).empty());
}

TEST_F(Cli, FramesGoIntoTiffPdfAndPostScriptAsTheyLooked) {
  PRAVIK_REQUIRE_TOOL("convert");
  PRAVIK_REQUIRE_TOOL("tiffinfo");
  const fs::path gif = MakeAnimation(dir_);
  const fs::path out = Make("out");
  // All three runs write into one folder, as anim.tiff, anim.pdf and anim.ps.
  for (const char* format : {"tiff", "pdf", "ps"}) {
    const RunResult r = Run({"-f", format, "-o", out.string(), gif.string()});
    ASSERT_EQ(r.Status, 0) << format << ": " << r.Err;
  }
  EXPECT_EQ(TiffDirectories(out / "anim.tiff"), 5);
  // The TIFF pages are read each on its own (pages = true) and compared with the composed GIF
  // frames. They can only match if every page was written composed.
  const auto source = Coalesced(gif, Make("s")), pages = Coalesced(out / "anim.tiff", Make("t"), true);
  ASSERT_EQ(pages.size(), source.size());
  for (std::size_t i = 0; i < source.size(); ++i) EXPECT_TRUE(ip::SameRGBA(pages[i], source[i], 40)) << "page " << i;

  // Each check by an outside tool runs only when that tool is installed.
  if (ip::HaveTool("pdfinfo")) {
    EXPECT_EQ(PdfPages(out / "anim.pdf"), 5);
  }
  if (ip::HaveTool("qpdf")) {
    EXPECT_TRUE(ip::Run("qpdf --check " + Quote((out / "anim.pdf").string())));
  }
  if (ip::HaveTool("gs")) {
    // Ghostscript's bbox device prints one %%BoundingBox line per page, and grep -c counts them.
    const std::string pages = Capture("gs -q -dNOPAUSE -dBATCH -sDEVICE=bbox " + Quote((out / "anim.ps").string()) +
                                      " 2>&1 | grep -c '%%BoundingBox'");
    EXPECT_EQ(std::atoi(pages.c_str()), 5);
  }
}

TEST_F(Cli, MultiPageTiffAndDcxBecomeWholePdfs) {
  PRAVIK_REQUIRE_TOOL("convert");
  PRAVIK_REQUIRE_TOOL("pdfinfo");
  const fs::path tif = dir_ / "pages.tif", dcx = dir_ / "fax.dcx";
  // A TIFF of three pages. The DCX below also holds three images, so both PDFs should have three
  // pages.
  ASSERT_TRUE(ip::Run("convert -size 30x20 xc:red xc:green xc:blue " + Quote(tif.string())));
  ASSERT_TRUE(ip::Run("convert -size 16x16 xc:white xc:black pattern:checkerboard -monochrome " + Quote(dcx.string())));
  const fs::path out = Make("out");
  const RunResult r = Run({"-f", "pdf", "-o", out.string(), tif.string(), dcx.string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(PdfPages(out / "pages.pdf"), 3);
  EXPECT_EQ(PdfPages(out / "fax.pdf"), 3);
  if (ip::HaveTool("pdfimages")) {
    const std::string list = Capture("pdfimages -list " + Quote((out / "pages.pdf").string()));
    // pdfimages -list prints two header lines and then one line per image: 2 + 3 means exactly one
    // image for each page.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2 + 3) << list;
  }
  // A page that goes to a single-image target still says what was left out.
  const RunResult png = Run({"-f", "png", "-o", out.string(), tif.string()});
  EXPECT_EQ(png.Status, 0);
  EXPECT_TRUE(Has(png.Err, "only frame 1 of 3 written")) << png.Err;
}

TEST_F(Cli, FramesAllWritesOneNumberedFileEachAndFrameNOne) {
  PRAVIK_REQUIRE_TOOL("convert");
  const fs::path gif = MakeAnimation(dir_);
  const fs::path many = dir_ / "many.gif";
  std::string cmd = "convert -delay 5 -size 8x8";
  // Twelve frames, with red from 0 up to 220 in steps of 20; twelve frames need two-digit numbers
  // in the file names.
  for (int i = 0; i < 12; ++i) cmd += " xc:'rgb(" + std::to_string(i * 20) + ",0,0)'";
  ASSERT_TRUE(ip::Run(cmd + " " + Quote(many.string())));

  const fs::path out = Make("out");
  RunResult r = Run({"-f", "png", "--frames", "all", "-o", out.string(), gif.string(), many.string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::vector<std::string> expected = {"anim-1.png", "anim-2.png", "anim-3.png", "anim-4.png", "anim-5.png"};
  // The numbers are padded to the width of the frame count: many-01 to many-12, while the five
  // frames of anim need only one digit.
  for (int i = 1; i <= 12; ++i) expected.push_back("many-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png");
  EXPECT_EQ(Names(out), expected);
  const auto source = Coalesced(gif, Make("s"));
  ASSERT_EQ(source.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    std::vector<std::uint8_t> rgba;
    // File anim-(i+1).png must match the composed source frame i.
    ASSERT_TRUE(ip::MagickRGBA((out / ("anim-" + std::to_string(i + 1) + ".png")).string(), (dir_ / "x.rgba").string(), rgba));
    EXPECT_TRUE(ip::SameRGBA(rgba, source[static_cast<std::size_t>(i)], 40)) << "frame " << i + 1;
  }

  // --frame N: that frame alone, under the plain name.
  const fs::path one = Make("one");
  // --frame counts from 1, so frame 3 is compared with source[2].
  r = Run({"-f", "png", "--frame", "3", "-o", one.string(), gif.string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::vector<std::uint8_t> rgba;
  ASSERT_TRUE(ip::MagickRGBA((one / "anim.png").string(), (dir_ / "x.rgba").string(), rgba));
  EXPECT_TRUE(ip::SameRGBA(rgba, source[2], 40));
  // Asking for frame 9 of a five-frame file fails with status 1 and names the number of frames.
  r = Run({"-f", "png", "--frame", "9", "-y", "-o", one.string(), gif.string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Err, "there is no frame 9 (the file holds 5)")) << r.Err;

  // Frame files are targets like any other: existing ones are kept without -y.
  r = Run({"-f", "png", "--frames", "all", "-o", out.string(), gif.string()});
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(Has(r.Err, "skipped")) << r.Err;
}

TEST_F(Cli, CombineWritesOneDocumentInArgumentOrder) {
  PRAVIK_REQUIRE_TOOL("convert");
  // t.tif holds two pages, so the four inputs make five pages in every combined document.
  const fs::path a = dir_ / "a.jpg", b = dir_ / "b.png", c = dir_ / "c.pbm", t = dir_ / "t.tif";
  ASSERT_TRUE(ip::Run("convert -size 64x48 gradient:red-blue " + Quote(a.string())));
  ASSERT_TRUE(ip::Run("convert -size 32x32 xc:none -fill green -draw 'circle 16,16 16,4' " + Quote(b.string())));
  ASSERT_TRUE(ip::Run("convert -size 40x40 pattern:checkerboard -monochrome " + Quote(c.string())));
  ASSERT_TRUE(ip::Run("convert -size 20x20 xc:red xc:blue " + Quote(t.string())));
  const std::vector<std::string> inputs = {a.string(), b.string(), c.string(), t.string()};
  // Builds "-f format --combine doc" followed by the inputs in the order listed, so page order
  // follows argument order.
  auto combine = [&](const char* format, const fs::path& doc) {
    std::vector<std::string> args = {"-f", format, "--combine", doc.string()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    return Run(args);
  };

  if (ip::HaveTool("pdfinfo") && ip::HaveTool("qpdf")) {
    const RunResult r = combine("pdf", dir_ / "all.pdf");
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(ip::Run("qpdf --check " + Quote((dir_ / "all.pdf").string())));
    EXPECT_EQ(PdfPages(dir_ / "all.pdf"), 5);
  }
  if (ip::HaveTool("gs")) {
    ASSERT_EQ(combine("ps", dir_ / "all.ps").Status, 0);
    const std::string pages = Capture("gs -q -dNOPAUSE -dBATCH -sDEVICE=bbox " + Quote((dir_ / "all.ps").string()) +
                                      " 2>&1 | grep -c '%%BoundingBox'");
    EXPECT_EQ(std::atoi(pages.c_str()), 5);
  }
  if (ip::HaveTool("tiffinfo")) {
    ASSERT_EQ(combine("tiff", dir_ / "all.tif").Status, 0);
    EXPECT_EQ(TiffDirectories(dir_ / "all.tif"), 5);
    // The pages in order: the PNG's transparency kept, its circle green.
    std::vector<std::uint8_t> rgba;
    // [1] picks the second page, which is b.png: 32x32 at four bytes a pixel.
    ASSERT_TRUE(ip::MagickRGBA((dir_ / "all.tif").string() + "[1]", (dir_ / "x.rgba").string(), rgba));
    ASSERT_EQ(rgba.size(), 32u * 32 * 4);
    // rgba[3] is the alpha of the top-left pixel, which lies outside the circle and so stays
    // transparent.
    EXPECT_EQ(rgba[3], 0);
    // (16 * 32 + 16) * 4 = 2112, the first byte of pixel (16,16). Its alpha is at +3 and its green
    // at +1.
    const std::size_t centre = (16 * 32 + 16) * 4;
    EXPECT_EQ(rgba[centre + 3], 255);
    EXPECT_GT(rgba[centre + 1], 100);
  }
  const RunResult gif = combine("gif", dir_ / "all.gif");
  ASSERT_EQ(gif.Status, 0) << gif.Err;
  // The combined GIF has five frames, so identify prints one timing line for each.
  EXPECT_EQ(Lines(FrameTimings(dir_ / "all.gif")), 5);

  // Only formats that hold several pages combine.
  const RunResult png = combine("png", dir_ / "all.png");
  // Status 2, the same as the usage errors checked in the last test.
  EXPECT_EQ(png.Status, 2);
  EXPECT_FALSE(fs::exists(dir_ / "all.png"));
}

TEST_F(Cli, FailedCombineLeavesNothingUnlessKeepGoing) {
  PRAVIK_REQUIRE_TOOL("convert");
  // The unreadable file sits in the middle, so the run has good input both before and after it.
  const fs::path a = dir_ / "a.png", bad = dir_ / "b.png", c = dir_ / "c.png";
  MakeImage(a, 10, 8, 8);
  WriteAll(bad, "not a picture at all");
  MakeImage(c, 200, 8, 8);
  const fs::path doc = dir_ / "doc.pdf";
  // Without --keep-going the first failure stops the run, and no document is written.
  RunResult r = Run({"-f", "pdf", "--combine", doc.string(), a.string(), bad.string(), c.string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Err, "stopped by " + bad.string())) << r.Err;
  EXPECT_FALSE(fs::exists(doc));
  // Names sorts the list, so this exact list proves that no extra file, temporary or not, was left
  // in the folder.
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.png", "b.png", "c.png"}));  // no temporary file either

  // With --keep-going a and c are still combined, but the status stays 1 because one file failed.
  r = Run({"-f", "pdf", "--keep-going", "--combine", doc.string(), a.string(), bad.string(), c.string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Err, bad.string() + ": could not be read")) << r.Err;
  EXPECT_TRUE(Has(r.Err, "2 of 3 file(s) combined into " + doc.string() + ", 1 failed")) << r.Err;
  ASSERT_TRUE(fs::exists(doc));
  if (ip::HaveTool("pdfinfo")) {
    EXPECT_EQ(PdfPages(doc), 2);
  }
  // An existing document is replaced only when asked to.
  r = Run({"-f", "pdf", "--combine", doc.string(), a.string()});
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(Has(r.Err, "skipped")) << r.Err;
  if (ip::HaveTool("pdfinfo")) {
    EXPECT_EQ(PdfPages(doc), 2);
  }
  // Nor may it replace one of its own inputs.
  r = Run({"-f", "gif", "-y", "--combine", a.string() + ".gif", a.string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  MakeImage(dir_ / "d.gif", 50, 8, 8);
  // Here d.gif is both the target and an input, so it is refused even with -y.
  r = Run({"-f", "gif", "-y", "--combine", (dir_ / "d.gif").string(), a.string(), (dir_ / "d.gif").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Err, "not written")) << r.Err;
}

TEST_F(Cli, FrameAndCombineOptionsAreChecked) {
  // Each pair is an argument list and the text its error must contain; every one of them must end
  // with status 2.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-f", "png", "--frames", "some", "x"}, "neither all nor first"},
      {{"-f", "png", "--frame", "0", "x"}, "out of range"},
      {{"-f", "png", "--combine", "d.png", "x"}, "--combine writes GIF, TIFF, PDF or PS"},
      {{"-f", "pdf", "--combine", "d.pdf", "-o", "out", "x"}, "-o is not used"},
      {{"-f", "pdf", "--keep-going", "x"}, "--keep-going goes with --combine"},
      {{"-f", "pdf", "--combine", "d.pdf", "--frame", "2", "x"}, "every frame"},
  };
  for (const auto& [args, message] : cases) {
    const RunResult r = Run(args);
    // args[2] is the option under test in each case, so a failure message shows which case went
    // wrong.
    EXPECT_EQ(r.Status, 2) << args[2];
    EXPECT_TRUE(Has(r.Err, message)) << r.Err;
  }
}

}  // namespace
}  // namespace pravik::clitest
