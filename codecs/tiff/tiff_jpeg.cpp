#include "codecs/tiff/tiff_jpeg.h"

namespace pravik {

std::int64_t TIFFDecodeJPEGChunk(const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&, int, TIEBitmap&,
                                 std::int64_t, std::int64_t, std::int64_t, std::int64_t, TIOParamsVals&,
                                 std::string& reason) {
  reason = "JPEG-compressed TIFF is not supported yet";
  return 0;
}

}  // namespace pravik
