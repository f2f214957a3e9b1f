// The few places of an EXIF block ("Exif", 0, 0, then a TIFF stream) that a
// program changes after turning the pixels: the orientation entry of IFD0 and
// the link to IFD1 (the thumbnail). Both byte orders; every offset is checked
// against the block, so a damaged block is left as it is.
#pragma once

#include <cstdint>

namespace pravik {

// The Orientation (tag 274) of IFD0, 1..8; 0 when the block has none or it is
// out of range.
int IEExifBlockOrientation(const std::uint8_t* data, std::int64_t length);
// Writes value into the Orientation entry of IFD0 in place; false when there
// is none.
bool IEExifBlockSetOrientation(std::uint8_t* data, std::int64_t length, int value);
// Unlinks IFD1 (the thumbnail) by setting IFD0's next-IFD offset to 0; false
// when there was no IFD1.
bool IEExifBlockDropThumbnail(std::uint8_t* data, std::int64_t length);

}  // namespace pravik
