// pravik-convert fed and read by scripts: the Netpbm names, the quality
// defaults, lists of names, folders walked with -r, names that would break a
// line, and --info for people and for programs.
#include "cli_fixture.h"

#include <sstream>

#include "app/targets.h"
#include "imageio/codec_table.h"

namespace pravik {
namespace {

using namespace clitest;

// The Netpbm target writes P4, P5 or P6 as the picture is black and white,
// grey or colour, and names the file as viewers know it.
TEST_F(Cli, NetpbmOutputsAreNamedByWhatTheyHold) {
  WriteAll(dir_ / "bits.pgm", "P4 8 1\n\xaa");  // read as a two-level image
  WriteAll(dir_ / "grey.pgm", std::string("P5 2 1 255\n\x10\x80", 13));
  WriteAll(dir_ / "colour.pgm", std::string("P6 1 1 255\n\x10\x80\xf0", 14));
  for (const char* name : {"pnm", "PXM", "ppm", "pbm"}) {
    const fs::path out = dir_ / name;
    RunResult r = Run({"--quiet", "-f", name, "-o", out.string(), (dir_ / "bits.pgm").string(),
                       (dir_ / "grey.pgm").string(), (dir_ / "colour.pgm").string()});
    EXPECT_EQ(r.Status, 0) << name << r.Err;
    EXPECT_EQ(Names(out), (std::vector<std::string>{"bits.pbm", "colour.ppm", "grey.pgm"})) << name;
    EXPECT_EQ(ReadAll(out / "bits.pbm").substr(0, 2), "P4");
    EXPECT_EQ(ReadAll(out / "grey.pgm").substr(0, 2), "P5");
    EXPECT_EQ(ReadAll(out / "colour.ppm").substr(0, 2), "P6");
  }
  // The existing output of that name is found after the load and kept.
  RunResult again = Run({"-f", "pnm", "-o", (dir_ / "pnm").string(), (dir_ / "grey.pgm").string()});
  EXPECT_EQ(again.Status, 0);
  EXPECT_TRUE(Has(again.Err, "skipped, " + (dir_ / "pnm" / "grey.pgm").string() + " exists")) << again.Err;
}

// Without -q each format's conventional default, not the quality bar at 100:
// PNG at zlib level 6, not stored; JPEG at quality 90.
TEST_F(Cli, WithoutQualityEachFormatUsesItsDefault) {
  TImageIO io;
  io.IEBitmap().Allocate(64, 64, ie24RGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64 * 3; ++x) io.IEBitmap().GetScanLine(y)[x] = static_cast<std::uint8_t>((x / 3 + y) * 2);
  io.SaveToFile((dir_ / "ramp.bmp").string());
  ASSERT_FALSE(io.AbortFlag);
  auto convert = [&](const char* format, const std::vector<std::string>& extra, const char* outName) {
    std::vector<std::string> args{"--quiet", "-f", format, "-o", (dir_ / outName).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back((dir_ / "ramp.bmp").string());
    EXPECT_EQ(Run(args).Status, 0) << format << " " << outName;
    return ReadAll(dir_ / outName / (std::string("ramp.") + (format == std::string("png") ? "png" : "jpg")));
  };
  const std::string pngDefault = convert("png", {}, "png-default");
  const std::string pngStored = convert("png", {"-q", "100"}, "png-100");
  const std::string pngLevel6 = convert("png", {"-q", "34"}, "png-34");  // 9 - 34*9/100 = 6
  EXPECT_LT(pngDefault.size() * 2, pngStored.size());
  EXPECT_EQ(pngDefault, pngLevel6);

  const std::string jpegDefault = convert("jpeg", {}, "jpeg-default");
  EXPECT_EQ(jpegDefault, convert("jpeg", {"-q", "90"}, "jpeg-90"));
  EXPECT_NE(jpegDefault, convert("jpeg", {"-q", "100"}, "jpeg-100"));
}

// Names from a file or from standard input, one per line or NUL-ended as
// find -print0 writes them; names with spaces and newlines come through.
TEST_F(Cli, FilesFromAListOrStandardInput) {
  const std::vector<std::string> names{"a b.pcx", "line\nbreak.pcx", "c.pcx"};
  for (const std::string& n : names) MakeImage(dir_ / n, 40);
  const std::string x = (dir_ / names[0]).string(), y = (dir_ / names[1]).string(), z = (dir_ / names[2]).string();
  WriteAll(dir_ / "list0", x + '\0' + y + '\0' + z + '\0');
  WriteAll(dir_ / "lines", x + "\r\n\n" + z + "\n");  // a Windows line end and an empty line
  struct Case {
    std::vector<std::string> Args;
    std::string Input;
    std::vector<std::string> Outputs;
  };
  const std::vector<Case> cases = {
      {{"--files-from", "-", "-0"}, (dir_ / "list0").string(), {"a b.bmp", "c.bmp", "line\nbreak.bmp"}},
      {{"--files-from", (dir_ / "list0").string(), "--null"}, "/dev/null", {"a b.bmp", "c.bmp", "line\nbreak.bmp"}},
      {{"--files-from=-"}, (dir_ / "lines").string(), {"a b.bmp", "c.bmp"}},
      // Files named on the command line come first.
      {{"--files-from", (dir_ / "lines").string(), y}, "/dev/null", {"a b.bmp", "c.bmp", "line\nbreak.bmp"}},
  };
  for (const Case& c : cases) {
    const fs::path out = dir_ / "out";
    fs::remove_all(out);
    std::vector<std::string> args{"-f", "bmp", "-o", out.string()};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    RunResult r = Run(args, "", c.Input);
    EXPECT_EQ(r.Status, 0) << c.Args[1] << r.Err;
    EXPECT_EQ(Names(out), c.Outputs) << c.Args[1];
  }
  WriteAll(dir_ / "empty", "\n\n");
  RunResult empty = Run({"-f", "bmp", "--files-from", (dir_ / "empty").string()});
  EXPECT_EQ(empty.Status, 2);
  EXPECT_EQ(empty.Err, "pravik-convert: the list names no files\n");
}

// -r walks a folder's image files and mirrors its tree under -o (made when
// missing); without -r a folder is an error for that argument only.
TEST_F(Cli, RecursiveMirrorsTheTreeUnderTheOutputFolder) {
  const fs::path pics = Make("pics");
  fs::create_directories(pics / "2024" / "june");
  MakeImage(pics / "top.pcx", 1);
  MakeImage(pics / "2024" / "a.pcx", 2);
  MakeImage(pics / "2024" / "june" / "b.tga", 3);
  WriteAll(pics / "2024" / "notes.txt", "not a picture: left alone");
  MakeImage(dir_ / "single.pcx", 4);

  RunResult flat = Run({"-f", "png", "-o", (dir_ / "flat").string(), pics.string(), (dir_ / "single.pcx").string()});
  EXPECT_EQ(flat.Status, 1);
  EXPECT_TRUE(Has(flat.Err, pics.string() + ": is a folder (use -r")) << flat.Err;
  EXPECT_EQ(Names(dir_ / "flat"), (std::vector<std::string>{"single.png"}));

  const fs::path out = dir_ / "made" / "here";
  RunResult r = Run({"-r", "-f", "png", "-o", out.string(), pics.string(), (dir_ / "single.pcx").string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Has(r.Err, "4 of 4 file(s) converted")) << r.Err;
  EXPECT_EQ(Names(out), (std::vector<std::string>{"2024", "single.png", "top.png"}));
  EXPECT_EQ(Names(out / "2024"), (std::vector<std::string>{"a.png", "june"}));
  EXPECT_EQ(Names(out / "2024" / "june"), (std::vector<std::string>{"b.png"}));

  // Without -o each output lands beside its source.
  RunResult beside = Run({"--quiet", "-r", "-f", "bmp", (pics / "2024").string()});
  EXPECT_EQ(beside.Status, 0) << beside.Err;
  EXPECT_TRUE(fs::exists(pics / "2024" / "june" / "b.bmp"));
  EXPECT_TRUE(fs::exists(pics / "2024" / "a.bmp"));
  EXPECT_FALSE(fs::exists(pics / "top.bmp"));
}

// A newline or an escape sequence in a name is printed escaped: one line per
// file, and nothing raw reaches the terminal.
TEST_F(Cli, NamesArePrintedEscaped) {
  const std::string name = "evil\n\x1b[2Jname\x9b.txt";  // a newline, a clear-screen sequence, a stray byte
  WriteAll(dir_ / name, "not a picture");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--quiet", "-f", "png", (dir_ / name).string()},
        std::vector<std::string>{"--info", (dir_ / name).string()}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(Lines(r.Err), 1) << r.Err;
    EXPECT_TRUE(Has(r.Err, "evil\\n\\x1b[2Jname\\x9b.txt: not an image file")) << r.Err;
    EXPECT_FALSE(Has(r.Err, "\x1b")) << r.Err;
  }
}

// --info says what the file is; --json says it as one object per file.
TEST_F(Cli, InfoForPeopleAndForScripts) {
  {
    TImageIO io;
    io.IEBitmap().Allocate(5, 2, ie24RGB);
    io.IEBitmap().GetAlphaChannel()->Fill(128);
    io.SaveToFile((dir_ / "alpha.png").string());
    ASSERT_FALSE(io.AbortFlag);
  }
  WriteAll(dir_ / "grey.pgm", std::string("P5\n# scanned at home\n2 1 255\n") + "\x10\x80");
  WriteAll(dir_ / "notes.txt", "plain words");
  const std::string png = (dir_ / "alpha.png").string(), pgm = (dir_ / "grey.pgm").string();

  RunResult text = Run({"--info", png, pgm});
  EXPECT_EQ(text.Status, 0) << text.Err;
  EXPECT_EQ(Lines(text.Out), 2);
  EXPECT_TRUE(Has(text.Out, png + ": PNG (RGBA, 8 bits), 5x2, ")) << text.Out;
  EXPECT_TRUE(Has(text.Out, ", alpha, compression deflate, metadata: none")) << text.Out;
  EXPECT_TRUE(Has(text.Out, pgm + ": PXM (raw PGM), 2x1, ")) << text.Out;
  EXPECT_TRUE(Has(text.Out, "8 bits x 1 samples")) << text.Out;
  EXPECT_TRUE(Has(text.Out, "no alpha, compression none, metadata: comments")) << text.Out;

  RunResult json = Run({"--info", "--json", png, (dir_ / "notes.txt").string(), pgm});
  EXPECT_EQ(json.Status, 1);
  std::istringstream lines(json.Out);
  std::vector<std::string> objects;
  for (std::string line; std::getline(lines, line);) objects.push_back(line);
  ASSERT_EQ(objects.size(), 3u) << json.Out;
  EXPECT_EQ(objects[0].rfind("{\"file\":\"" + png + "\",\"format\":\"PNG\"", 0), 0u) << objects[0];
  for (const char* part : {"\"width\":5", "\"height\":2", "\"alpha\":true", "\"frames\":1", "\"metadata\":[]"})
    EXPECT_TRUE(Has(objects[0], part)) << part << " in " << objects[0];
  EXPECT_TRUE(Has(objects[1], "\"error\":\"not an image file")) << objects[1];
  EXPECT_TRUE(Has(objects[2], "\"variant\":\"raw PGM\"")) << objects[2];
  EXPECT_TRUE(Has(objects[2], "\"metadata\":[\"comments\"]")) << objects[2];
  for (const std::string& o : objects) EXPECT_EQ(o.back(), '}') << o;
}

}  // namespace
}  // namespace pravik
