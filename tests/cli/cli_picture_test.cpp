// Converted pictures look as their sources did: upright, true colours,
// transparency on a background, dates kept; --strip and --resize. Sources made
// in the test with ImageMagick and exiftool, outputs checked against
// ImageMagick's own results and exiftool's view.
#include <chrono>
#include <cstdlib>

#include "cli_fixture.h"

namespace pravik {
namespace {

using namespace clitest;

// Runs the shell's `command -v` with all output discarded; an exit status of 0 means the name
// resolves to a program on the PATH.
bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}
// GTEST_SKIP returns from the enclosing function, so this macro skips the test only when used
// directly in a TEST_F body; the first missing tool in the list ends the test there.
#define REQUIRE_TOOLS(...)                                 \
  for (const char* tool : {__VA_ARGS__})                   \
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed"

// The parentheses run the command in a subshell so the redirection silences every part of a chain
// joined with &&; the result is true only on exit status 0, and since the output is thrown away a
// failure shows only as false.
bool Sh(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

// Collects the command's standard output; stderr is not captured and the exit status is ignored,
// so a failing command or a failed popen yields whatever text arrived, possibly an empty string.
std::string Output(const std::string& command) {
  std::string text;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    // Reads in 4096-byte chunks until fread returns 0 at end of stream.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    pclose(p);
  }
  return text;
}

// Ends in a slash so profile file names can be appended directly.
const char* const kProfiles = "/usr/share/color/icc/colord/";

// A decoded picture flattened row by row; Alphas is filled only when Alpha is set, in the same
// order as Pixels.
struct TPicture {
  int Width = 0, Height = 0;
  bool Alpha = false;
  std::vector<TRGB> Pixels;
  std::vector<std::uint8_t> Alphas;
  // Index y * Width + x with no bounds check; callers assert the size first, since a failed load
  // leaves both vectors empty.
  TRGB At(int x, int y) const { return Pixels[std::size_t(y) * Width + x]; }
  // Pictures without an alpha channel report every pixel as fully opaque.
  int AlphaAt(int x, int y) const { return Alpha ? Alphas[std::size_t(y) * Width + x] : 255; }
};

// Read by our own reader (its orientation switch off): what the file holds.
TPicture Load(const fs::path& path) {
  // On a failed load the returned picture is 0 x 0, which the callers' width assertions catch
  // before any pixel is read.
  TImageIO io;
  io.LoadFromFile(path.string());
  TPicture p;
  if (io.AbortFlag) return p;
  TIEBitmap& b = io.IEBitmap();
  p.Width = b.GetWidth();
  p.Height = b.GetHeight();
  p.Alpha = b.GetHasAlphaChannel();
  // Rows outer and columns inner, matching the index used by At and AlphaAt.
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x) {
      p.Pixels.push_back(b.GetPixels(x, y));
      if (p.Alpha) p.Alphas.push_back(b.GetAlpha(x, y));
    }
  return p;
}

// The largest per-channel difference: (10,20,30) against (13,18,30) gives max(3,2,0) = 3.
int Distance(TRGB a, TRGB b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Formats a colour for failure messages.
std::string Text(TRGB c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// ---- upright by default ---------------------------------------------------------------------

// A 40 x 20 JPEG with four corner blocks (red, green, blue, yellow on grey)
// tagged with each orientation: every output shows what ImageMagick's
// -auto-orient shows, at the right size; the JPEG's tag becomes 1.
TEST_F(Cli, EveryOrientationComesOutUpright) {
  // Needs ImageMagick to draw the source and make references, exiftool to set and read the tag.
  REQUIRE_TOOLS("convert", "exiftool");
  const fs::path src = dir_ / "src.jpg";
  ASSERT_TRUE(Sh("convert -size 40x20 xc:'rgb(128,128,128)' -colorspace sRGB -type TrueColor -fill red -draw 'rectangle 0,0 9,9' -fill lime -draw "
                 "'rectangle 30,0 39,9' -fill blue -draw 'rectangle 0,10 9,19' -fill yellow -draw "
                 "'rectangle 30,10 39,19' -type TrueColor -quality 98 " + Quote(src.string())));
  // Each orientation is converted to every one of these formats and compared with the reference.
  const char* const targets[] = {"png", "bmp", "pcx", "tga", "ppm"};
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const fs::path tagged = dir_ / ("o" + std::to_string(o) + ".jpg");
    // A fresh copy of the untagged source for each orientation, so tags never build up from one
    // pass to the next.
    fs::copy_file(src, tagged, fs::copy_options::overwrite_existing);
    // The # suffix makes exiftool write the numeric orientation value rather than its text name.
    ASSERT_TRUE(Sh("exiftool -q -overwrite_original -Orientation#=" + std::to_string(o) + " " + Quote(tagged.string())));
    const fs::path ref = dir_ / ("ref" + std::to_string(o) + ".png");
    // ImageMagick's -auto-orient gives the expected upright picture.
    ASSERT_TRUE(Sh("convert " + Quote(tagged.string()) + " -auto-orient " + Quote(ref.string())));
    const TPicture want = Load(ref);
    // Orientations 5 to 8 swap the axes, so the 40 x 20 source comes out 20 wide; 1 to 4 keep it
    // 40 wide.
    ASSERT_EQ(want.Width, o >= 5 ? 20 : 40);
    for (const char* target : targets) {
      SCOPED_TRACE(target);
      const RunResult r = Run({"--quiet", "-y", "-f", target, "-o", (dir_ / target).string(), tagged.string()});
      ASSERT_EQ(r.Status, 0) << r.Err;
      // The output keeps the input's stem and takes the target name as its extension, inside the
      // -o directory.
      const TPicture got = Load(dir_ / target / ("o" + std::to_string(o) + "." + target));
      ASSERT_EQ(got.Width, want.Width);
      ASSERT_EQ(got.Height, want.Height);
      // Samples sit 3 pixels in from each corner, inside the 10 x 10 corner blocks: (3,3), (36,3),
      // (3,16), (36,16) when 40 x 20, or (3,3), (16,3), (3,36), (16,36) when turned to 20 x 40, so
      // each hits one coloured block; 8 allows for JPEG loss.
      for (const auto& [x, y] : {std::pair{3, 3}, std::pair{want.Width - 4, 3}, std::pair{3, want.Height - 4},
                                 std::pair{want.Width - 4, want.Height - 4}})
        EXPECT_LE(Distance(got.At(x, y), want.At(x, y)), 8) << x << "," << y << " " << Text(got.At(x, y));
    }
    // Coded anew (-q), and turned losslessly on its coefficients, which drops
    // the partial MCU at an edge that moves to the far side: turned by 6 or 7,
    // the stored bottom edge (20 rows, MCUs of 8) becomes the left one.
    for (const bool anew : {true, false}) {
      // Without -q the JPEG goes the coefficient route; with -q 90 it is decoded and coded again.
      std::vector<std::string> args = {"--quiet", "-y", "-f", "jpeg", "-o", (dir_ / "jpeg").string(), tagged.string()};
      if (anew) args.insert(args.end(), {"-q", "90"});
      const RunResult r = Run(args);
      ASSERT_EQ(r.Status, 0) << r.Err;
      const fs::path jpeg = dir_ / "jpeg" / ("o" + std::to_string(o) + ".jpg");
      // Example: orientation 6 gives a 20-wide upright picture, and 20 - 20 % 8 = 16 columns
      // survive the lossless turn; other orientations keep the full width.
      const int trimmed = (o == 6 || o == 7) ? want.Width - want.Width % 8 : want.Width;
      // -s3 prints bare values, one per line, and -n keeps them numeric, so an upright JPEG of the
      // full width reads "1\n20\n" or "1\n40\n".
      EXPECT_EQ(Output("exiftool -s3 -n -Orientation -ImageWidth " + Quote(jpeg.string())),
                "1\n" + std::to_string(anew ? want.Width : trimmed) + "\n");
    }
  }
}

// Tagged 6, the 40 x 20 picture would become 20 wide if turned; staying 40 wide and keeping tag 6
// shows nothing was applied.
TEST_F(Cli, NoAutoOrientKeepsTheStoredPixelsAndTag) {
  REQUIRE_TOOLS("convert", "exiftool");
  const fs::path src = dir_ / "p.jpg";
  ASSERT_TRUE(Sh("convert -size 40x20 xc:red " + Quote(src.string()) + " && exiftool -q -overwrite_original "
                 "-Orientation#=6 " + Quote(src.string())));
  // With no -o the output lands beside the source.
  ASSERT_EQ(Run({"--quiet", "-y", "-f", "png", "--no-auto-orient", src.string()}).Status, 0);
  EXPECT_EQ(Load(dir_ / "p.png").Width, 40);
  // The * in -n stands for the input's stem, so p.jpg becomes kp.jpg.
  ASSERT_EQ(Run({"--quiet", "-y", "-f", "jpeg", "-n", "k*", "--no-auto-orient", src.string()}).Status, 0);
  EXPECT_EQ(Output("exiftool -s3 -n -Orientation -ImageWidth " + Quote((dir_ / "kp.jpg").string())), "6\n40\n");
}

// A thumbnail left as it was would lie on its side under the turned picture:
// it is not carried.
TEST_F(Cli, TurnedJpegCarriesItsThumbnailTurnedToo) {
  // A 40 x 20 picture tagged 8 with an embedded 16 x 8 thumbnail and a Make tag to show other EXIF
  // survives.
  REQUIRE_TOOLS("convert", "exiftool");
  const fs::path src = dir_ / "t.jpg", thumb = dir_ / "thumb.jpg", got = dir_ / "got.jpg";
  ASSERT_TRUE(Sh("convert -size 40x20 xc:red " + Quote(src.string()) + " && convert -size 16x8 xc:blue " +
                 Quote(thumb.string()) + " && exiftool -q -overwrite_original -Orientation#=8 -Make=Pravik "
                 "'-ThumbnailImage<=" + thumb.string() + "' " + Quote(src.string())));
  // Confirms the thumbnail really went in, so the checks below are not passing on an empty tag.
  ASSERT_EQ(Output("exiftool -s3 -n -ThumbnailLength " + Quote(src.string())).empty(), false);
  ASSERT_EQ(Run({"--quiet", "-y", "-f", "jpeg", "-n", "u*", src.string()}).Status, 0);
  const fs::path out = dir_ / "ut.jpg";
  // The tag is reset to 1, Make is kept, and the picture turned to 20 wide.
  EXPECT_EQ(Output("exiftool -s3 -n -Orientation -Make -ImageWidth " + Quote(out.string())), "1\nPravik\n20\n");
  // Upright with the picture, never lying on its side under it.
  ASSERT_TRUE(Sh("exiftool -b -ThumbnailImage " + Quote(out.string()) + " > " + Quote(got.string())));
  // The extracted thumbnail is 8 x 16, turned along with the picture rather than left 16 x 8.
  EXPECT_EQ(Output("identify -format '%w %h' " + Quote(got.string())), "8 16");
}

// ---- colour profiles ------------------------------------------------------------------------

// Four flat blocks in each profile: carried byte for byte to PNG and JPEG;
// for GIF, PCX and PXM turned into sRGB (within 2 of ImageMagick's -profile)
// and no profile written.
TEST_F(Cli, ProfilesAreCarriedOrTheColoursConverted) {
  REQUIRE_TOOLS("convert", "exiftool");
  if (!fs::exists(std::string(kProfiles) + "sRGB.icc")) GTEST_SKIP() << "colord-data is not installed";
  // The same four colours under each profile, so a wrong or skipped conversion shows as a colour
  // difference.
  for (const char* profile : {"sRGB", "AdobeRGB1998", "ProPhotoRGB", "SwappedRedAndGreen"}) {
    SCOPED_TRACE(profile);
    const std::string icc = std::string(kProfiles) + profile + ".icc";
    const fs::path src = dir_ / (std::string(profile) + ".jpg");
    // Four 8 x 8 flat blocks appended side by side give a 32 x 8 picture; block k spans columns 8k
    // to 8k + 7.
    ASSERT_TRUE(Sh("convert -size 8x8 xc:'rgb(255,0,0)' xc:'rgb(20,200,60)' xc:'rgb(200,100,50)' xc:'rgb(90,90,90)' "
                   "+append -quality 100 -profile " + Quote(icc) + " " + Quote(src.string())));
    const std::string profileBytes = ReadAll(icc);
    for (const char* target : {"png", "jpeg"}) {
      const RunResult r = Run({"--quiet", "-y", "-f", target, "-o", (dir_ / target).string(), src.string()});
      ASSERT_EQ(r.Status, 0) << r.Err;
      // The first letter picks the extension: "png" or "jpeg" written as .jpg.
      const fs::path out = dir_ / target / (std::string(profile) + (target[0] == 'p' ? ".png" : ".jpg"));
      // Comparing with == inside EXPECT_TRUE keeps a failure from printing the binary profile.
      EXPECT_TRUE(Output("exiftool -b -ICC_Profile " + Quote(out.string())) == profileBytes) << target;
    }
    // A PNG's profile travels as a JPEG's does.
    const fs::path png = dir_ / "png" / (std::string(profile) + ".png");
    // "*-from-png" turns sRGB.png into sRGB-from-png.jpg, beside the JPEGs made from the
    // originals.
    const RunResult again = Run({"--quiet", "-y", "-f", "jpeg", "-n", "*-from-png", "-o", (dir_ / "jpeg").string(),
                                 png.string()});
    ASSERT_EQ(again.Status, 0) << again.Err;
    EXPECT_TRUE(Output("exiftool -b -ICC_Profile " +
                       Quote((dir_ / "jpeg" / (std::string(profile) + "-from-png.jpg")).string())) == profileBytes);
    const fs::path ref = dir_ / (std::string(profile) + "-ref.png");
    // The reference is converted to sRGB and then stripped of every profile, matching what these
    // targets should hold.
    ASSERT_TRUE(Sh("convert " + Quote(src.string()) + " -profile " + Quote(std::string(kProfiles) + "sRGB.icc") +
                   " +profile '*' " + Quote(ref.string())));
    const TPicture want = Load(ref);
    for (const char* target : {"gif", "pcx", "pnm"}) {
      SCOPED_TRACE(target);
      const RunResult r = Run({"--quiet", "-y", "-f", target, "-o", (dir_ / target).string(), src.string()});
      ASSERT_EQ(r.Status, 0) << r.Err;
      // The second letter tells "pnm" apart from "gif" and "pcx"; its files take the .ppm
      // extension.
      const std::string ext = target[1] == 'n' ? "ppm" : target;
      const fs::path out = dir_ / target / (std::string(profile) + "." + ext);
      const TPicture got = Load(out);
      ASSERT_EQ(got.Width, 32);
      // Each block is sampled at its centre, column 8 * block + 4, row 4, away from block edges.
      for (int block = 0; block < 4; ++block)
        EXPECT_LE(Distance(got.At(8 * block + 4, 4), want.At(8 * block + 4, 4)), 2)
            << "block " << block << " " << Text(got.At(8 * block + 4, 4)) << " want " << Text(want.At(8 * block + 4, 4));
      // Empty output means exiftool found no profile description, so no profile was written.
      EXPECT_EQ(Output("exiftool -s3 -ICC_Profile:ProfileDescription " + Quote(out.string())), "");
    }
  }
}

// A profile lcms2 cannot use is ignored with a warning; the file converts.
TEST_F(Cli, UnusableProfileIsIgnoredWithAWarning) {
  REQUIRE_TOOLS("convert", "exiftool");
  if (!fs::exists(std::string(kProfiles) + "AdobeRGB1998.icc")) GTEST_SKIP() << "colord-data is not installed";
  std::string bad = ReadAll(std::string(kProfiles) + "AdobeRGB1998.icc");
  // The first 132 bytes, the 128-byte ICC header and the tag count, stay as they were; everything
  // after is overwritten.
  for (std::size_t i = 132; i < bad.size(); ++i) bad[i] = '\x7f';  // tag table and data gone
  WriteAll(dir_ / "bad.icc", bad);
  const fs::path src = dir_ / "b.jpg";
  ASSERT_TRUE(Sh("convert -size 8x8 xc:'rgb(200,100,50)' " + Quote(src.string()) +
                 " && exiftool -q -overwrite_original '-ICC_Profile<=" + (dir_ / "bad.icc").string() + "' " +
                 Quote(src.string())));
  for (const char* target : {"gif", "png"}) {
    // No --quiet here, so the warning reaches stderr.
    const RunResult r = Run({"-y", "-f", target, src.string()});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(Has(r.Err, "colour profile ignored")) << r.Err;
  }
  // With the profile ignored, the GIF keeps the source colour within 3 rather than a converted
  // one.
  EXPECT_LE(Distance(Load(dir_ / "b.gif").At(4, 4), CreateRGB(200, 100, 50)), 3);
  EXPECT_EQ(Output("exiftool -s3 -ICC_Profile:ProfileDescription " + Quote((dir_ / "b.png").string())), "");
}

// ---- transparency ---------------------------------------------------------------------------

// Three 16 x 16 blocks (wide enough for JPEG's blocks): opaque red, black at
// alpha 128, black at alpha 0.
fs::path TransparentSource(const fs::path& dir) {
  // A 48 x 16 RGB picture in three 16-wide blocks.
  TImageIO io;
  TIEBitmap& b = io.IEBitmap();
  b.Allocate(48, 16, ie24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 48; ++x) {
      b.SetPixels_ie24RGB(x, y, x < 16 ? CreateRGB(255, 0, 0) : CreateRGB(0, 0, 0));
      // Columns 0 to 15 are opaque, 16 to 31 at alpha 128, 32 to 47 at alpha 0.
      b.GetAlphaChannel()->GetScanLine(y)[x] = x < 16 ? 255 : x < 32 ? 128 : 0;
    }
  b.GetAlphaChannel()->AllSet = false;
  const fs::path path = dir / "logo.png";
  io.SaveToFile(path.string());
  return path;
}

TEST_F(Cli, TransparentPartsGoOntoTheBackground) {
  const fs::path src = TransparentSource(dir_);
  struct Case {
    const char* Target;
    const char* Ext;
    std::vector<std::string> Options;
    TRGB Background;
    int Tolerance;
  };
  // Formats without alpha get white by default; JPEG alone has a tolerance, for coding loss.
  const Case cases[] = {
      {"jpeg", "jpg", {}, CreateRGB(255, 255, 255), 6},
      {"bmp", "bmp", {}, CreateRGB(255, 255, 255), 0},
      {"pcx", "pcx", {}, CreateRGB(255, 255, 255), 0},
      {"pnm", "ppm", {}, CreateRGB(255, 255, 255), 0},
      {"bmp", "bmp", {"--background", "black"}, CreateRGB(0, 0, 0), 0},
      {"pcx", "pcx", {"--background", "#00ff00"}, CreateRGB(0, 255, 0), 0},
      {"bmp", "bmp", {"--background=0,0,255"}, CreateRGB(0, 0, 255), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Target) + (c.Options.empty() ? "" : " " + c.Options.back()));
    std::vector<std::string> args{"--quiet", "-y", "-f", c.Target};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.push_back(src.string());
    const RunResult r = Run(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    // Output takes the source's stem "logo" and the case's extension.
    const TPicture got = Load(dir_ / (std::string("logo.") + c.Ext));
    ASSERT_EQ(got.Width, 48);
    // Columns 8, 24 and 40 are the centres of the opaque, half and clear blocks.
    EXPECT_LE(Distance(got.At(8, 8), CreateRGB(255, 0, 0)), c.Tolerance) << Text(got.At(8, 8));
    EXPECT_LE(Distance(got.At(40, 8), c.Background), c.Tolerance) << Text(got.At(40, 8));
    // Black at alpha 128 over the background gives about half of it: white gives (127,127,127);
    // the extra 1 of tolerance covers 128 / 255 not being exactly a half.
    const TRGB half = CreateRGB(c.Background.r / 2, c.Background.g / 2, c.Background.b / 2);
    EXPECT_LE(Distance(got.At(24, 8), half), c.Tolerance + 1) << Text(got.At(24, 8));
  }
  // Targets with alpha keep it as it was.
  ASSERT_EQ(Run({"--quiet", "-y", "-f", "tga", src.string()}).Status, 0);
  // TGA keeps the alpha values themselves, not a composite.
  const TPicture tga = Load(dir_ / "logo.tga");
  ASSERT_TRUE(tga.Alpha);
  EXPECT_EQ(tga.AlphaAt(40, 8), 0);
  EXPECT_EQ(tga.AlphaAt(24, 8), 128);
  // PSD keeps it in the image's one layer.
  ASSERT_EQ(Run({"--quiet", "-y", "-f", "psd", src.string()}).Status, 0);
  const TPicture psd = Load(dir_ / "logo.psd");
  ASSERT_TRUE(psd.Alpha);
  EXPECT_EQ(psd.AlphaAt(40, 8), 0);
  EXPECT_EQ(psd.AlphaAt(24, 8), 128);
  EXPECT_EQ(Distance(psd.At(8, 8), CreateRGB(255, 0, 0)), 0);
  // A separate name, since logo.png is the source itself.
  ASSERT_EQ(Run({"--quiet", "-y", "-f", "png", "-n", "again", src.string()}).Status, 0);
  EXPECT_EQ(Load(dir_ / "again.png").AlphaAt(40, 8), 0);
  // GIF is checked only for the fully clear block.
  ASSERT_EQ(Run({"--quiet", "-y", "-f", "gif", src.string()}).Status, 0);
  EXPECT_EQ(Load(dir_ / "logo.gif").AlphaAt(40, 8), 0);

  // Each is rejected with status 2: "red" is not accepted though "black" is, five hex digits, two
  // components, and a component above 255.
  for (const char* bad : {"red", "#12345", "1,2", "300,0,0"}) {
    const RunResult r = Run({"-f", "bmp", "--background", bad, src.string()});
    EXPECT_EQ(r.Status, 2) << bad;
    EXPECT_TRUE(Has(r.Err, "is not a colour")) << r.Err;
  }
}

// ---- dates ----------------------------------------------------------------------------------

TEST_F(Cli, PreserveDatesAsCpP) {
  MakeImage(dir_ / "d.bmp", 40);
  // A time 1000 days back, far enough to tell from any fresh write.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 1000);
  fs::last_write_time(dir_ / "d.bmp", old);
  ASSERT_EQ(Run({"--quiet", "-y", "-f", "png", "-p", (dir_ / "d.bmp").string()}).Status, 0);
  // The output's modification time must equal the source's exactly.
  EXPECT_EQ(fs::last_write_time(dir_ / "d.png"), old);
  ASSERT_EQ(Run({"--quiet", "-y", "-f", "png", "--preserve-dates", "-n", "e", (dir_ / "d.bmp").string()}).Status, 0);
  EXPECT_EQ(fs::last_write_time(dir_ / "e.png"), old);
  // Without it the output is as new as the conversion.
  ASSERT_EQ(Run({"--quiet", "-y", "-f", "png", "-n", "f", (dir_ / "d.bmp").string()}).Status, 0);
  // Anything later than 999 days after the old time counts as newly written.
  EXPECT_GT(fs::last_write_time(dir_ / "f.png"), old + std::chrono::hours(24 * 999));
}

// ---- strip ----------------------------------------------------------------------------------

TEST_F(Cli, StripLeavesTheProfileAndAnUprightPictureOnly) {
  REQUIRE_TOOLS("convert", "exiftool");
  if (!fs::exists(std::string(kProfiles) + "AdobeRGB1998.icc")) GTEST_SKIP() << "colord-data is not installed";
  const fs::path src = dir_ / "s.jpg";
  const std::string icc = std::string(kProfiles) + "AdobeRGB1998.icc";
  // The source carries a profile, a comment, orientation 6, a Make tag, GPS, an XMP title and IPTC
  // keywords.
  ASSERT_TRUE(Sh("convert -size 40x20 xc:red -profile " + Quote(icc) + " -comment 'a comment' " +
                 Quote(src.string()) + " && exiftool -q -overwrite_original -Orientation#=6 -Make=Pravik "
                 "-GPSLatitude=48.1 -GPSLatitudeRef=N -XMP-dc:Title=Title -IPTC:Keywords=key " + Quote(src.string())));
  // Confirms the IPTC block was written, so its absence later proves the strip.
  ASSERT_TRUE(Has(Output("exiftool -G -s " + Quote(src.string())), "[IPTC]"));
  for (const char* target : {"jpeg", "png"}) {
    SCOPED_TRACE(target);
    // Even with --no-auto-orient, the stripped outputs come out turned, as the sizes below show.
    const RunResult r = Run({"--quiet", "-y", "-f", target, "--strip", "--no-auto-orient", "-o",
                             (dir_ / target).string(), src.string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const fs::path out = dir_ / target / (target[0] == 'j' ? "s.jpg" : "s.png");
    const std::string groups = Output("exiftool -G -s -EXIF:all -XMP:all -IPTC:all -GPS:all -Comment " +
                                      Quote(out.string()));
    // Empty output means none of those groups or the comment remain.
    EXPECT_EQ(groups, "") << groups;
    EXPECT_TRUE(Output("exiftool -b -ICC_Profile " + Quote(out.string())) == ReadAll(icc));
    // The JPEG is turned on its coefficients: the last partial MCU row (4
    // of 20) cannot move to the left edge and is dropped.
    EXPECT_EQ(Output("exiftool -s3 -ImageSize " + Quote(out.string())), target[0] == 'j' ? "16x40\n" : "20x40\n");
  }
}

// ---- resize ---------------------------------------------------------------------------------

// A smooth 64 x 48 picture: every geometry gives ImageMagick's size, and
// pixels close to its Lanczos; a JPEG halved decodes small first and lands
// on the same size.
TEST_F(Cli, ResizeGeometries) {
  REQUIRE_TOOLS("convert");
  const fs::path src = dir_ / "g.png";
  // A 48 x 64 gradient turned 90 degrees gives a 64 x 48 source that changes smoothly across it.
  ASSERT_TRUE(Sh("convert -size 48x64 gradient:'rgb(250,30,10)-rgb(10,60,240)' -rotate 90 " + Quote(src.string())));
  // A quality-100 JPEG of the same picture takes the decode path for JPEGs.
  ASSERT_TRUE(Sh("convert " + Quote(src.string()) + " -quality 100 " + Quote((dir_ / "j.jpg").string())));
  struct Case {
    const char* Geometry;
    int W, H;
  };
  // From 64 x 48: "32" fixes the width, giving 32 x 24; "x12" fixes the height, 16 x 12; "40x40"
  // fits inside, 40 x 30; ">" only shrinks and "<" only enlarges, so "100x100>" and "32x32<" leave
  // 64 x 48; "!" forces 20 x 20; percentages scale both sides.
  const Case cases[] = {{"32", 32, 24},   {"x12", 16, 12},    {"40x40", 40, 30},      {"100x100>", 64, 48},
                        {"32x32>", 32, 24}, {"32x32<", 64, 48}, {"128x128<", 128, 96}, {"20x20!", 20, 20},
                        {"50%", 32, 24},  {"25%", 16, 12},    {"150%", 96, 72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Geometry);
    for (const fs::path& source : {src, dir_ / "j.jpg"}) {
      // "*-out" names the outputs g-out.png and j-out.png, overwritten case by case.
      const RunResult r = Run({"--quiet", "-y", "-f", "png", "--resize", c.Geometry, "-n", "*-out", source.string()});
      ASSERT_EQ(r.Status, 0) << r.Err;
      const fs::path ref = dir_ / "ref.png";
      ASSERT_TRUE(Sh("convert " + Quote(source.string()) + " -filter Lanczos -resize " + Quote(c.Geometry) + " " +
                     Quote(ref.string())));
      const TPicture want = Load(ref);
      const TPicture got = Load(dir_ / (source.stem().string() + "-out.png"));
      ASSERT_EQ(want.Width, c.W);
      ASSERT_EQ(want.Height, c.H);
      ASSERT_EQ(got.Width, c.W);
      ASSERT_EQ(got.Height, c.H);
      long total = 0;
      int worst = 0;
      // The one-pixel border is left out, where resampling filters treat the edge differently.
      for (int y = 1; y + 1 < c.H; ++y)
        for (int x = 1; x + 1 < c.W; ++x) {
          const int d = Distance(got.At(x, y), want.At(x, y));
          total += d;
          worst = std::max(worst, d);
        }
      // The mean of per-pixel distances must stay within 4 and the single worst within 10.
      EXPECT_LE(total / double((c.W - 2) * (c.H - 2)), 4.0) << source;
      EXPECT_LE(worst, 10) << source;
    }
  }
  // Each bad geometry is refused with status 2: a zero width, no numbers, a trailing x, a negative
  // percentage.
  for (const char* bad : {"0x10", "abc", "10x10x", "-3%"}) {
    const RunResult r = Run({"-f", "png", "--resize", bad, src.string()});
    EXPECT_EQ(r.Status, 2) << bad;
    EXPECT_TRUE(Has(r.Err, "is not a geometry")) << r.Err;
  }
}

}  // namespace
}  // namespace pravik
