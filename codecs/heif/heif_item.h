// What a HEIF item's boxes say about its coded pictures, read from the file
// itself: libheif 1.15 tells the chroma layout only by decoding, and hands
// over no picture without copying it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace pravik {

enum class THEIFChroma : std::uint8_t { Unknown, Mono, C420, C422, C444 };

// A grid item's layout: Rows x Columns tiles, row by row, of which the top
// left Width x Height is the picture.
struct THEIFGrid {
  int Rows = 0, Columns = 0;
  std::uint32_t Width = 0, Height = 0;
  std::vector<std::uint32_t> Tiles;  // item ids
};

// A colour record of type nclx (its fields as coded).
struct THEIFColour {
  bool Present = false;
  int Primaries = 2, Transfer = 2, Matrix = 2;
  bool FullRange = true;
};

// A turn, mirror or crop of an item's picture, as its property says.
struct THEIFTransform {
  enum class TKind : std::uint8_t { Turn, Mirror, Crop };
  TKind Kind = TKind::Turn;
  int Quarters = 0;         // Turn: quarter turns anticlockwise
  bool Horizontal = false;  // Mirror: left and right swap (else top and bottom)
  // Crop (clap): the clean aperture's width, height, horizontal and
  // vertical offset, each a numerator and a denominator as coded.
  std::int64_t Clap[8] = {};
};

struct THEIFItem {
  // The chroma layout of the coded pictures (its hvcC or av1C property; for
  // a grid or an identity item, that of its first input). Unknown when the
  // boxes do not say or do not parse.
  THEIFChroma Chroma = THEIFChroma::Unknown;
  int Bits = 0;      // a luma sample's, as the same property says (0: it does not)
  bool Av1 = false;  // AV1 pictures, else HEVC
  // The coded picture's item's own nclx record (the last one it has): what
  // libheif turns its YCbCr by, whatever the derived picture above it says.
  THEIFColour Colour;
  // The coded picture's size as its ispe property gives it (0: none).
  std::uint32_t Width = 0, Height = 0;
  // A property of the item turns, mirrors or crops its picture: Transforms
  // says how, in the order of its properties (in which libheif applies
  // them).
  bool Transformed = false;
  std::vector<THEIFTransform> Transforms;
  // Set when the item is one coded picture whose data lies in the file
  // (Extents: offset and length of each piece, in order): a decoder may
  // take it as it stands (Transformed or not).
  bool Single = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Extents;
  // Set for a grid whose layout and inputs parse (Tiles as many as the
  // layout has); each tile is an item of its own.
  bool IsGrid = false;
  THEIFGrid Grid;
  // HEVC: the parameter sets of hvcC, and the bytes of the length before
  // each NAL unit of the data.
  std::vector<std::vector<std::uint8_t>> ParameterSets;
  int NalLengthSize = 4;
};

THEIFItem HEIFDescribeItem(const std::uint8_t* file, std::size_t size, std::uint32_t item);

// The item holding master's alpha, as libheif 1.15 finds it (an "auxl"
// reference to master from an item whose auxC names alpha): alpha is 0 when
// there is none. False when the file does not say clearly (several, or
// references that do not parse).
bool HEIFAlphaOf(const std::uint8_t* file, std::size_t size, std::uint32_t master, std::uint32_t& alpha);

// Whether every input a derived picture names (a grid's tiles, an identity's
// or an overlay's pictures) is an item of a picture type. libheif 1.15 ends
// the process on an assertion when one is not, so such a file is refused
// before it gets there. True when the file has no references to check.
bool HEIFDerivedInputsArePictures(const std::uint8_t* file, std::size_t size);

}  // namespace pravik
