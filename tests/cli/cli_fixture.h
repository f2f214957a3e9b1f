// The command-line suite's fixture: runs the real pravik-convert in a scratch
// folder of its own and captures its exit status and output.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "imageio/imageio.h"

namespace pravik::clitest {

namespace fs = std::filesystem;

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

// A small picture of one colour, written by our own writer for its extension.
inline void MakeImage(const fs::path& path, std::uint8_t value, int width = 4, int height = 3) {
  TImageIO io;
  io.IEBitmap().Allocate(width, height, ie24RGB);
  for (int y = 0; y < height; ++y) std::fill_n(io.IEBitmap().GetScanLine(y), width * 3, value);
  io.SaveToFile(path.string());
  ASSERT_FALSE(io.AbortFlag) << path << ": " << io.AbortReason;
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct RunResult {
  int Status;
  std::string Out, Err;
};

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("pravik-cli-") + info->test_suite_name() + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs pravik-convert with stdin from /dev/null (never a terminal) or the
  // file input; prefix, when given, is a command that runs it (another user ...).
  RunResult Run(const std::vector<std::string>& args, const std::string& prefix = "",
                const std::string& input = "/dev/null") {
    std::string cmd = prefix + Quote(PRAVIK_CLI);
    for (const std::string& a : args) cmd.append(" ").append(Quote(a));
    const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    cmd += " <" + Quote(input) + " >";
    cmd += Quote(out.string());
    cmd += " 2>";
    cmd += Quote(err.string());
    const int raw = std::system(cmd.c_str());
    RunResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(out), ReadAll(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  fs::path Make(const std::string& sub) {
    fs::create_directories(dir_ / sub);
    return dir_ / sub;
  }
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

  fs::path dir_;
};

}  // namespace pravik::clitest
