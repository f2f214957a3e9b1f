// The LibRaw functions the codec calls, as a module table (see
// imageio/base/codec_module.h).
#pragma once

#include <cstddef>

#include <libraw/libraw.h>

#include "imageio/base/codec_module.h"

#define PRAVIK_RAW_FUNCTIONS(X) \
  X(libraw_close) X(libraw_dcraw_clear_mem) X(libraw_dcraw_make_mem_image) X(libraw_dcraw_make_mem_thumb) \
  X(libraw_dcraw_process) X(libraw_init) X(libraw_open_buffer) X(libraw_recycle) X(libraw_recycle_datastream) \
  X(libraw_set_dataerror_handler) X(libraw_set_memerror_handler) X(libraw_strerror) X(libraw_unpack) \
  X(libraw_unpack_thumb)

PRAVIK_MODULE_TABLE(TLibRaw, raw, PRAVIK_RAW_FUNCTIONS)
