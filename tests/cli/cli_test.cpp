// pravik-convert as scripts run it: options, output names, the replace
// policy, exit statuses, --info, and parallel runs that match serial ones.
#include "cli_fixture.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/targets.h"
#include "imageio/codec_table.h"
#include "imageio/base/formats.h"
#include "interop/interop.h"

namespace pravik {
namespace {

using namespace clitest;
namespace fs = std::filesystem;

TEST_F(Cli, HelpVersionAndFormats) {
  RunResult help = Run({"--help"});
  EXPECT_EQ(help.Status, 0);
  for (const char* part : {"--no-clobber", "--files-from", "--list-formats", "Examples:", "-q: quality N; default 90",
                           "default level 6", ".pbm, .pgm or .ppm", "143", "--compress=METHOD",
                           "--compress: none (default), lzw, deflate, packbits, jpeg, g3, g4",
                           "without -q a JPEG source keeps its own coding"}) {
    std::string flat;  // the help's words, as wrapping leaves them
    for (char c : help.Out)
      if (c != '\n' && (c != ' ' || flat.empty() || flat.back() != ' ')) flat += c;
      else if (c == '\n' && !flat.empty() && flat.back() != ' ') flat += ' ';
    EXPECT_TRUE(Has(flat, part)) << part;
  }
  EXPECT_FALSE(Has(help.Out, "window")) << help.Out;
  std::istringstream lines(help.Out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;  // not a terminal: 80 columns

  RunResult version = Run({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out.rfind("pravik-convert ", 0), 0u) << version.Out;
  for (const char* library : {"libpng ", "zlib ", "libjpeg"}) EXPECT_TRUE(Has(version.Out, library)) << version.Out;

  RunResult list = Run({"--list-formats"});
  EXPECT_EQ(list.Status, 0);
  // Each line: name, read, written, extensions.
  auto row = [&](const std::string& name) {
    std::istringstream in(list.Out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(name + " ", 0) == 0) return line;
    return std::string();
  };
  EXPECT_TRUE(Has(row("png"), "yes   yes   png")) << list.Out;
  EXPECT_TRUE(Has(row("pxm"), "pbm")) << list.Out;
  // Read and written as this build has them, not as the format table lists them.
  for (const auto& [name, id] : {std::pair<const char*, int>{"tiff", ioTIFF}, {"dcm", ioDICOM}, {"jpeg2000", ioJP2}}) {
    const std::string expect = std::string(IECodecFor(id).Read != nullptr ? "yes   " : "no    ") +
                               (IECodecFor(id).Write != nullptr ? "yes" : "no ");
    EXPECT_TRUE(Has(row(name), expect)) << name << ": " << row(name);
  }
}

// One table for the parser: what is refused, with one line that says why.
TEST_F(Cli, UsageErrorsExitWithTwoAndSayWhy) {
  const fs::path src = dir_ / "a.bmp";
  WriteAll(src, "BM");
  const std::string a = src.string();
  struct Case {
    std::vector<std::string> Args;
    const char* Says;
  };
  const std::vector<Case> cases = {
      {{}, "no target format: give one with -f"},
      {{a}, "no target format: give one with -f"},
      {{"-f", "bpg", a}, "-f: unknown format \"bpg\"; use one of jpeg, jpeg2000, gif"},
      {{"-f", "HEIC", a}, "-f: HEIC is read, not written; use AVIF or JPEG"},
      {{"-f", "", a}, "unknown format \"\""},
      {{"-f"}, "option -f needs a value"},
      {{"-f", "png"}, "no input files"},
      {{"-q", "101", "-f", "png", a}, "-q: 101 is out of range (0..100)"},
      {{"-q", "-1", "-f", "png", a}, "-q: -1 is out of range"},
      {{"-q", "abc", "-f", "png", a}, "-q: \"abc\" is not a number"},
      {{"--quality=9x", "-f", "png", a}, "--quality: \"9x\" is not a number"},
      {{"-s", "12", "-f", "ico", a}, "--icon-sizes takes a subset"},
      {{"-s", "64,,16", "-f", "ico", a}, "--icon-sizes takes a subset"},
      {{"-y", "--no-clobber", "-f", "png", a}, "-y and --no-clobber exclude each other"},
      {{"--bogus", "-f", "png", a}, "unknown option --bogus"},
      {{"-V", a}, "unknown option -V"},
      {{"-yV", a}, "unknown option -V"},
      {{"--yes=1", "-f", "png", a}, "option --yes takes no value"},
      {{"-j", "0", "-f", "png", a}, "-j: 0 is out of range"},
      {{"-f", "bmp", "--compress", "jpeg", a}, "--compress: BMP does not know \"jpeg\"; use one of none, rle"},
      {{"-f", "png", "--compress", "rle", a}, "--compress: PNG does not know \"rle\"; it has no compression choice"},
      {{"-f", "tiff", "--compress=G4", a}, "TIFF does not know \"G4\""},
      {{"--json", a}, "--json goes with --info"},
      {{"-0", "-f", "png", a}, "-0 goes with --files-from"},
      {{"--files-from", (dir_ / "no-list").string(), "-f", "png"}, "cannot open the list"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& s : c.Args) shown += s + " ";
    RunResult r = Run(c.Args);
    EXPECT_EQ(r.Status, 2) << shown;
    EXPECT_EQ(r.Err.rfind("pravik-convert: ", 0), 0u) << shown << r.Err;
    EXPECT_TRUE(Has(r.Err, c.Says)) << shown << r.Err;
    EXPECT_EQ(Lines(r.Err), 1) << shown << r.Err;
  }
  // A target whose writer is not built fails before any file is read.
  for (const char* name : {"tiff", "psd", "jp2", "ps", "pdf"}) {
    const TTargetFormat* t = TargetFormat(FindTargetFormat(name));
    if (IECodecFor(t->FileType).Write != nullptr) continue;
    RunResult r = Run({"-f", name, a});
    EXPECT_EQ(r.Status, 2) << name;
    EXPECT_EQ(r.Err, std::string("pravik-convert: cannot write ") + t->Name + ": " + IECodecFor(t->FileType).Name +
                         " support is not built\n");
  }
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.bmp"}));
}

// GNU conventions: the last of a repeated option wins, values attached or
// apart, bundled flags, options after files, "--" ends the options.
TEST_F(Cli, ArgumentsAreReadTheGnuWay) {
  MakeImage(dir_ / "a.pcx", 20);
  MakeImage(dir_ / "-b.pcx", 30);
  struct Case {
    std::vector<std::string> Args;
    std::vector<std::string> Outputs;  // in out/
  };
  const fs::path out = dir_ / "out";
  const std::string a = (dir_ / "a.pcx").string();
  const std::vector<Case> cases = {
      {{"-f", "bmp", "-f", "png", "-o", out.string(), a}, {"a.png"}},
      {{"--format=TGA", "--output=" + out.string(), a}, {"a.tga"}},
      {{"-fbmp", "-o" + out.string(), a}, {"a.bmp"}},
      {{a, "-yf", "png", "-o", out.string()}, {"a.png"}},
      {{"-f", "Ppm", "-o", out.string(), "-n", "*-%e", a}, {"a-pcx.ppm"}},
      {{"-f", "dib", "-o", out.string(), "--", "-b.pcx"}, {"-b.bmp"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(out);
    std::string shown;
    for (const auto& s : c.Args) shown += s + " ";
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);  // "-b.pcx" is named relative to the scratch folder
    RunResult r = Run(c.Args);
    fs::current_path(cwd);
    EXPECT_EQ(r.Status, 0) << shown << r.Err;
    EXPECT_EQ(Names(out), c.Outputs) << shown;
  }
}

TEST_F(Cli, NotAnImageFileFailsWithOneLine) {
  const fs::path notes = dir_ / "notes.txt";
  WriteAll(notes, "just some notes, no picture here\n");
  RunResult r = Run({"--quiet", "-f", "png", notes.string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err.rfind("pravik-convert: " + notes.string() + ": not an image file", 0), 0u) << r.Err;
  EXPECT_EQ(Lines(r.Err), 1);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"notes.txt"}));

  RunResult missing = Run({"--quiet", "-f", "png", (dir_ / "nothing.png").string(), dir_.string()});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Err.find("nothing.png: no such file"), std::string::npos) << missing.Err;
  EXPECT_NE(missing.Err.find(": is a folder (use -r"), std::string::npos) << missing.Err;

  // Without --quiet a summary line follows.
  RunResult summary = Run({"-f", "png", notes.string()});
  EXPECT_NE(summary.Err.find("0 of 1 file(s) converted, 1 failed"), std::string::npos) << summary.Err;
}

// The replace check comes before the source is read (for every format but
// Netpbm's, whose name depends on the picture), and a run that only skipped
// failed nothing.
TEST_F(Cli, OutputNamesAndNoClobber) {
  const fs::path out = Make("out");
  const fs::path src = dir_ / "photo.old.bmp";
  WriteAll(src, "not really a bitmap");
  const std::pair<const char*, const char*> formats[] = {
      {"JPEG", ".jpg"}, {"JPEG2000", ".jp2"}, {"jp2", ".jp2"},  {"GIF", ".gif"},   {"psd", ".psd"},
      {"TIFF", ".tiff"}, {"BMP", ".bmp"},     {"PNG", ".png"},  {"ico", ".ico"},   {"PCX", ".pcx"},
      {"TGA", ".tga"},   {"WBMP", ".wbmp"},   {"PS", ".ps"},    {"PostScript (PS)", ".ps"},
      {"pdf", ".pdf"},   {"JPEG 2000", ".jp2"}, {"eps", ".ps"},  {"jpc", ".jp2"},
  };
  for (const auto& [name, ext] : formats) {
    if (IECodecFor(TargetFormat(FindTargetFormat(name))->FileType).Write == nullptr) continue;
    const fs::path target = out / (std::string("x_photo.old") + ext);
    WriteAll(target, "keep me");
    for (const char* policy : {"--no-clobber", ""}) {  // no terminal: never replace either way
      std::vector<std::string> args{"--quiet", "-f", name, "-n", "x_*", "-o", out.string(), src.string()};
      if (*policy) args.insert(args.begin(), policy);
      RunResult r = Run(args);
      EXPECT_EQ(r.Status, 0) << name;
      EXPECT_EQ(r.Err, "pravik-convert: " + src.string() + ": skipped, " + target.string() + " exists\n") << name;
      EXPECT_EQ(ReadAll(target), "keep me");
    }
    fs::remove(target);
  }
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(Cli, DefaultOutputFolderIsTheSourceFolder) {
  const fs::path sub = Make("sub");
  WriteAll(sub / "a.bmp", "not really a bitmap");
  WriteAll(sub / "a.png", "keep me");
  RunResult r = Run({"--quiet", "-f", "png", (sub / "a.bmp").string()});
  EXPECT_EQ(r.Err, "pravik-convert: " + (sub / "a.bmp").string() + ": skipped, " + (sub / "a.png").string() +
                       " exists\n");
}

// --yes replaces, but a source that cannot be converted leaves the existing
// output as it was.
TEST_F(Cli, YesNeverDestroysAnOutputForAFailedFile) {
  WriteAll(dir_ / "a.txt", "plain words");
  WriteAll(dir_ / "a.png", "keep me");
  RunResult r = Run({"--quiet", "-y", "-f", "png", (dir_ / "a.txt").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("not an image file"), std::string::npos);
  EXPECT_EQ(ReadAll(dir_ / "a.png"), "keep me");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.png", "a.txt"}));
}

TEST_F(Cli, InfoDescribesWithoutConverting) {
  WriteAll(dir_ / "notes.txt", "plain words");
  const fs::path sample = fs::path(PRAVIK_SHARED_DIR) / "corpus" / "pillow" / "01r_00.pcx";
  if (!fs::exists(sample)) GTEST_SKIP() << "no corpus";
  fs::copy_file(sample, dir_ / "s.pcx");
  RunResult r = Run({"--info", (dir_ / "notes.txt").string(), (dir_ / "s.pcx").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("notes.txt: not an image file"), std::string::npos) << r.Err;
  if (IECodecFor(ioPCX).Read != nullptr) {
    EXPECT_EQ(Lines(r.Err), 1);
    EXPECT_NE(r.Out.find((dir_ / "s.pcx").string() + ": PCX (version 5, 1 plane of 8 bits), "), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("compression RLE"), std::string::npos) << r.Out;
    // The sample's data is damaged: its header still describes it.
    EXPECT_NE(r.Out.find("warning: could not be read"), std::string::npos) << r.Out;
  } else {
    EXPECT_NE(r.Err.find("s.pcx: not an image file (PCX support is not built)"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"notes.txt", "s.pcx"}));
}

// ---- with real codecs ------------------------------------------------------------------------

// A target whose writer is built and whose output carries no clock time.
const char* WritableFormat() {
  for (const char* name : {"BMP", "PXM", "PNG", "TIFF", "GIF", "PCX", "WBMP", "JPEG", "JPEG2000", "PSD", "ICO"}) {
    const TTargetFormat* t = TargetFormat(FindTargetFormat(name));
    if (IECodecFor(t->FileType).Write != nullptr) return name;
  }
  return nullptr;
}

// Small, well-formed samples of the corpus, copied with collision-free names.
std::vector<std::string> CopySamples(const fs::path& to) {
  const fs::path corpus = fs::path(PRAVIK_SHARED_DIR) / "corpus" / "pillow";
  std::vector<fs::path> picks;
  if (fs::exists(corpus)) {
    for (const auto& e : fs::directory_iterator(corpus)) {
      const std::string n = e.path().filename().string();
      if (!e.is_regular_file() || e.file_size() > 100000 || n.find("crash") != std::string::npos ||
          n.find("oom") != std::string::npos || n.find("timeout") != std::string::npos || n.rfind("LICENSE", 0) == 0)
        continue;
      picks.push_back(e.path());
    }
  }
  std::sort(picks.begin(), picks.end());
  if (picks.size() > 60) picks.resize(60);
  std::vector<std::string> files;
  for (std::size_t i = 0; i < picks.size(); ++i) {
    fs::path dest = to / std::string("s").append(std::to_string(i));
    dest += picks[i].extension();
    fs::copy_file(picks[i], dest);
    files.push_back(dest.string());
  }
  return files;
}

TEST_F(Cli, ParallelRunsMatchSerialRuns) {
  const char* format = WritableFormat();
  if (format == nullptr) GTEST_SKIP() << "no writer is built yet";
  const fs::path src = Make("src");
  std::vector<std::string> files = CopySamples(src);
  if (files.empty()) GTEST_SKIP() << "no corpus";
  // Sources whose outputs collide ("same.a", "same.b"): even with -y the first
  // keeps the output and the later ones are refused, in every run.
  const std::size_t samples = files.size();
  for (std::size_t i = 0; i < samples; i += std::max<std::size_t>(samples / 4, 1)) {
    const fs::path dest = src / std::string("same.").append(std::to_string(i));
    fs::copy_file(files[i], dest);
    files.push_back(dest.string());
  }

  auto convert = [&](const char* jobs, const std::string& outName) {
    const fs::path out = Make(outName);
    std::vector<std::string> args{"--quiet", "-y", "-f", format, "-n", "*", "-j", jobs, "-o", out.string()};
    args.insert(args.end(), files.begin(), files.end());
    return Run(args);
  };
  const RunResult serial = convert("1", "serial");
  const RunResult parallel = convert("4", "parallel");
  const std::vector<std::string> names = Names(dir_ / "serial");
  if (names.empty()) GTEST_SKIP() << "no sample could be read with the codecs built so far";
  EXPECT_EQ(serial.Status, parallel.Status);
  EXPECT_EQ(Lines(serial.Err), Lines(parallel.Err));
  ASSERT_EQ(names, Names(dir_ / "parallel"));
  for (const std::string& n : names) EXPECT_TRUE(ReadAll(dir_ / "serial" / n) == ReadAll(dir_ / "parallel" / n)) << n;

  // Every file that converted converts again on its own: exit status 0.
  std::vector<std::string> good;
  for (const std::string& f : files) {
    const std::string stem = fs::path(f).stem().string();
    if (std::find_if(names.begin(), names.end(), [&](const std::string& n) { return fs::path(n).stem() == stem; }) !=
            names.end() &&
        stem.rfind("same", 0) != 0)
      good.push_back(f);
  }
  ASSERT_FALSE(good.empty());
  const fs::path again = Make("again");
  std::vector<std::string> args{"--quiet", "-f", format, "-o", again.string()};
  args.insert(args.end(), good.begin(), good.end());
  RunResult ok = Run(args);
  EXPECT_EQ(ok.Status, 0) << ok.Err;
  // Only warnings are left to say (animations of which one frame is written).
  std::istringstream lines(ok.Err);
  for (std::string line; std::getline(lines, line);)
    EXPECT_NE(line.find(": converted with a warning: "), std::string::npos) << line;
}

#if PRAVIK_CODEC_MODULES
// The large libraries are mapped by the first file that needs them: a PNG
// conversion loads none of their modules, every other source its own only
// (the loader's own trace says what was loaded).
TEST_F(Cli, LargeLibrariesLoadOnlyForTheFilesThatNeedThem) {
  PRAVIK_REQUIRE_TOOL("ffmpeg");
  MakeImage(dir_ / "still.png", 90, 16, 8);
  for (const char* format : {"avif", "jxl"}) ASSERT_EQ(Run({"-f", format, (dir_ / "still.png").string()}).Status, 0);
  ASSERT_TRUE(interop::Run("ffmpeg -loglevel error -f lavfi -i testsrc=size=32x24:rate=5 -t 0.4 -c:v mjpeg " +
                           Quote((dir_ / "clip.avi").string())));
  const struct {
    const char* source;
    const char* module;  // nullptr: none
  } cases[] = {{"still.png", nullptr}, {"still.avif", "pravik-heif.so"}, {"still.jxl", "pravik-jxl.so"},
               {"clip.avi", "pravik-video.so"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const RunResult r = Run({"-f", "bmp", "-y", (dir_ / c.source).string()}, "env LD_DEBUG=files ");
    EXPECT_EQ(r.Status, 0) << r.Err;
    for (const char* module : {"pravik-heif.so", "pravik-jxl.so", "pravik-video.so", "pravik-dicom.so", "pravik-raw.so"})
      EXPECT_EQ(Has(r.Err, std::string("/") + module), c.module != nullptr && std::string(c.module) == module) << module;
    for (const char* library : {"libavcodec", "libgdcm", "libraw", "libheif", "libjxl"})
      if (c.module == nullptr) EXPECT_FALSE(Has(r.Err, library)) << library;
  }
}

// A program away from its build and install folders finds no module (the
// build's folder is never tried for it): only the files that need one fail,
// with the reason.
TEST_F(Cli, AMissingModuleFailsOnlyItsFiles) {
  MakeImage(dir_ / "still.png", 90, 16, 8);
  ASSERT_EQ(Run({"-f", "avif", (dir_ / "still.png").string()}).Status, 0);
  const fs::path copy = dir_ / "elsewhere" / "pravik-convert";
  fs::create_directories(copy.parent_path());
  fs::copy_file(PRAVIK_CLI, copy);
  const fs::path err = dir_ / "err.txt";
  auto convert = [&](const char* source) {
    const std::string cmd = Quote(copy.string()) + " -f bmp -y " + Quote((dir_ / source).string()) + " >/dev/null 2>" +
                            Quote(err.string());
    return WEXITSTATUS(std::system(cmd.c_str()));
  };
  EXPECT_EQ(convert("still.png"), 0) << ReadAll(err);
  EXPECT_NE(convert("still.avif"), 0);
  EXPECT_TRUE(Has(ReadAll(err), "could not be loaded (pravik-heif.so is not installed)")) << ReadAll(err);
}
#endif

// CCITT codes black and white only: asked for a colour picture, the file
// fails with the reason and no document is left; a two-level one converts.
TEST_F(Cli, CCITTOnAColourPictureFailsWithTheReason) {
  const fs::path colour = dir_ / "colour.png", bw = dir_ / "bw.pbm";
  {
    TImageIO io;
    io.IEBitmap().Allocate(6, 4, ie24RGB);
    for (int x = 0; x < 6; ++x) io.IEBitmap().SetPixels_ie24RGB(x, 1, CreateRGB(200, 30, std::uint8_t(x * 40)));
    io.SaveToFile(colour.string());
    io.IEBitmap().Allocate(6, 4, ie1g);
    io.SaveToFile(bw.string());
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
  // The writers' reason ("PDF CCITT coding holds black-and-white pictures
  // only; use auto or flate"), or the batch's where it checks first.
  const std::pair<const char*, const char*> cases[] = {{"pdf", "PDF "}, {"ps", "PostScript "}};
  for (const auto& [format, reason] : cases) {
    for (const char* method : {"g4", "g3"}) {
      RunResult r = Run({"-f", format, "--compress", method, "-o", dir_.string(), colour.string()});
      EXPECT_EQ(r.Status, 1) << format << " " << method << r.Err;
      EXPECT_TRUE(Has(r.Err, reason) && Has(r.Err, "coding holds black-and-white pictures only")) << r.Err;
      EXPECT_FALSE(fs::exists(dir_ / (std::string("colour.") + format))) << format;
    }
    RunResult r = Run({"-f", format, "--compress", "g4", "-o", dir_.string(), bw.string()});
    EXPECT_EQ(r.Status, 0) << format << r.Err;
    EXPECT_TRUE(fs::exists(dir_ / (std::string("bw.") + format))) << format;
  }
}

}  // namespace
}  // namespace pravik
