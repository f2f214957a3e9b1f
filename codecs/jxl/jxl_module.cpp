#include "codecs/jxl/jxl_module.h"

#include "imageio/base/quiet_library.h"

namespace {
const pravik::TLibJxl kTable = {PRAVIK_JXL_FUNCTIONS(PRAVIK_MODULE_ADDRESS)};
}  // namespace

// Debian's libjxl traces every failed check to standard error: it is silenced
// before the table is handed over (the failure reaches the user as the
// file's reason).
PRAVIK_QUIET_MODULE_ENTRY(jxl, kTable, "libjxl.so")
