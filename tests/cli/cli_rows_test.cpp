// A big JPEG, TIFF, BMP, TGA or PCX converted to a target that takes rows is
// never held whole: the process's peak memory stays far below the decoded
// picture. (A behaviour check on memory, not a timing.)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "photo_like.h"

namespace pravik::clitest {
namespace {

// The address sanitizer's shadow memory and quarantine dwarf the pipeline's own
// few megabytes: there the run is checked for its output alone.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif


// Runs pravik-convert with args as a child; its peak resident size in bytes,
// or -1 when it did not end with status 0.
std::int64_t PeakOfRun(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = PRAVIK_CLI;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(PRAVIK_CLI, argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::int64_t{usage.ru_maxrss} * 1024;
}

TEST_F(Cli, BigJpegGoesRowByRowInLittleMemory) {
  constexpr int kWidth = 8000, kHeight = 6000;
  constexpr std::int64_t kDecoded = std::int64_t{kWidth} * kHeight * 3;  // 144 MB
  const fs::path source = dir_ / "big.jpg";
  {
    TImageIO io;
    ASSERT_TRUE(MakePhotoLike(io.IEBitmap(), kWidth, kHeight));
    io.SaveToFile(source.string());
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
  // A resize goes band by band too: by half through libjpeg's shrink alone,
  // by a third through the resampler's window of rows as well. A JPEG
  // target hands the source's coding on without holding its picture.
  const struct {
    const char* Format;
    const char* Jobs;
    const char* Output;
    const char* Resize;
    int Width, Height;
  } cases[] = {{"png", "1", "big.png", nullptr, kWidth, kHeight},
               {"png", "2", "big.png", nullptr, kWidth, kHeight},
               {"bmp", "1", "big.bmp", nullptr, kWidth, kHeight},
               {"ppm", "2", "big.ppm", nullptr, kWidth, kHeight},
               {"png", "2", "big.png", "50%", kWidth / 2, kHeight / 2},
               {"png", "1", "big.png", "3000x", 3000, 2250},
               {"jpg", "1", "big.jpg", nullptr, kWidth, kHeight}};  // its own coding handed on
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + " -j" + c.Jobs + (c.Resize ? std::string(" --resize ") + c.Resize : ""));
    const fs::path out = Make(std::string("out-") + c.Format + c.Jobs + (c.Resize ? "r" : "") + std::to_string(c.Width));
    std::vector<std::string> args = {"-f", c.Format, "-j", c.Jobs, "-o", out.string(), "--quiet"};
    if (c.Resize != nullptr) args.insert(args.end(), {"--resize", c.Resize});
    args.push_back(source.string());
    const std::int64_t peak = PeakOfRun(args);
    ASSERT_GT(peak, 0) << "the conversion failed";
    if (!kSanitized) {
      EXPECT_LT(peak, kDecoded / 3) << "peak " << peak / (1 << 20) << " MB";
    }
    // And the whole picture arrived.
    TImageIO back;
    back.LoadFromFile((out / c.Output).string());
    ASSERT_FALSE(back.AbortFlag) << back.AbortReason;
    EXPECT_EQ(back.IEBitmap().GetWidth(), c.Width);
    EXPECT_EQ(back.IEBitmap().GetHeight(), c.Height);
    EXPECT_TRUE(back.Warning.empty()) << back.Warning;
  }
}

// A big LZW TIFF in strips goes to PNG a strip at a time.
TEST_F(Cli, BigTiffStripsGoRowByRowInLittleMemory) {
  constexpr int kWidth = 8000, kHeight = 6000;
  constexpr std::int64_t kDecoded = std::int64_t{kWidth} * kHeight * 3;
  const fs::path source = dir_ / "big.tif";
  {
    TImageIO io;
    ASSERT_TRUE(MakePhotoLike(io.IEBitmap(), kWidth, kHeight));
    io.IOParams().TIFF_COMPRESSION = ioTIFF_LZW;
    io.SaveToFile(source.string());
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("-j") + jobs);
    const fs::path out = Make(std::string("tiff-out") + jobs);
    const std::int64_t peak = PeakOfRun({"-f", "png", "-j", jobs, "-o", out.string(), "--quiet", source.string()});
    ASSERT_GT(peak, 0) << "the conversion failed";
    if (!kSanitized) {
      EXPECT_LT(peak, kDecoded / 3) << "peak " << peak / (1 << 20) << " MB";
    }
    TImageIO back;
    back.LoadFromFile((out / "big.png").string());
    ASSERT_FALSE(back.AbortFlag) << back.AbortReason;
    EXPECT_EQ(back.IEBitmap().GetWidth(), kWidth);
    EXPECT_EQ(back.IEBitmap().GetHeight(), kHeight);
  }
}

// A big bottom-up BMP to TGA, that TGA to PCX, that PCX to PNG: each reader
// and writer a band of rows at a time, and the picture arrives whole.
TEST_F(Cli, BigBmpTgaPcxGoRowByRowInLittleMemory) {
  constexpr int kWidth = 8000, kHeight = 6000;
  constexpr std::int64_t kDecoded = std::int64_t{kWidth} * kHeight * 3;
  fs::path source = dir_ / "big.bmp";
  {
    TImageIO io;
    ASSERT_TRUE(MakePhotoLike(io.IEBitmap(), kWidth, kHeight));
    io.SaveToFile(source.string());
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
  for (const char* format : {"tga", "pcx", "png"}) {
    SCOPED_TRACE(source.filename().string() + " to " + format);
    const fs::path out = Make(std::string("chain-") + format);
    const std::int64_t peak = PeakOfRun({"-f", format, "-j", "1", "-o", out.string(), "--quiet", source.string()});
    ASSERT_GT(peak, 0) << "the conversion failed";
    if (!kSanitized) {
      EXPECT_LT(peak, kDecoded / 3) << "peak " << peak / (1 << 20) << " MB";
    }
    source = out / (std::string("big.") + format);
  }
  TImageIO back;
  back.LoadFromFile(source.string());
  ASSERT_FALSE(back.AbortFlag) << back.AbortReason;
  EXPECT_EQ(back.IEBitmap().GetWidth(), kWidth);
  EXPECT_EQ(back.IEBitmap().GetHeight(), kHeight);
  EXPECT_TRUE(back.Warning.empty()) << back.Warning;
}

}  // namespace
}  // namespace pravik::clitest
