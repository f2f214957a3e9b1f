// pravik-convert: converts image files to one format from the command line,
// through the same batch engine and parameter mapping as the window.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "app/names.h"
#include "app/plan.h"
#include "app/targets.h"
#include "cli/convert.h"
#include "cli/info.h"
#include "cli/options.h"
#include "cli/terminal.h"
#include "imageio/base/stream.h"
#include "imageio/codec_table.h"

#if PRAVIK_WINDOWS_READERS
#include "platform/win32/readers.h"
#endif
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#ifndef PRAVIK_VERSION
// --version prints this text unless the build defines PRAVIK_VERSION.
#define PRAVIK_VERSION "0.0.0"
#endif

namespace {

using namespace pravik;

// Has C linkage because std::signal and sigaction call it. It only hands the signal number to
// RequestStop. StopSignal reports that number later, and main then exits with kExitSignalBase plus
// it.
extern "C" void OnSignal(int signal) { RequestStop(signal); }

// SIGINT and SIGTERM stop the batch; a second one ends the program at once.
// Blocking reads (a question, a list on standard input) are not restarted, so
// the stop is seen there at once.
void InstallSignalHandlers() {
#ifdef _WIN32
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND puts back the default action after the first delivery, so a second SIGINT or
  // SIGTERM ends the process. SA_RESTART is left out, so a blocking read fails instead of
  // resuming.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

// Returns kExitUsage so each check in main can return this call directly. Printable is applied to
// the message before printing.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "pravik-convert: %s\n", Printable(message).c_str());
  return kExitUsage;
}

// "64,32,16" or a subset, in any order.
bool ParseIconSizes(const std::string& text, std::array<bool, 3>& boxes) {
  // Every size starts off and only the sizes named in text are set, so "16" alone writes one
  // image.
  boxes = {false, false, false};
  bool any = false;
  std::size_t start = 0;
  // The test is <= rather than < so the piece after the last comma, or the whole text when there
  // is none, is also read. For "64, 16", start ends at 7, one past the size, and the loop stops.
  // For "64," the final empty piece is refused.
  while (start <= text.size()) {
    // find returns npos when no comma is left; clamping it to the size makes the last piece run to
    // the end.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string piece = Trim(std::string_view(text).substr(start, comma - start));
    if (piece == "64") boxes[0] = true;
    else if (piece == "32") boxes[1] = true;
    else if (piece == "16") boxes[2] = true;
    else return false;
    any = true;
    start = comma + 1;
  }
  // A repeated size such as "64,64" is accepted. Only an empty result, which the loop above cannot
  // reach without refusing, would be false here.
  return any;
}

// The names of a list, each ended by separator (the last one perhaps not);
// empty names are skipped, and a line's "\r" from a Windows list is dropped.
// False when the list cannot be read or a signal stopped the reading.
bool ReadList(std::istream& in, char separator, std::vector<std::string>& names) {
  // name carries over between blocks, so a name split across two reads is joined.
  std::string name;
  auto finish = [&] {
    if (separator == '\n' && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(name);
    name.clear();
  };
  // The list is read in fixed blocks and split by hand, so NUL-separated and newline-separated
  // lists go through the same path.
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    // The last block is usually short; gcount gives its real length after read has set eof and
    // fail.
    const std::streamsize n = in.gcount();
    for (std::streamsize i = 0; i < n; ++i) {
      if (buffer[i] == separator) finish();
      else name += buffer[i];
    }
  }
  // Keeps the last name when the list does not end with a separator.
  finish();
  // Reaching the end of the stream is the only success. A read error leaves eof unset, and a
  // signal makes it false even when the end was reached.
  return in.eof() && StopSignal() == 0;
}

#ifdef _WIN32
// The arguments as UTF-8, whatever the console's code page.
std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; wide != nullptr && i < count; ++i) {
    // With length -1 the size includes the terminating NUL, so the string gets n - 1 characters. A
    // result of 0 (failure) gives an empty argument.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), n, nullptr, nullptr);
    args.push_back(std::move(s));
  }
  LocalFree(wide);
  return args;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
#ifdef _WIN32
  // On Windows argv is discarded and rebuilt from the wide command line.
  arguments = Utf8Arguments();
#endif
#if PRAVIK_WINDOWS_READERS
  pravik::win32::InstallWindowsReaders();
#endif
  // Both sources start with the program's own name, which is not an input.
  if (!arguments.empty()) arguments.erase(arguments.begin());

  TCliArguments a;
  if (const std::string why = ParseArguments(arguments, a); !why.empty()) return UsageError(why);
  // Help, version and list-formats are answered before any combination check, so they work next to
  // options that would otherwise be refused. Help wins over the other two.
  if (a.Help) {
    std::fputs(HelpText(IsTerminal(stdout) ? TerminalWidth(stdout) : 80).c_str(), stdout);
    return kExitConverted;
  }
  if (a.Version) return RunVersion(PRAVIK_VERSION);
  if (a.ListFormats) return RunListFormats();
  if (a.Json && !a.Info) return UsageError("--json goes with --info");
  if (a.NullSeparated && !a.FilesFrom) return UsageError("-0 goes with --files-from");
  if (a.Yes && a.NoClobber) return UsageError("-y and --no-clobber exclude each other");
  // --info needs no target format; every conversion does.
  if (!a.Info && !a.FormatIndex)
    return UsageError("no target format: give one with -f FORMAT (see --list-formats)");

  if (a.KeepGoing && !a.Combine) return UsageError("--keep-going goes with --combine");
  // --combine is checked before any list is read, so a bad combination fails without touching the
  // inputs.
  if (a.Combine) {
    if (!TargetHoldsSeveral(*a.FormatIndex))
      return UsageError(std::string("--combine writes GIF, TIFF, PDF or PS, not ") + TargetFormat(*a.FormatIndex)->Name);
    if (!a.OutputDir.empty()) return UsageError("--combine names its file itself; -o is not used with it");
    if (a.Frames != TFrameChoice::Auto) return UsageError("--combine takes every frame of each input");
  }

  // Handlers go in only after the arguments are accepted. From here on the list reading and the
  // batch see a stop request instead of being killed by the first signal.
  InstallSignalHandlers();
  if (a.FilesFrom) {
    std::ifstream file;
    if (*a.FilesFrom != "-") {
      // Binary mode leaves any "\r" in place; ReadList removes it itself for newline lists.
      file.open(IEPathFromUTF8(*a.FilesFrom), std::ios::binary);
      if (!file) return UsageError("cannot open the list " + *a.FilesFrom);
    }
    // Names from the list are appended after those given on the command line.
    const bool read = ReadList(*a.FilesFrom == "-" ? std::cin : file, a.NullSeparated ? '\0' : '\n', a.Files);
    // This is checked before the read result, so an interrupted list exits with the signal status
    // (130 for Ctrl+C, per the help) rather than a usage error.
    if (StopSignal() != 0) return kExitSignalBase + StopSignal();
    if (!read) return UsageError("cannot read the list " + *a.FilesFrom);
  }
  if (a.Files.empty()) return UsageError(a.FilesFrom ? "the list names no files" : "no input files");
  if (a.Info) return RunInfo(a.Files, a.Json);

  TCliOptions options;
  options.FormatIndex = *a.FormatIndex;
  const TTargetFormat* format = TargetFormat(options.FormatIndex);
  // A format in the table whose codec is not built cannot be written; this is a usage error, exit
  // 2 in the help.
  if (IECodecFor(format->FileType).Write == nullptr)
    return UsageError(std::string("cannot write ") + format->Name + ": " + IECodecFor(format->FileType).Name +
                      " support is not built");
  options.Quality = a.Quality;
  const std::vector<std::string> methods = TargetCompressions(options.FormatIndex);
  if (a.Compression) {
    if (std::find(methods.begin(), methods.end(), *a.Compression) == methods.end()) {
      std::string known;
      for (const std::string& m : methods) known += (known.empty() ? "" : ", ") + m;
      return UsageError("--compress: " + std::string(format->Name) + " does not know \"" + *a.Compression + "\"" +
                        (methods.empty() ? "; it has no compression choice" : "; use one of " + known));
    }
    options.Compression = *a.Compression;
  } else if (!methods.empty()) {
    // Without --compress the first method is used, the one HelpText marks as the default.
    options.Compression = methods.front();
  }
  if (!ParseIconSizes(a.IconSizes, options.IconSizes))
    return UsageError("--icon-sizes takes a subset of 64,32,16, not \"" + a.IconSizes + "\"");
  // A blank or all-space pattern falls back to "*", which is the source's own name.
  options.Pattern = Trim(a.Pattern).empty() ? "*" : a.Pattern;
  if (const std::string why = CheckRenamePattern(options.Pattern); !why.empty()) return UsageError(why);
  options.WarningsFail = a.Fail;
  options.Picture = a.Picture;
  options.OutputDir = Trim(a.OutputDir);
  // The folder and its missing parents are created before any conversion starts. If that fails the
  // run stops with kExitSomeFailed, not a usage status.
  if (!options.OutputDir.empty() && !IEDirectoryExists(options.OutputDir)) {
    std::error_code ec;
    std::filesystem::create_directories(IEPathFromUTF8(options.OutputDir), ec);
    if (ec) {
      std::fprintf(stderr, "pravik-convert: cannot create the output folder %s: %s\n",
                   Printable(options.OutputDir).c_str(), ec.message().c_str());
      return kExitSomeFailed;
    }
  }
  options.Recursive = a.Recursive;
  options.Frames = a.Frames;
  options.FrameNumber = a.FrameNumber;
  options.KeepGoing = a.KeepGoing;
  if (a.Combine) options.Combine = *a.Combine;
  // A list read from standard input leaves nobody there to answer.
  const bool interactive = IsTerminal(stdin) && IsTerminal(stderr) && a.FilesFrom != "-";
  // -y comes first. Then --no-clobber, or having no terminal to ask on, gives No. Only an
  // interactive run asks. Output piped to a file therefore never replaces existing outputs.
  options.Replace = a.Yes ? TReplacePolicy::Yes
                    : (a.NoClobber || !interactive) ? TReplacePolicy::No
                                                    : TReplacePolicy::Ask;
  // hardware_concurrency may report 0; the max keeps at least one job.
  options.Jobs = a.Jobs > 0 ? a.Jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  options.Files = std::move(a.Files);
  options.Progress = !a.Quiet && IsTerminal(stderr);
  options.Summary = !a.Quiet;
  return RunConvert(options);
}
