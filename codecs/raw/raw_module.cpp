#include "codecs/raw/raw_module.h"

namespace {
const pravik::TLibRaw kTable = {PRAVIK_RAW_FUNCTIONS(PRAVIK_MODULE_ADDRESS)};
}

PRAVIK_MODULE_ENTRY(raw, kTable)
