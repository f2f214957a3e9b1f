#include "codecs/jxl/jxl_module.h"

PRAVIK_MODULE_DEFINE(TLibJxl, jxl, PRAVIK_JXL_FUNCTIONS)
