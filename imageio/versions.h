// The versions of the codec libraries this build was compiled against, for
// the command line's --version and bug reports.
#pragma once

#include <string>
#include <vector>

namespace pravik {

struct TIELibraryVersion {
  std::string Name;     // "libpng"
  std::string Version;  // "1.6.39"
};

std::vector<TIELibraryVersion> IELibraryVersions();

}  // namespace pravik
