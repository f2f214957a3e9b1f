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

  // Runs pravik-convert with stdin from /dev/null (never a terminal);
  // prefix, when given, is a command that runs it (another user ...).
  RunResult Run(const std::vector<std::string>& args, const std::string& prefix = "") {
    std::string cmd = prefix + Quote(PRAVIK_CLI);
    for (const std::string& a : args) cmd.append(" ").append(Quote(a));
    const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    cmd += " </dev/null >";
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
