// pravik-convert's arguments, parsed the GNU way: short options bundle (-yr)
// and take their value attached or next (-q85, -q 85), long ones after "="
// or next (--quality=85), options and files mix, "--" ends the options, and
// an option given twice keeps its last value. The help text is made here too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/picture.h"
#include "app/targets.h"

namespace pravik {

struct TCliArguments {
  bool Help = false, Version = false, ListFormats = false, Info = false, Json = false;
  std::optional<int> FormatIndex;  // -f, checked against the target table
  std::optional<int> Quality;      // -q, 0..100
  std::optional<std::string> Compression;  // --compress, checked against the format's methods
  std::string IconSizes = "64,32,16";
  std::string Pattern = "*";
  std::string OutputDir;
  bool Yes = false, NoClobber = false, Recursive = false, Quiet = false, Fail = false, NullSeparated = false;
  std::optional<std::string> FilesFrom;  // "-": standard input
  int Jobs = 0;                          // 0: one per processor
  // --background, --no-auto-orient, -p, --strip, --resize. Dates are the
  // conversion's unless -p, as cp and make-style scripts expect.
  TPictureSettings Picture = [] {
    TPictureSettings p;
    p.PreserveDates = false;
    return p;
  }();
  // --frames, --frame: which frames of a source with several go out.
  TFrameChoice Frames = TFrameChoice::Auto;
  int FrameNumber = 1;
  std::optional<std::string> Combine;  // --combine FILE
  bool KeepGoing = false;              // --keep-going
  std::vector<std::string> Files;
};

// Reads args (without the program's name) into out; "" or the message of the
// first error ("unknown option -V", "-q: \"abc\" is not a number").
std::string ParseArguments(const std::vector<std::string>& args, TCliArguments& out);

// The help, wrapped to width columns.
std::string HelpText(int width);

}  // namespace pravik
