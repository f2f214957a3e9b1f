// pravik-convert's run: the inputs (files, lists, walked folders), the jobs
// that convert them through the batch engine, and the exit status.
//
// Each job has its own TImageIO, and every file starts from a freshly
// defaulted parameter record: the window's carry-over of a reader's values
// into the next writer would make an output depend on which file its job
// converted before. Files that share a path (the same target, or one's target
// is another's source) run in command-line order in one job. So the output of
// -j N is the output of -j 1.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/picture.h"
#include "app/targets.h"

namespace pravik {

enum class TReplacePolicy { Ask, Yes, No };

struct TCliOptions {
  int FormatIndex = 0;         // r_Format index
  std::optional<int> Quality;  // 0..100 as the quality bar; none: the format's conventional default
  std::string Compression;     // --compress, or the format's default method; "" for a format without any
  std::array<bool, 3> IconSizes{true, true, true};
  std::string Pattern = "*";  // "*" the source's stem, "%e" its extension (no dot)
  std::string OutputDir;      // "" = each source's folder
  bool Recursive = false;     // folders among the files are walked, their tree mirrored under OutputDir
  TReplacePolicy Replace = TReplacePolicy::No;
  int Jobs = 1;
  bool Progress = false;      // draw the bar on stderr
  bool Summary = true;        // a last line with the counts
  bool WarningsFail = false;  // --fail: a damaged source is a failed file
  TPictureSettings Picture;   // orientation, background, dates, strip, resize
  TFrameChoice Frames = TFrameChoice::Auto;
  int FrameNumber = 1;
  std::string Combine;        // the one document every input goes into; "" for none
  bool KeepGoing = false;     // the document leaves out inputs that fail
  std::vector<std::string> Files;
};

// Exit statuses.
inline constexpr int kExitConverted = 0;   // no file failed (converted, warned or skipped)
inline constexpr int kExitSomeFailed = 1;  // a file failed (warnings are not failures)
inline constexpr int kExitUsage = 2;       // bad options, or a target this build cannot write
// Stopped by a signal: 128 + its number, as shells report it (130 for
// SIGINT, 143 for SIGTERM).
inline constexpr int kExitSignalBase = 128;

// The rename pattern for one source: "%e" replaced by its extension without
// the dot ("*" is left for the batch engine).
std::string SourcePattern(const std::string& pattern, const std::string& name);

// Converts the files; returns the exit status.
int RunConvert(const TCliOptions& options);

// Stops the running jobs at their next progress point, and a question at
// once (from a signal handler). The exit status becomes 128 + signal.
void RequestStop(int signal);
// The signal that stopped the run, 0 for none.
int StopSignal();

}  // namespace pravik
