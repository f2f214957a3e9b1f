// Lossless JPEG (process 14: Huffman coded, one component) decoded here for
// DICOM's grey frames, which GDCM's decoder takes through string streams
// several times the picture's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pravik {

// The samples of a one-component lossless JPEG of width x height, as
// little-endian 16-bit words when its precision is above 8 bits
// (wideSamples), else as bytes. False, `out` unspecified, for anything else
// or anything damaged (a restart interval, a code not in its table, data
// that ends before the last sample, no end of image after it): the caller's
// other decoder judges such data.
bool DecodeLosslessJpeg(const std::uint8_t* data, std::size_t size, int width, int height, bool wideSamples,
                        std::vector<std::uint8_t>& out);

}  // namespace pravik
