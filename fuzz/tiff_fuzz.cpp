// The TIFF reader through the load front: directory 0, then a later
// directory and a sub-directory (chain walking, sub-IFD loading), then the
// parameter-only preview.
#include <exception>

#include "fuzz/fuzz_common.h"
#include "imageio/base/formats.h"
#include "imageio/base/params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pravik;
  FuzzLoad(data, size, ioTIFF);
  TImageIO io;
  TReadOnlyMemoryStream stream(data, static_cast<std::int64_t>(size));
  try {
    io.IOParams().SetImageIndex(1);
    io.IOParams().TIFF_SUBINDEX = 0;
    io.LoadFromStreamTIFF(stream);
    stream.Seek(0, soBeginning);
    io.ParamsFromStream(stream);
  } catch (const std::exception&) {
  }
  return 0;
}
