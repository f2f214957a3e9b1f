// DICOM: lengths the file states are checked against what it holds before
// the library allocates them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageio/base/formats.h"
#include "imageio/imageio.h"
#include "unit/codecs/codec_test_util.h"

namespace pravik {
namespace {

#if PRAVIK_HAVE_DICOM
using codectest::Bytes;
using codectest::Put16;
using codectest::Put32;

// Preamble, "DICM", the transfer syntax, then one OB element of `length`
// with three bytes after it.
Bytes FileWithLength(std::uint32_t length) {
  Bytes b(128, 0);
  b.insert(b.end(), {'D', 'I', 'C', 'M'});
  const std::string syntax("1.2.840.10008.1.2.1\0", 20);
  Put16(b, 0x0002);
  Put16(b, 0x0010);
  b.insert(b.end(), {'U', 'I'});
  Put16(b, static_cast<std::uint32_t>(syntax.size()));
  b.insert(b.end(), syntax.begin(), syntax.end());
  Put16(b, 0x0010);
  Put16(b, 0x0010);
  b.insert(b.end(), {'O', 'B', 0, 0});
  Put32(b, length);
  b.insert(b.end(), {'x', 'y', 'z'});
  return b;
}

TEST(Dicom, ALengthFarPastTheEndIsRefusedBeforeAnyAllocation) {
  TImageIO io;
  const auto r = codectest::LoadBytes(io, FileWithLength(0xF0000000u));
  EXPECT_EQ(io.IOParams().FILETYPE, ioDICOM);
  EXPECT_TRUE(r.aborted);
  EXPECT_NE(r.reason.find("claims far more than the file holds"), std::string::npos) << r.reason;
  // A length that fits is the library's to judge (no image here: a reason too).
  TImageIO fits;
  const auto ok = codectest::LoadBytes(fits, FileWithLength(3));
  EXPECT_TRUE(ok.aborted);
  EXPECT_EQ(ok.reason.find("claims far more"), std::string::npos) << ok.reason;
}
#endif

}  // namespace
}  // namespace pravik
