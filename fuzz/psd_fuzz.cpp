// The PSD reader through the load front (merged image, one layer's
// transparency), as rows against that load, then directly with every layer
// asked for, so the layer records, masks and channel data are decoded too.
#include <vector>

#include "codecs/psd/psd.h"
#include "fuzz/fuzz_common.h"
#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pravik;
  FuzzRowsMatchLoad(data, size, ioPSD);
  FuzzLoad(data, size, ioPSD);
  TReadOnlyMemoryStream stream(data, static_cast<std::int64_t>(size));
  TIEBitmap bitmap;
  TIOParamsVals params(nullptr);
  TProgressRec progress;
  bool aborted = false;
  progress.AbortFlag = &aborted;
  std::vector<TPSDLayer> layers;
  IEReadPSD(stream, bitmap, params, progress, false, true, &layers);
  return 0;
}
