#include "codecs/jxl/jxl_module.h"

namespace {
const pravik::TLibJxl kTable = {PRAVIK_JXL_FUNCTIONS(PRAVIK_MODULE_ADDRESS)};
}

PRAVIK_MODULE_ENTRY(jxl, kTable)
