// The one file that speaks libjxl's API, which moves between releases: a
// whole file decoded from memory, a whole picture encoded to memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pravik::jxl {

struct TDecoded {
  int Width = 0, Height = 0;  // as shown (the file's orientation applied)
  int Bits = 8;               // 8, or 16 when the file has more
  int Orientation = 1;        // the EXIF orientation the decoder turned the picture by
  bool Alpha = false;
  std::vector<std::uint8_t> Pixels;  // RGB(A) rows, 8 or 16-bit host-order samples, each row padded to four bytes
  std::vector<std::uint8_t> Icc, Exif, Xmp;
};

// headerOnly stops after the size and the metadata; sizeAllowed is asked
// before the pixel buffer exists. False with a reason.
bool Decode(const std::uint8_t* data, std::size_t size, bool headerOnly,
            const std::function<bool(int width, int height, int bits)>& sizeAllowed, TDecoded& out,
            std::string& why);

struct TToEncode {
  int Width = 0, Height = 0;
  bool Alpha = false;
  const std::uint8_t* Pixels = nullptr;  // 8-bit RGB(A) rows
  double Distance = 1.0;                 // 0: lossless
  std::vector<std::uint8_t> Icc, Exif, Xmp;
};

bool Encode(const TToEncode& in, std::vector<std::uint8_t>& out, std::string& why);

// A JPEG file recompressed: its DCT coefficients kept, with what it takes to
// give the same file back (as cjxl does). False with a reason when libjxl
// refuses the JPEG (arithmetic coding, 12-bit samples...).
bool EncodeJPEG(const std::vector<std::uint8_t>& jpeg, std::vector<std::uint8_t>& out, std::string& why);

// The JPEG file a JPEG XL file was made from, rebuilt from its reconstruction
// data; false when the file holds none or it cannot be rebuilt.
bool ReconstructJPEG(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& jpeg, std::string& why);

}  // namespace pravik::jxl
