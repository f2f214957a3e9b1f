#include "codecs/heif/heif_module.h"

namespace {
const pravik::THeifLib kTable = {PRAVIK_HEIF_FUNCTIONS(PRAVIK_MODULE_ADDRESS)};
}

PRAVIK_MODULE_ENTRY(heif, kTable)
