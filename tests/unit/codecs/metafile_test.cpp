// Windows metafiles are recognised by content; a build that cannot draw them
// says so instead of calling them "not an image file".
#include <gtest/gtest.h>

#include <vector>

#include "imageio/base/formats.h"
#include "imageio/imageio.h"
#include "unit/codecs/codec_test_util.h"

namespace pravik {
namespace {

using codectest::Bytes;
using codectest::Put16;
using codectest::Put32;

Bytes PlaceableWmf() {
  Bytes b;
  Put32(b, 0x9AC6CDD7u);
  Put16(b, 0);
  for (int v : {0, 0, 1000, 500}) Put16(b, static_cast<std::uint32_t>(v));  // bounding box
  Put16(b, 1000);                                                           // units per inch
  Put32(b, 0);
  Put16(b, 0);  // checksum (not checked)
  for (int v : {1, 9, 0x0300, 12, 0, 0, 3, 0, 0}) Put16(b, static_cast<std::uint32_t>(v));  // the plain header
  Put32(b, 3);
  Put16(b, 0);  // end record
  return b;
}

Bytes EmfHeader() {
  Bytes b;
  Put32(b, 1);   // EMR_HEADER
  Put32(b, 88);  // its size
  for (int i = 0; i < 8; ++i) Put32(b, 0);  // bounds and frame
  b.insert(b.end(), {' ', 'E', 'M', 'F'});
  b.resize(88, 0);
  return b;
}

TEST(Metafile, RecognisedAndRefusedWithAReason) {
  const Bytes placeable = PlaceableWmf();
  const struct {
    Bytes File;
    int Format;
  } cases[] = {{placeable, ioWMF}, {Bytes(placeable.begin() + 22, placeable.end()), ioWMF}, {EmfHeader(), ioEMF}};
  for (const auto& c : cases) {
    TImageIO io;
    const auto r = codectest::LoadBytes(io, c.File);
    EXPECT_EQ(io.IOParams().FILETYPE, c.Format);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.reason, "Windows metafiles are read by the Windows edition");
  }
}

}  // namespace
}  // namespace pravik
