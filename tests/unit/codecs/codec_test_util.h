// What the codec tests share: byte fields of hand-built files, a progress
// record that keeps the failure, and the front on bytes in memory.
#pragma once

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "image/bitmap.h"
#include "image/colour.h"
#include "imageio/imageio.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik::codectest {

using Bytes = std::vector<std::uint8_t>;

// ---- little-endian fields (BMP, ICO, PCX, TGA, GIF) ------------------------------------------

inline void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline std::uint16_t Get16(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] | (b[at + 1] << 8)); }
inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// ---- big-endian fields (PSD) -----------------------------------------------------------------

inline void BE16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
inline void BE32(Bytes& b, std::uint32_t v) {
  BE16(b, v >> 16);
  BE16(b, v & 0xFFFF);
}
inline std::uint32_t GetBE32(const Bytes& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// ---- codecs called directly ------------------------------------------------------------------

// Where a codec's failure lands: the abort flag and the reason it gives; and
// where it describes damage that still decoded.
struct Outcome {
  bool abort = false;
  std::string reason;
  std::string warning;
  TProgressRec Progress() {
    TProgressRec p;
    p.AbortFlag = &abort;
    p.AbortReason = &reason;
    p.Warning = &warning;
    return p;
  }
};

// ---- the front on bytes in memory ------------------------------------------------------------

struct LoadResult {
  bool aborted = false;
  std::string reason;
  std::string warning;
};

// The process's peak resident memory so far (0 where it is not known).
inline long PeakKB() {
#if defined(_WIN32)
  return 0;
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
#endif
}

// Loads a file held in memory through the front: as `format`, or by content
// when format is 0.
inline LoadResult LoadBytes(TImageIO& io, const Bytes& file, int format = 0) {
  TReadOnlyMemoryStream stream(file.data(), std::int64_t(file.size()));
  if (format == 0) io.LoadFromStream(stream);
  else io.LoadFromStreamFormat(stream, format);
  return {io.AbortFlag, io.AbortReason, io.Warning};
}

// Saves through the front as `format` and returns the file; the save must succeed.
inline Bytes SaveBytes(TImageIO& io, int format) {
  TMemoryStream out;
  io.SaveToStream(out, format);
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  return std::move(out.Bytes());
}

// A front of its own that a test loads into and then inspects.
struct Loaded {
  TImageIO io;
  bool Ok() const { return !io.AbortFlag; }
  TIEBitmap& Bmp() { return io.IEBitmap(); }
  TIOParamsVals& P() { return io.IOParams(); }
};

// ---- CMYK files and their own profiles ------------------------------------------------------

// A profile a CMYK file may carry, and whether its pixels go through it (else
// through the press profile).
struct CMYKProfileCase {
  const char* what;
  Bytes profile;  // empty: the file carries none
  bool own;
};

// None, an RGB one, a damaged CMYK one and a whole CMYK one that is not the
// press profile (ghostscript's); empty when the profiles are not installed.
inline std::vector<CMYKProfileCase> CMYKProfileCases() {
  auto file = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const Bytes cmyk = file("/usr/share/color/icc/ghostscript/default_cmyk.icc");
  const Bytes rgb = file("/usr/share/color/icc/colord/AdobeRGB1998.icc");
  if (cmyk.empty() || rgb.empty()) return {};
  return {{"no profile", {}, false},
          {"an RGB profile", rgb, false},
          {"a CMYK profile cut in half", Bytes(cmyk.begin(), cmyk.begin() + std::ptrdiff_t(cmyk.size() / 2)), false},
          {"its own CMYK profile", cmyk, true}};
}

// Every pixel of rgb (ie24RGB) is the one of cmyk (ieCMYK, the same file read
// natively) through the case's profile, or through the press profile.
inline void ExpectThroughProfile(TIEBitmap& rgb, TIEBitmap& cmyk, const CMYKProfileCase& c) {
  ASSERT_EQ(rgb.GetPixelFormat(), ie24RGB);
  ASSERT_EQ(cmyk.GetPixelFormat(), ieCMYK);
  ASSERT_EQ(rgb.GetWidth(), cmyk.GetWidth());
  ASSERT_EQ(rgb.GetHeight(), cmyk.GetHeight());
  const TIECMYKProfileTransform own(c.own ? c.profile.data() : nullptr, c.own ? c.profile.size() : 0);
  ASSERT_EQ(own.Ok(), c.own);
  std::vector<TRGB> want(std::size_t(rgb.GetWidth())), press(want.size());
  bool differs = false;  // from the press profile somewhere, or the test proves nothing
  for (int y = 0; y < rgb.GetHeight(); ++y) {
    const auto* inks = reinterpret_cast<const TCMYK*>(cmyk.GetScanLine(y));
    own.ToRGB(inks, want.data(), rgb.GetWidth());
    IECMYK2RGBRow(inks, press.data(), rgb.GetWidth());
    differs = differs || want != press;
    const auto* got = reinterpret_cast<const TRGB*>(rgb.GetScanLine(y));
    for (int x = 0; x < rgb.GetWidth(); ++x) ASSERT_EQ(got[x], want[std::size_t(x)]) << x << "," << y;
  }
  if (c.own) {
    EXPECT_TRUE(differs);
  }
}

}  // namespace pravik::codectest
