// The libavif functions the sequence reader calls, as a module table (see
// imageio/base/codec_module.h).
#pragma once

#include <cstddef>

#include <avif/avif.h>

#include "imageio/base/codec_module.h"

#define PRAVIK_AVIF_FUNCTIONS(X)                                                                         \
  X(avifCodecName) X(avifDecoderCreate) X(avifDecoderDestroy) X(avifDecoderNextImage) X(avifDecoderNthImage)               \
  X(avifDecoderNthImageMaxExtent) X(avifDecoderParse) X(avifDecoderSetIOMemory) X(avifDecoderSetSource)   \
  X(avifImageYUVToRGB) X(avifRGBImagePixelSize) X(avifRGBImageSetDefaults) X(avifResultToString)

PRAVIK_MODULE_TABLE(TAvifLib, avifs, PRAVIK_AVIF_FUNCTIONS)
