// Damaged files of the formats read through large libraries: the libraries
// never print on their own (what they say reaches the file's one report
// line), and a camera raw file whose raw data is gone converts from its
// embedded preview only with a warning that says so, which --fail refuses.
#include <cstdio>
#include <set>

#include "cli_fixture.h"

namespace pravik {
namespace {

using namespace clitest;

const char* kRawSample = "/usr/share/doc/rawtran/IMG_5952.CR2";  // Debian's rawtran-doc
constexpr std::size_t kRawDataAt = 751441;  // where the sample's raw data starts

bool HaveTool(const std::string& name) { return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

// A picture with detail, so that every coder has data to damage.
void MakePicture(const fs::path& path) {
  TImageIO io;
  io.IEBitmap().Allocate(96, 64, ie24RGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x)
      io.IEBitmap().SetPixels_ie24RGB(
          x, y, CreateRGB(static_cast<std::uint8_t>(x * 5 ^ y * 3), static_cast<std::uint8_t>(y * 4),
                          static_cast<std::uint8_t>((x * y) & 255)));
  io.SaveToFile(path.string());
  ASSERT_FALSE(io.AbortFlag) << path << ": " << io.AbortReason;
}

enum class TDamage { Cut, Scramble, Payload };

// Cut to `keep` of the file; or every seventh byte flipped from `keep` on; or
// every fifth byte of an ISO media file's coded data replaced, so that the
// boxes stay readable and the decoder meets the damage.
void Damage(const fs::path& path, TDamage how, double keep) {
  std::string bytes = ReadAll(path);
  const std::size_t at = static_cast<std::size_t>(static_cast<double>(bytes.size()) * keep);
  switch (how) {
    case TDamage::Cut: bytes.resize(at); break;
    case TDamage::Scramble:
      for (std::size_t i = at; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
      break;
    case TDamage::Payload: {
      const std::size_t data = bytes.find("mdat");
      ASSERT_NE(data, std::string::npos) << path;
      for (std::size_t i = data + 6; i < bytes.size(); i += 5) bytes[i] = static_cast<char>(i * 37 + 11);
      break;
    }
  }
  WriteAll(path, bytes);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

class CliQuiet : public Cli {};

TEST_F(CliQuiet, DamagedFilesGiveOneLineEachAndNothingElse) {
  struct Case {
    const char* name;
    TDamage how;
    double keep;
    bool mustFail;  // the damage is certain to be found
  } cases[] = {
      {"scrambled-jxl.jxl", TDamage::Scramble, 0.3, true}, {"cut-jxl.jxl", TDamage::Cut, 0.5, true},
      {"cut-png.png", TDamage::Cut, 0.5, true},            {"cut-jpeg.jpg", TDamage::Cut, 0.5, true},
      {"cut-jp2.jp2", TDamage::Cut, 0.4, true},            {"cut-webp.webp", TDamage::Cut, 0.5, true},
      {"scrambled-avif.avif", TDamage::Scramble, 0.5, false}, {"cut-avif.avif", TDamage::Cut, 0.6, true},
      {"payload-avif.avif", TDamage::Payload, 0, true},
  };
  // Names of their own: every output is <stem>.bmp.
  std::vector<std::string> inputs;
  std::set<std::string> certain;
  const fs::path source = dir_ / "source.png";
  MakePicture(source);
  for (const Case& c : cases) {
    const fs::path file = dir_ / c.name;
    // The formats the front's own writers do not take are written by the program.
    const std::string format = file.extension() == ".jpg" ? "jpeg" : file.extension() == ".jp2" ? "jpeg2000"
                                                                                               : file.extension().string().substr(1);
    ASSERT_EQ(Run({"--quiet", "-y", "-f", format, "-n", file.stem().string(), "-o", (dir_ / "made").string(),
                   source.string()})
                  .Status,
              0)
        << c.name;
    fs::rename(dir_ / "made" / (file.stem().string() + file.extension().string()), file);
    Damage(file, c.how, c.keep);
    inputs.push_back(file.string());
    if (c.mustFail) certain.insert(file.string());
  }
  if (fs::exists(kRawSample)) {
    const fs::path raw = dir_ / "scrambled-cr2.cr2";
    std::string bytes = ReadAll(kRawSample);
    for (std::size_t i = kRawDataAt + 2000; i < bytes.size(); i += 7) bytes[i] = 0;
    WriteAll(raw, bytes);
    inputs.push_back(raw.string());
    certain.insert(raw.string());
  }
  if (HaveTool("ffmpeg")) {
    const fs::path avi = dir_ / "cut-avi.avi";
    ASSERT_EQ(std::system(("ffmpeg -loglevel quiet -f lavfi -i testsrc=size=64x48:rate=5 -t 1 -c:v mpeg4 -y " +
                           Quote(avi.string()))
                              .c_str()),
              0);
    Damage(avi, TDamage::Cut, 0.3);
    inputs.push_back(avi.string());
    certain.insert(avi.string());
  }

  if (HaveTool("img2dcm")) {
    // GDCM's own JPEG decoder meets the damage (it printed "Corrupt JPEG data").
    const fs::path dicom = dir_ / "scrambled-dicom.dcm";
    ASSERT_EQ(Run({"--quiet", "-y", "-f", "jpeg", "-n", "dicom-source", "-o", (dir_ / "made").string(), source.string()})
                  .Status,
              0);
    ASSERT_EQ(std::system(("img2dcm " + Quote((dir_ / "made" / "dicom-source.jpg").string()) + " " +
                           Quote(dicom.string()) + " >/dev/null 2>&1")
                              .c_str()),
              0);
    Damage(dicom, TDamage::Scramble, 0.5);
    inputs.push_back(dicom.string());
    certain.insert(dicom.string());
  }

  std::vector<std::string> args{"--quiet", "--fail", "-y", "-f", "bmp", "-o", (dir_ / "out").string()};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const RunResult r = Run(args);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  // Every line reports one input that was not converted, once.
  std::set<std::string> reported;
  for (const std::string& line : SplitLines(r.Err)) {
    std::string file;
    for (const std::string& in : inputs)
      if (line.rfind("pravik-convert: " + in + ": could not be read: ", 0) == 0) file = in;
    ASSERT_FALSE(file.empty()) << "not a report line: " << line << "\n" << r.Err;
    EXPECT_FALSE(line.ends_with("\\n")) << "a library's line end in the reason: " << line;
    EXPECT_TRUE(reported.insert(file).second) << "reported twice: " << file;
    EXPECT_FALSE(fs::exists(dir_ / "out" / (fs::path(file).stem().string() + ".bmp"))) << file;
  }
  for (const std::string& in : certain) EXPECT_TRUE(reported.count(in)) << in << "\n" << r.Err;

  // Describing them says nothing on standard error either, beyond the lines.
  std::vector<std::string> info{"--info"};
  info.insert(info.end(), inputs.begin(), inputs.end());
  const RunResult described = Run(info);
  EXPECT_EQ(Lines(described.Out), static_cast<int>(inputs.size())) << described.Out;
  for (const std::string& line : SplitLines(described.Err))
    EXPECT_EQ(line.rfind("pravik-convert: ", 0), 0u) << "not a report line: " << line;
}

// Raw data cut off: the camera's preview converts, with a warning that says
// so and names its size; with --fail the file fails and nothing is written.
TEST_F(CliQuiet, RawPreviewStandsInOnlyWithAWarning) {
  if (!fs::exists(kRawSample)) GTEST_SKIP() << "rawtran-doc is not installed";
  const fs::path raw = dir_ / "stripped.cr2";
  WriteAll(raw, ReadAll(kRawSample).substr(0, kRawDataAt + 1000));
  const std::string expected = "raw data unreadable; wrote the embedded 1728x1152 preview";

  RunResult r = Run({"--fail", "-f", "png", "-o", (dir_ / "strict").string(), raw.string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Err, "could not be read: " + expected)) << r.Err;
  EXPECT_FALSE(fs::exists(dir_ / "strict" / "stripped.png"));

  r = Run({"-f", "png", "-o", (dir_ / "lenient").string(), raw.string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Has(r.Err, "converted with a warning: " + expected)) << r.Err;
  TImageIO io;
  io.LoadFromFileAuto((dir_ / "lenient" / "stripped.png").string());
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(io.IEBitmap().GetWidth(), 1728);
  EXPECT_EQ(io.IEBitmap().GetHeight(), 1152);
}

}  // namespace
}  // namespace pravik
