// JPEG-compressed TIFF strips and tiles (compression 7), decoded through the
// JPEG codec into their place in the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pravik {

class TIEBitmap;
class TIOParamsVals;

// Decodes one strip or tile (data: its bytes; tables: the JPEGTables
// stream, may be empty) and copies its w x h pixels to (x0, y0) of image
// (ie24RGB). photometric tells the colour space of the samples (2 RGB, 6
// YCbCr, 5 CMYK, 1 grey). Returns the rows placed; reason says why fewer.
std::int64_t TIFFDecodeJPEGChunk(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& tables,
                                 int photometric, TIEBitmap& image, std::int64_t x0, std::int64_t y0, std::int64_t w,
                                 std::int64_t h, TIOParamsVals& params, std::string& reason);

}  // namespace pravik
