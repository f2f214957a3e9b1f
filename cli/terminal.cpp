/*
 * Answers whether a stream is a terminal and how many columns it has, turns arbitrary bytes into
 * text fit for a terminal or a JSON string by strict UTF-8 decoding, reads an answer line from
 * standard input while watching a stop flag, and keeps one progress line on stderr. Each public
 * progress method takes the mutex, updates the counts, then calls DrawLocked or ClearLocked. Print
 * and Exclusive clear the bar before their own output and redraw it after. Finish clears it and
 * sets finished_, after which no draw happens. shown_ remembers the columns on screen, so a
 * shorter redraw can blank what the longer one left.
 */
#include "cli/terminal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace pravik {

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

// Tried in order: the console or ioctl size, then COLUMNS, then fallback. A COLUMNS of "0" or
// "abc" parses to 0 and falls through.
int TerminalWidth(std::FILE* stream, int fallback) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (GetConsoleScreenBufferInfo(h, &info)) return info.srWindow.Right - info.srWindow.Left + 1;
#else
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  if (const char* columns = std::getenv("COLUMNS")) {
    const int n = std::atoi(columns);
    if (n > 0) return n;
  }
  return fallback;
}

namespace {

// Length of the UTF-8 sequence at text[i] (0: not UTF-8) and its code point.
std::size_t Utf8At(std::string_view text, std::size_t i, char32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A
  // continuation byte or 0xF8 and above gives 0. For example 0xC3 >> 5 is 6, so 2.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  // Keeps the payload bits of the lead byte: 0x7F >> 2 is 0x1F for two bytes, 0x0F for three, 0x07
  // for four.
  code = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 a two-byte form needs), values past
  // U+10FFFF and surrogates.
  if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

// Columns a printable text takes: wide scripts count two, to stay on the safe side.
std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    // A byte that is not UTF-8 counts one column and advances one byte, since code stays 0.
    const std::size_t n = std::max<std::size_t>(Utf8At(text, i, code), 1);
    // Every code point from U+1100 on counts two, so a measured line is never narrower on screen
    // than computed.
    columns += code >= 0x1100 ? 2 : 1;
    i += n;
  }
  return columns;
}

// The longest end of text that fits in columns, after "...".
std::string TailThatFits(const std::string& text, std::size_t columns) {
  if (Columns(text) <= columns) return text;
  // With three columns or fewer only dots fit, e.g. two columns give "..".
  if (columns <= 3) return std::string(columns, '.');
  std::size_t start = 0;
  // Drops whole characters from the front until the rest fits beside the dots. For example
  // "abcdef" in 5 columns keeps 2, giving "...ef".
  while (start < text.size() && Columns(std::string_view(text).substr(start)) > columns - 3) {
    char32_t code = 0;
    start += std::max<std::size_t>(Utf8At(text, start, code), 1);
  }
  return "..." + text.substr(start);
}

}  // namespace

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t n = Utf8At(text, i, code);
    // Bytes that are not UTF-8 count as controls; C1 is U+0080..U+009F.
    const bool control = n == 0 || code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0);
    if (!control) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    // C1 controls are escaped byte by byte, like bytes that are not UTF-8.
    const std::size_t bytes = n == 0 ? 1 : n;
    for (std::size_t k = 0; k < bytes; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      switch (b) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 15];
      }
    }
    i += bytes;
  }
  return out;
}

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t n = Utf8At(text, i, code);
    if (n == 0) {
      // U+FFFD in UTF-8, once per bad byte.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
      // Two hex digits suffice because every escaped code is below 0xA0.
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 15];
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out + "\"";
}

std::optional<std::string> ReadAnswerLine(const std::atomic<bool>& stop) {
#ifdef _WIN32
  // The stop flag is seen only before the blocking read starts.
  if (stop) return std::nullopt;
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
#else
  // Byte by byte from the descriptor, so that nothing meant for a later
  // question is buffered away; waiting in short polls, so that a stop is
  // seen however the signal arrived.
  std::string line;
  for (char c;;) {
    if (stop) return std::nullopt;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // A 100 ms timeout, so stop is checked about ten times a second.
    const int ready = poll(&p, 1, 100);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) return std::nullopt;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;  // broken: no answer
    // At end of input a line without its newline is still returned; an empty one is not.
    if (n == 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    line += c;
  }
#endif
}

// ---- the batch's bar ----------------------------------------------------------------------

void TTerminalProgress::Start(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  inFlight_.emplace(name, 0.0);
  DrawLocked(false);
}

void TTerminalProgress::Fraction(const std::string& name, double fraction) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = inFlight_.find(name);
  if (it == inFlight_.end()) return;
  // Unknown names (e.g. after Done) are ignored; max keeps the fraction from going back.
  it->second = std::max(it->second, std::clamp(fraction, 0.0, 1.0));
  DrawLocked(false);
}

void TTerminalProgress::Done(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With the same name in flight twice, only one entry goes.
  if (const auto it = inFlight_.find(name); it != inFlight_.end()) inFlight_.erase(it);
  // Counted even when the name was never started.
  ++done_;
  DrawLocked(true);
}

void TTerminalProgress::Skip() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  DrawLocked(false);
}

void TTerminalProgress::Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
  std::fprintf(stderr, "%s\n", line.c_str());
  DrawLocked(true);
}

void TTerminalProgress::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
  finished_ = true;
}

void TTerminalProgress::ClearLocked() {
  if (!enabled_ || shown_ == 0) return;
  // A terminal made narrower since the last draw: blanking past its edge would wrap.
  const std::size_t width = static_cast<std::size_t>(std::max(TerminalWidth(stderr), 2) - 1);
  // Spaces over the old bar, then back to the line start for the next output.
  std::fprintf(stderr, "\r%s\r", std::string(std::min(shown_, width), ' ').c_str());
  std::fflush(stderr);
  shown_ = 0;
}

// "[#######-------------]  12/40  a.jpg, b.png": the bar grows with the files
// done plus the parts of those in flight; the last column stays free, so that
// a terminal that wraps at its edge never starts a new line.
void TTerminalProgress::DrawLocked(bool force) {
  if (!enabled_ || finished_) return;
  const auto now = std::chrono::steady_clock::now();
  // Unforced redraws come at most every 100 ms, but the first one (nothing shown) always draws.
  if (!force && shown_ != 0 && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  const std::size_t width = static_cast<std::size_t>(std::max(TerminalWidth(stderr), 2) - 1);
  double progress = done_;
  std::string names;
  for (const auto& [name, fraction] : inFlight_) {
    progress += fraction;
    names += (names.empty() ? "" : ", ") + Printable(name);
  }
  // With no total the bar shows full.
  const double share = total_ > 0 ? std::clamp(progress / total_, 0.0, 1.0) : 1.0;
  const std::string count = "  " + std::to_string(done_) + "/" + std::to_string(total_);
  // The bar takes a third of the line, between 10 and 40 columns.
  const std::size_t barWidth = std::clamp<std::size_t>(width / 3, 10, 40);
  std::string line;
  if (width >= barWidth + 2 + count.size()) {
    // Truncates: a share of 0.3 of 26 fills 7.
    const auto filled = static_cast<std::size_t>(share * static_cast<double>(barWidth));
    line.assign(1, '[').append(filled, '#').append(barWidth - filled, '-').append(1, ']').append(count);
    if (!names.empty() && width > line.size() + 2) line += "  " + TailThatFits(names, width - line.size() - 2);
  } else {
    // Too narrow for bar and count: only "12/40", cut to fit.
    line = TailThatFits(count.substr(2), width);
  }
  const std::size_t columns = Columns(line);
  const std::size_t old = std::min(shown_, width);
  // Blanks what a longer previous line left beyond the new one.
  const std::size_t padding = old > columns ? old - columns : 0;
  std::fprintf(stderr, "\r%s%s", line.c_str(), std::string(padding, ' ').c_str());
  std::fflush(stderr);
  shown_ = columns + padding;
}

}  // namespace pravik
