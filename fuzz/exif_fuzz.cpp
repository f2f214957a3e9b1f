// EXIF blocks from raw data (with or without the "Exif" signature): parsed
// into a record, built again within one marker's size, and the rebuilt block
// must parse.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/tiff/tiff_exif.h"
#include "imageio/base/metadata.h"
#include "imageio/base/params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pravik;
  std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
  const bool signed_ = size >= 6 && data[0] == 'E' && data[1] == 'x';
  block.insert(signed_ ? block.begin() : block.end(), data, data + size);
  if (signed_) block.resize(size);
  TIOParamsVals params;
  if (!LoadEXIFFromStandardBuffer(block.data(), static_cast<std::int64_t>(block.size()), params)) return 0;
  const std::vector<std::uint8_t> again = SaveEXIFToStandardBuffer(params, TIEMarkerList::MaxMarkerLength);
  if (static_cast<std::int64_t>(again.size()) > TIEMarkerList::MaxMarkerLength) std::abort();
  TIOParamsVals back;
  if (!again.empty() && !LoadEXIFFromStandardBuffer(again.data(), static_cast<std::int64_t>(again.size()), back))
    std::abort();
  return 0;
}
