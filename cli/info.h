// What pravik-convert says about files (--info) and about itself
// (--list-formats, --version), on stdout.
#pragma once

#include <string>
#include <vector>

namespace pravik {

// One line per file, or with json one JSON object per line; files that are
// no image also get a line on stderr. Returns the exit status.
int RunInfo(const std::vector<std::string>& files, bool json);
// Each format: its name, whether it is read and written, its extensions.
int RunListFormats();
// The program's version and the codec libraries it was built with.
int RunVersion(const char* version);

}  // namespace pravik
