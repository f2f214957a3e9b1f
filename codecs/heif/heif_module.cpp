#include "codecs/heif/heif_module.h"

PRAVIK_MODULE_DEFINE(THeifLib, heif, PRAVIK_HEIF_FUNCTIONS)
