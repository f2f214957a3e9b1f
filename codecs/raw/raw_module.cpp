/*
 * Defines the raw module for the TLibRaw table over the LibRaw functions the header lists.
 */
#include "codecs/raw/raw_module.h"

PRAVIK_MODULE_DEFINE(TLibRaw, raw, PRAVIK_RAW_FUNCTIONS)
