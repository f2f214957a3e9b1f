#include "codecs/avifs/avifs_module.h"

#include "imageio/base/quiet_library.h"

namespace {
const pravik::TAvifLib kTable = {PRAVIK_AVIF_FUNCTIONS(PRAVIK_MODULE_ADDRESS)};
}  // namespace

// libavif decodes with dav1d, which reports damaged data on standard error:
// silenced, the failure reaches the user as the file's reason.
PRAVIK_QUIET_MODULE_ENTRY(avifs, kTable, "libavif.so", "libdav1d.so", "libaom.so")
