// The codec kit: the rules every codec follows, kept once so that a codec
// uses them instead of copying a neighbour's version. codecs/README.md says
// when to use which.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imageio/base/limits.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"

namespace pravik {

class TIEMask;
class TIEBitmap;
class TStream;
class TIOParamsVals;
class TIECMYKProfileTransform;

// ---- memory handed back ---------------------------------------------------------
// Empties a container and gives its memory back: assigning {} to a vector or
// string keeps the capacity, and with it the memory.
template <typename TContainer>
void IEReleaseMemory(TContainer& c) {
  TContainer().swap(c);
}

// ---- little-endian fields of a block already read ---------------------------------
// (Streams are read with TIEReader's U16LE / U32LE.)
inline std::uint16_t IELE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t IELE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// ---- "the header claims more than the data can hold" ---------------------------------
// A file cut short still loads what it holds, but a few header bytes must not
// make a huge allocation. shortestCoding is the fewest bytes the format can
// code the claimed image in (raw: the raster; run-length: full runs); the data
// must hold a sixteenth of it. The per-format part is that argument, never a
// rule of the codec's own.
bool IEDataCanHold(std::int64_t available, std::int64_t shortestCoding);
// As above, but claims of at most alwaysUpTo (in the caller's unit: decoded
// bytes, pixels) always pass: refusing them would save nothing worth a false
// refusal.
bool IEDataCanHold(std::int64_t available, std::int64_t shortestCoding, std::int64_t claim, std::int64_t alwaysUpTo);

// ---- alpha collected while rows are decoded -------------------------------------------
// When an alpha channel that carries nothing is dropped. Formats differ on
// purpose: an all-0 TGA alpha is a common writer's slip (the picture would
// load invisible), while an icon's all-opaque mask is just no transparency.
enum class TIEAlphaDrop : std::uint8_t {
  Uniform,  // all 0 or all 255
  Clear,    // all 0
  Opaque,   // all 255
  Never,
};

// Owns the decoding of an 8-bit alpha mask: allocates it opaque when active,
// hands out rows, and at the end drops it by the format's rule (see
// TIEAlphaDrop). The rule judges the rows passed to Note() when the codec
// notes rows (a file cut short: the rows it reached), else the whole mask.
// Inactive: Row() is null and the caller's mask is untouched.
class TIEAlphaCollector {
 public:
  TIEAlphaCollector(std::unique_ptr<TIEMask>& mask, bool active, int width, int height, TIEAlphaDrop drop);
  bool Active() const { return active_; }
  std::uint8_t* Row(int imageRow);
  // The row is final: count it for the drop rule.
  void Note(int imageRow);
  void Finish();

 private:
  std::unique_ptr<TIEMask>& mask_;
  bool active_;
  TIEAlphaDrop drop_;
  bool noted_ = false;
  bool anyVisible_ = false, allOpaque_ = true;  // over the noted rows
};

// ---- row progress ---------------------------------------------------------------------
// Per cent of `rows` units, reported when the value changes, and the user's
// stop: `if (!rows.Done(k)) break;`. Sets the record's PerCentFactor.
class TIERowProgress {
 public:
  TIERowProgress(TProgressRec& progress, std::int64_t rows);
  bool Done(std::int64_t done);

 private:
  TProgressRec& progress_;
  int last_ = -1;
};

// ---- a picture turned upright by its orientation tag ----------------------------------
// Turns the bitmap by orientation (1..8, as the EXIF tag), and makes the
// record say what the pixels now are: orientation 1, the size, the
// resolutions swapped where the picture was turned on its side (5..8), and
// the EXIF thumbnail turned with it (its stored bytes no longer show it), so
// that no viewer turns anything a second time.
void IETurnUpright(TIEBitmap& bitmap, TIOParamsVals& params, int orientation);

// ---- a CMYK file read into RGB ------------------------------------------------------
// The one conversion for the CMYK pixels of an image a reader turns into sRGB:
// through the file's own profile (INPUTICC) when lcms2 takes it as a CMYK one,
// through the press profile otherwise. Made once per image, before its rows.
// The file's profile is marked applied either way: once the pixels are sRGB
// it describes nothing a writer may carry on with them.
std::unique_ptr<TIECMYKProfileTransform> IECMYKToSRGB(TIOParamsVals& params);

// ---- interleaved RGB(A) rows, as the wrapped libraries take and give them ----------------
// The bitmap as 8-bit R, G, B (and A) rows, top first, without padding. Any
// pixel format; alpha 255 where the bitmap has none.
std::vector<std::uint8_t> IEToInterleaved(TIEBitmap& bitmap, bool withAlpha);
// Sets the bitmap from interleaved rows of 3 (RGB) or 4 (RGBA) channels of 8
// or 16 bits (16: host-order words; the bitmap becomes ie48RGB, else ie24RGB).
// A fourth channel becomes the alpha channel (16 bits rounded to 8), or none
// when it is opaque throughout. False when memory runs out.
bool IEFromInterleaved(TIEBitmap& bitmap, const void* data, int width, int height, std::int64_t stride, int channels,
                       int bits);
// IEFromInterleaved without the second copy, for rows the caller owns (a
// decoder's picture): they become the bitmap's rows, turned into its layout
// in place, padding after each row's pixels zeroed, a fourth channel split off
// as the alpha channel. sampleBits is 8 for bytes, else the range of the
// 16-bit words (10 or 12 bits are widened to 16). release frees the rows when
// the bitmap lets them go. Rows closer together than the bitmap's row length
// are copied instead and released at once. False when memory runs out.
bool IEAdoptInterleaved(TIEBitmap& bitmap, void* data, int width, int height, std::int64_t stride, int channels,
                        int sampleBits, std::function<void()> release);
// The same for rows in a vector, which the bitmap keeps. Packed rows too
// close together are first spread apart in place when the vector has the
// capacity for the bitmap's row length (reserve it to avoid the copy).
bool IEAdoptInterleaved(TIEBitmap& bitmap, std::vector<std::uint8_t>&& rows, int width, int height,
                        std::int64_t stride, int channels, int sampleBits);

// ---- whole files for the libraries that work in memory ---------------------------------------
// Up to count bytes from the stream's position, which is kept (a read error
// counts as the end). Returns how many were there: a content test's look.
std::int64_t IEPeek(TStream& stream, std::uint8_t* buffer, std::int64_t count);
// Writes a whole coded file through the abort flag; on a short write,
// progress.Fail("cannot write the <what> file").
void IEWriteAll(TStream& stream, const std::vector<std::uint8_t>& bytes, TProgressRec& progress, const char* what);
// The stream from its position to its end (at most maxBytes; more is a
// failure), for the wrapped libraries that decode from one buffer. False with
// progress.Fail when it cannot be read.
bool IEReadRest(TStream& stream, std::vector<std::uint8_t>& out, TProgressRec& progress,
                std::int64_t maxBytes = std::int64_t(2) << 30);

}  // namespace pravik
