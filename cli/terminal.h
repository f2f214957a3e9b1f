// The command line's terminal: whether a stream is a terminal and how wide,
// names made safe to print, a line read from the keyboard that Ctrl+C
// interrupts, and the batch's progress line on stderr that failure lines and
// questions print above. Safe to use from every job.
#pragma once

#include <atomic>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pravik {

bool IsTerminal(std::FILE* stream);
// Columns of the terminal behind stream; fallback when unknown (not a
// terminal, or the system does not say).
int TerminalWidth(std::FILE* stream, int fallback = 80);

// text with every control character (C0, DEL, C1) and every byte that is not
// UTF-8 written as an escape (\n, \t, \r, \xHH), so that a file name can
// neither break a line nor reach the terminal as a control sequence.
std::string Printable(std::string_view text);

// text as a JSON string: quotes, backslashes and controls escaped, bytes that
// are not UTF-8 replaced by U+FFFD.
std::string JsonString(std::string_view text);

// One line from standard input without its line end; none at end of input,
// or once stop is set (a signal handler sets it: the wait looks at it
// several times a second, so a signal that comes just before the read, or
// on another thread, still ends the wait).
std::optional<std::string> ReadAnswerLine(const std::atomic<bool>& stop);

// The batch's bar: files done of the total, and the names of the files in
// flight, redrawn in place on one line that never wraps.
class TTerminalProgress {
 public:
  // Draws nothing unless enabled; lines are printed either way.
  TTerminalProgress(bool enabled, int total) : enabled_(enabled), total_(total) {}

  void Start(const std::string& name);  // a job begins a file
  // A job's file is this far (0..1, never going back).
  void Fraction(const std::string& name, double fraction);
  void Done(const std::string& name);  // a file ended, whatever its outcome
  void Skip();                         // a file that never started ended
  void Print(const std::string& line);  // one line on stderr, above the bar
  // Runs f with the bar cleared and no other output in between (for questions).
  template <class F>
  auto Exclusive(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    struct Redraw {
      TTerminalProgress* self;
      ~Redraw() { self->DrawLocked(true); }
    } redraw{this};
    return f();
  }
  void Finish();  // removes the bar

 private:
  void DrawLocked(bool force);
  void ClearLocked();

  std::mutex mutex_;
  bool enabled_;
  bool finished_ = false;
  int total_;
  int done_ = 0;
  std::multimap<std::string, double> inFlight_;  // name -> fraction done
  std::size_t shown_ = 0;  // columns of the bar on screen
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace pravik
