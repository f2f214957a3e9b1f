#include "codecs/avifs/avifs_module.h"

PRAVIK_MODULE_DEFINE(TAvifLib, avifs, PRAVIK_AVIF_FUNCTIONS)
