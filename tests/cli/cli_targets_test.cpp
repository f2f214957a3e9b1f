// pravik-convert never replaces what a user owns by surprise: other sources of
// the batch, outputs it wrote itself, files behind links, read-only files;
// and the rename pattern names files, never paths. Real files in a scratch
// folder, the real binary.
#include <unistd.h>

#include "cli_fixture.h"

namespace pravik {
namespace {

using namespace clitest;

// The first sample of a picture, or -1 when it does not load.
int FirstSample(const fs::path& path) {
  TImageIO io;
  io.LoadFromFile(path.string());
  return io.AbortFlag || io.IEBitmap().IsEmpty() ? -1 : io.IEBitmap().GetScanLine(0)[0];
}


TEST_F(Cli, TargetThatIsAnotherSourceIsRefused) {
  MakeImage(dir_ / "x.jpg", 10);
  MakeImage(dir_ / "x.png", 200);
  const std::string png = ReadAll(dir_ / "x.png");
  // As the shell expands "*": x.jpg, then x.png.
  RunResult r = Run({"--quiet", "-f", "jpg", "-y", (dir_ / "x.jpg").string(), (dir_ / "x.png").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Err, (dir_ / "x.png").string() + ": not converted, " + (dir_ / "x.jpg").string() +
                             " is also the target of " + (dir_ / "x.jpg").string()))
      << r.Err;
  EXPECT_EQ(ReadAll(dir_ / "x.png"), png);

  MakeImage(dir_ / "a.bmp", 30);
  MakeImage(dir_ / "a.png", 90);
  r = Run({"--quiet", "-f", "png", "-y", (dir_ / "a.bmp").string(), (dir_ / "a.png").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Err, (dir_ / "a.bmp").string() + ": not converted, " + (dir_ / "a.png").string() +
                             " is one of the files being converted"))
      << r.Err;
  EXPECT_EQ(FirstSample(dir_ / "a.png"), 90);  // converted onto itself: the same picture again
}

TEST_F(Cli, TwoSourcesOneTargetAndTheWayOut) {
  for (const char* name : {"a.png", "a.bmp", "a.pcx"}) MakeImage(dir_ / name, 77);
  const fs::path out = Make("out");
  std::vector<std::string> sources{(dir_ / "a.png").string(), (dir_ / "a.bmp").string(), (dir_ / "a.pcx").string()};
  std::vector<std::string> args{"-f", "tga", "-y", "-o", out.string()};
  args.insert(args.end(), sources.begin(), sources.end());
  RunResult r = Run(args);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"a.tga"}));
  EXPECT_TRUE(Has(r.Err, sources[1] + ": not converted, " + (out / "a.tga").string() + " is also the target of " +
                             sources[0]))
      << r.Err;
  EXPECT_TRUE(Has(r.Err, "1 of 3 file(s) converted, 2 failed")) << r.Err;

  // "%e" keeps them apart.
  args.insert(args.begin(), {"-n", "*-%e"});
  r = Run(args);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Names(out), (std::vector<std::string>{"a-bmp.tga", "a-pcx.tga", "a-png.tga", "a.tga"}));
}

TEST_F(Cli, RenamePatternIsAFileName) {
  const fs::path sub = Make("sub");
  MakeImage(sub / "a.bmp", 5);
  for (const char* pattern : {"../*", "sub/*", "..", ".", "*/..", "a\\b"}) {
    RunResult r = Run({"-f", "png", "-n", pattern, (sub / "a.bmp").string()});
    EXPECT_EQ(r.Status, 2) << pattern;
    EXPECT_TRUE(Has(r.Err, "pravik-convert: ")) << r.Err;
  }
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"sub"}));
  EXPECT_EQ(Names(sub), (std::vector<std::string>{"a.bmp"}));

  // A name without "*" for three files: one output, two files reported.
  for (const char* name : {"b.bmp", "c.bmp"}) MakeImage(sub / name, 9);
  RunResult r = Run({"--quiet", "-f", "png", "-n", "same", (sub / "a.bmp").string(), (sub / "b.bmp").string(),
                     (sub / "c.bmp").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(Lines(r.Err), 2) << r.Err;
  EXPECT_EQ(Names(sub), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp", "same.png"}));
}

TEST_F(Cli, LinksAtTheTargetAreReplacedNotWrittenThrough) {
  const fs::path elsewhere = Make("elsewhere");
  WriteAll(elsewhere / "precious.txt", "precious");
  MakeImage(dir_ / "a.pcx", 50);
  MakeImage(dir_ / "b.pcx", 60);
  fs::create_symlink(elsewhere / "precious.txt", dir_ / "a.bmp");
  fs::create_symlink(elsewhere / "gone.txt", dir_ / "b.bmp");

  // Without -y a dangling link is an existing target like any other.
  RunResult r = Run({"--quiet", "-f", "bmp", (dir_ / "b.pcx").string()});
  EXPECT_EQ(r.Status, 0);  // skipped, not failed
  EXPECT_TRUE(Has(r.Err, "skipped, " + (dir_ / "b.bmp").string() + " exists")) << r.Err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "b.bmp"));

  r = Run({"--quiet", "-y", "-f", "bmp", (dir_ / "a.pcx").string(), (dir_ / "b.pcx").string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadAll(elsewhere / "precious.txt"), "precious");
  EXPECT_EQ(Names(elsewhere), (std::vector<std::string>{"precious.txt"}));
  for (const char* name : {"a.bmp", "b.bmp"}) {
    EXPECT_FALSE(fs::is_symlink(dir_ / name)) << name;
    EXPECT_EQ(ReadAll(dir_ / name).substr(0, 2), "BM") << name;
  }
}

// Another user's read-only file in a folder everybody may write: renaming over
// it would work, but it is not ours to replace.
TEST_F(Cli, ReadOnlyTargetIsNotReplaced) {
  std::string prefix;
  if (geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    fs::permissions(dir_, fs::perms::all);
  }
  MakeImage(dir_ / "a.pcx", 40);
  WriteAll(dir_ / "a.bmp", "someone else's");
  fs::permissions(dir_ / "a.bmp", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunResult r = Run({"--quiet", "-y", "-f", "bmp", (dir_ / "a.pcx").string()}, prefix);
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Err, (dir_ / "a.bmp").string() + " is read-only")) << r.Err;
  EXPECT_EQ(ReadAll(dir_ / "a.bmp"), "someone else's");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.bmp", "a.pcx"}));
}

TEST_F(Cli, LongestLegalNamesConvert) {
  const std::string stem(251, 'x');  // + ".bmp": 255 bytes
  MakeImage(dir_ / (stem + ".pcx"), 1);
  RunResult r = Run({"--quiet", "-f", "bmp", (dir_ / (stem + ".pcx")).string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(fs::exists(dir_ / (stem + ".bmp")));
}

// A recognised file cut short converts from what could be decoded, with a
// warning that says what was wrong; --fail makes that a failure.
TEST_F(Cli, DamagedPictureConvertsWithAWarning) {
  {
    TImageIO io;
    io.IEBitmap().Allocate(64, 64, ie24RGB);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64 * 3; ++x) io.IEBitmap().GetScanLine(y)[x] = static_cast<std::uint8_t>(x * 7 + y * 13);
    io.SaveToFile((dir_ / "whole.jpg").string());
    ASSERT_FALSE(io.AbortFlag);
  }
  const std::string whole = ReadAll(dir_ / "whole.jpg");
  WriteAll(dir_ / "cut.jpg", whole.substr(0, whole.size() / 2));
  const fs::path out = Make("out");

  RunResult r = Run({"-f", "png", "-o", out.string(), (dir_ / "cut.jpg").string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Has(r.Err, (dir_ / "cut.jpg").string() + ": converted with a warning: truncated JPEG data, rows "))
      << r.Err;
  EXPECT_TRUE(Has(r.Err, "1 of 1 file(s) converted, 1 with a warning")) << r.Err;
  EXPECT_EQ(Names(out), (std::vector<std::string>{"cut.png"}));

  fs::remove(out / "cut.png");
  r = Run({"--quiet", "--fail", "-f", "png", "-o", out.string(), (dir_ / "cut.jpg").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Err, "cut.jpg: could not be read: truncated JPEG data")) << r.Err;
  EXPECT_TRUE(fs::is_empty(out));
}

// Every pixel present, only the last row's padding missing: no warning at all.
TEST_F(Cli, BitmapMissingOnlyItsLastPaddingConvertsCleanly) {
  {
    TImageIO io;  // 5 x 2, 24-bit: 15 bytes a row + 1 of padding
    io.IEBitmap().Allocate(5, 2, ie24RGB);
    for (int y = 0; y < 2; ++y) std::fill_n(io.IEBitmap().GetScanLine(y), 15, std::uint8_t{33});
    io.SaveToFile((dir_ / "p.bmp").string());
  }
  const std::string bmp = ReadAll(dir_ / "p.bmp");
  WriteAll(dir_ / "p.bmp", bmp.substr(0, bmp.size() - 1));
  RunResult r = Run({"-f", "png", (dir_ / "p.bmp").string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(Has(r.Err, "warning")) << r.Err;
  EXPECT_EQ(FirstSample(dir_ / "p.png"), 33);
}

}  // namespace
}  // namespace pravik
