#include "codecs/heif/heif_module.h"

#include "imageio/base/quiet_library.h"

namespace {
const pravik::THeifLib kTable = {PRAVIK_HEIF_FUNCTIONS(PRAVIK_MODULE_ADDRESS)};
}  // namespace

// libheif's decoders log what they cannot parse to standard error (dav1d's
// "Error parsing OBU data"): silenced before the table is handed over, the
// failure reaches the user as the file's reason.
PRAVIK_QUIET_MODULE_ENTRY(heif, kTable, "libheif.so", "libdav1d.so", "libde265.so", "libaom.so", "libx265.so")
