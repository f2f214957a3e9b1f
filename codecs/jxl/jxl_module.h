// The libjxl functions the codec calls, as a module table (see
// imageio/base/codec_module.h).
#pragma once

#include <cstddef>

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include "imageio/base/codec_module.h"

// Every libjxl function the codec calls, as an X-macro list. PRAVIK_MODULE_TABLE expands it below
// into the table's members, and jxl_module.cpp expands the same list with PRAVIK_MODULE_ADDRESS to
// fill them, so a function newly called in jxl_lib.cpp has to be added here, in any order.
#define PRAVIK_JXL_FUNCTIONS(X) \
  X(JxlColorEncodingSetToSRGB) X(JxlDecoderCloseInput) X(JxlDecoderCreate) X(JxlDecoderDestroy) \
  X(JxlDecoderFlushImage) X(JxlDecoderGetBasicInfo) X(JxlDecoderGetBoxType) X(JxlDecoderGetColorAsICCProfile) \
  X(JxlDecoderGetICCProfileSize) X(JxlDecoderImageOutBufferSize) X(JxlDecoderProcessInput) \
  X(JxlDecoderReleaseBoxBuffer) X(JxlDecoderReleaseJPEGBuffer) X(JxlDecoderSetBoxBuffer) X(JxlDecoderSetDecompressBoxes) \
  X(JxlDecoderSetImageOutBuffer) X(JxlDecoderSetInput) X(JxlDecoderSetJPEGBuffer) X(JxlDecoderSetKeepOrientation) X(JxlDecoderSetParallelRunner) \
  X(JxlDecoderSubscribeEvents) X(JxlEncoderAddBox) X(JxlEncoderAddImageFrame) X(JxlEncoderAddJPEGFrame) X(JxlEncoderCloseBoxes) \
  X(JxlEncoderCloseInput) X(JxlEncoderCreate) X(JxlEncoderDestroy) X(JxlEncoderFrameSettingsCreate) \
  X(JxlEncoderInitBasicInfo) X(JxlEncoderInitExtraChannelInfo) X(JxlEncoderProcessOutput) \
  X(JxlEncoderSetBasicInfo) X(JxlEncoderSetColorEncoding) X(JxlEncoderSetExtraChannelInfo) \
  X(JxlEncoderSetFrameDistance) X(JxlEncoderSetFrameLossless) X(JxlEncoderSetICCProfile) \
  X(JxlEncoderSetParallelRunner) X(JxlEncoderStoreJPEGMetadata) X(JxlEncoderUseBoxes) X(JxlThreadParallelRunner) \
  X(JxlThreadParallelRunnerCreate) X(JxlThreadParallelRunnerDestroy)

// Declares TLibJxl, the table type that jxl_lib.cpp holds as Jxl, for the module named jxl.
PRAVIK_MODULE_TABLE(TLibJxl, jxl, PRAVIK_JXL_FUNCTIONS)
