// JPEG-compressed TIFF strips and tiles (compressions 6 and 7), decoded
// through the JPEG codec into their place in the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pravik {

class TIEBitmap;
class TIECMYKProfileTransform;

// Decodes one strip or tile (data: its bytes; tables: the JPEGTables
// stream, may be empty) and copies its w x h pixels to (x0, y0) of image
// (ie24RGB). photometric tells the colour space of the samples (2 RGB, 6
// YCbCr, 5 CMYK, 1 grey); CMYK samples become sRGB through inks. Returns the
// rows placed; reason says why fewer.
std::int64_t TIFFDecodeJPEGChunk(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& tables,
                                 int photometric, TIEBitmap& image, std::int64_t x0, std::int64_t y0, std::int64_t w,
                                 std::int64_t h, const TIECMYKProfileTransform& inks, std::string& reason);

// Old-style JPEG (compression 6) keeps its tables and the frame's layout
// outside the strips and tiles: in an interchange-format header
// (JPEGInterchangeFormat) or in tags of their own. Each strip or tile then
// holds the coded data of its own rectangle, restarting the DC predictions.
struct TTIFFOldJPEG {
  struct TComponent {
    std::uint8_t Id = 0, Sampling = 0x11, QTable = 0, HuffTables = 0;
  };
  std::vector<std::uint8_t> Tables;  // DQT, DHT and DRI segments, markers included
  std::vector<TComponent> Components;
  std::uint8_t FrameMarker = 0xC0;
  std::int64_t FrameWidth = 0, FrameHeight = 0;  // the header's frame (0: none)
  bool Scan = false;                             // the header reaches its scan
};

// Appends a marker segment: the marker, the length, the body.
void TIFFJPEGPutSegment(std::vector<std::uint8_t>& out, std::uint8_t marker, const std::vector<std::uint8_t>& body);

// Reads an interchange-format header up to its scan (or its end). False
// when it does not start as a JPEG stream or a segment runs past its end.
bool TIFFOldJPEGParseHeader(const std::vector<std::uint8_t>& jif, TTIFFOldJPEG& header);

// The stream libjpeg decodes for one strip or tile of w x h: the chunk's
// own stream when it has one, with the header's tables ahead of its own;
// otherwise the tables, a frame of w x h and a scan header around its data.
std::vector<std::uint8_t> TIFFOldJPEGChunkStream(const TTIFFOldJPEG& header, const std::vector<std::uint8_t>& chunk,
                                                 std::int64_t w, std::int64_t h);

}  // namespace pravik
