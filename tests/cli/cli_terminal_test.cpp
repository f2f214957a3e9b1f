// pravik-convert on a terminal: the replace question and its answers, a
// signal at the question, and the progress bar within the terminal's width.
// The program runs on a pseudo-terminal; the test waits for what it prints
// (the question) before it answers or signals.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include "cli_fixture.h"

namespace pravik {
namespace {

using namespace clitest;

class TPtyRun {
 public:
  TPtyRun(const std::vector<std::string>& args, unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      std::vector<char*> argv{const_cast<char*>(PRAVIK_CLI)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(PRAVIK_CLI, argv.data());
      _exit(127);
    }
  }
  ~TPtyRun() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Reads until text has appeared (true) or the program closed the terminal.
  bool WaitFor(const std::string& text) {
    while (Seen.find(text, from_) == std::string::npos) {
      if (!ReadSome()) return false;
    }
    from_ = Seen.find(text, from_) + text.size();
    return true;
  }
  void Send(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  void Signal(int signal) { kill(pid_, signal); }
  // Reads to the end and returns the exit status (128 + signal when killed).
  int Finish() {
    while (ReadSome()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Seen;

 private:
  bool ReadSome() {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;  // a bound against a hung program, not a wait for it
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    Seen.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  std::size_t from_ = 0;
};

// y and n for one file, a and q for it and every later one; the question
// names the folder.
TEST_F(Cli, ReplaceQuestionAnswers) {
  const fs::path out = Make("out");
  for (const char* name : {"a", "b", "c"}) MakeImage(dir_ / (std::string(name) + ".pcx"), 60);
  struct Case {
    std::vector<std::string> Answers;  // to the questions for a, b, c in turn
    std::vector<bool> Replaced;
  };
  const Case cases[] = {
      {{"y", "n", "yes"}, {true, false, true}},
      {{"n", "a"}, {false, true, true}},
      {{"Y", "q"}, {true, false, false}},
      {{"what", "", "all"}, {false, true, true}},  // asked again after "what"; an empty answer keeps
  };
  for (const Case& c : cases) {
    for (const char* name : {"a", "b", "c"}) WriteAll(out / (std::string(name) + ".bmp"), "old");
    TPtyRun run({"-j", "1", "-f", "bmp", "-o", out.string(), (dir_ / "a.pcx").string(), (dir_ / "b.pcx").string(),
                 (dir_ / "c.pcx").string()},
                200);
    for (const std::string& answer : c.Answers) {
      ASSERT_TRUE(run.WaitFor("? [y/n/a/q] ")) << run.Seen;
      run.Send(answer + "\n");
    }
    EXPECT_EQ(run.Finish(), 0) << run.Seen;
    EXPECT_TRUE(Has(run.Seen, "replace a.bmp in " + out.string() + "/? [y/n/a/q]")) << run.Seen;
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(ReadAll(out / (std::string(names[i]) + ".bmp")) != "old", c.Replaced[i]) << names[i] << run.Seen;
  }
}

// A signal at the question stops the batch there: nothing more is converted,
// the summary is printed, and the status says which signal.
TEST_F(Cli, SignalAtTheQuestionStopsAtOnce) {
  for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    const fs::path out = dir_ / ("out" + std::to_string(signal));
    fs::create_directories(out);
    MakeImage(dir_ / "a.pcx", 1);
    MakeImage(dir_ / "b.pcx", 2);
    WriteAll(out / "a.bmp", "old");
    TPtyRun run({"-j", "1", "-f", "bmp", "-o", out.string(), (dir_ / "a.pcx").string(), (dir_ / "b.pcx").string()},
                120);
    ASSERT_TRUE(run.WaitFor("? [y/n/a/q] ")) << run.Seen;
    run.Signal(signal);
    EXPECT_EQ(run.Finish(), status) << run.Seen;
    EXPECT_TRUE(Has(run.Seen, "0 of 2 file(s) converted, stopped")) << run.Seen;
    EXPECT_EQ(Names(out), (std::vector<std::string>{"a.bmp"}));
    EXPECT_EQ(ReadAll(out / "a.bmp"), "old");
  }
}

// One bar for the batch, redrawn in place: no drawing is wider than the
// terminal's last column, whatever the width, and it ends at the count.
TEST_F(Cli, ProgressBarFitsTheTerminal) {
  const std::string longName(120, 'n');
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) {
    const fs::path p = dir_ / (longName + std::to_string(i) + ".pcx");
    MakeImage(p, static_cast<std::uint8_t>(i), 300, 200);
    files.push_back(p.string());
  }
  for (unsigned short columns : {20, 45, 80, 200}) {
    const fs::path out = dir_ / ("out" + std::to_string(columns));
    std::vector<std::string> args{"-j", "2", "-f", "png", "-o", out.string()};
    args.insert(args.end(), files.begin(), files.end());
    TPtyRun run(args, columns);
    EXPECT_EQ(run.Finish(), 0) << run.Seen;
    std::size_t longest = 0, segments = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= run.Seen.size(); ++i) {
      if (i == run.Seen.size() || run.Seen[i] == '\r' || run.Seen[i] == '\n') {
        // The summary is an ordinary line, which a narrow terminal may wrap.
        if (run.Seen.compare(start, 15, "pravik-convert:") != 0) longest = std::max(longest, i - start);
        segments += i > start;
        start = i + 1;
      }
    }
    EXPECT_LT(longest, columns) << columns << run.Seen;
    EXPECT_GT(segments, 1u);
    EXPECT_TRUE(Has(run.Seen, "6 of 6 file(s) converted")) << run.Seen;
    if (columns >= 45) {
      EXPECT_TRUE(Has(run.Seen, "/6")) << run.Seen;
    }
  }
}

}  // namespace
}  // namespace pravik
