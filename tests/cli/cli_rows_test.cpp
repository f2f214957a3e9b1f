// A big JPEG converted to a target that takes rows is never held whole: the
// process's peak memory stays far below the decoded picture. (A behaviour
// check on memory, not a timing.)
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
  const struct {
    const char* Format;
    const char* Jobs;
    const char* Output;
  } cases[] = {{"png", "1", "big.png"}, {"png", "2", "big.png"}, {"bmp", "1", "big.bmp"}, {"ppm", "2", "big.ppm"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + " -j" + c.Jobs);
    const fs::path out = Make(std::string("out-") + c.Format + c.Jobs);
    const std::int64_t peak = PeakOfRun({"-f", c.Format, "-j", c.Jobs, "-o", out.string(), "--quiet", source.string()});
    ASSERT_GT(peak, 0) << "the conversion failed";
    EXPECT_LT(peak, kDecoded / 3) << "peak " << peak / (1 << 20) << " MB";
    // And the whole picture arrived.
    TImageIO back;
    back.LoadFromFile((out / c.Output).string());
    ASSERT_FALSE(back.AbortFlag) << back.AbortReason;
    EXPECT_EQ(back.IEBitmap().GetWidth(), kWidth);
    EXPECT_EQ(back.IEBitmap().GetHeight(), kHeight);
    EXPECT_TRUE(back.Warning.empty()) << back.Warning;
  }
}

}  // namespace
}  // namespace pravik::clitest
