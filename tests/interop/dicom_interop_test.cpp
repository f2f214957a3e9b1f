// DICOM against an independent decoder: GDCM's converter decompresses each
// transfer syntax to plain little-endian data, pydicom reads that, and the
// display mapping (rescale, the first VOI window or the frame's range,
// MONOCHROME1 inverted) is applied there; our picture must match within a
// step. Files are made here with ImageMagick and GDCM's own tools.
#include <string>

#include "interop/interop.h"

namespace pravik::interop {
namespace {

// Reads a DICOM file with pydicom and writes its first frame as an 8-bit PGM
// (grey) or PPM (colour), mapped for display.
const char* kReference = R"PY(
import sys, numpy, pydicom
d = pydicom.dcmread(sys.argv[1])
a = d.pixel_array
frames = int(getattr(d, "NumberOfFrames", 1) or 1)
if frames > 1: a = a[0]
if d.SamplesPerPixel == 1:
    v = a.astype(numpy.float64) * float(getattr(d, "RescaleSlope", 1) or 1) + float(getattr(d, "RescaleIntercept", 0) or 0)
    c, w = getattr(d, "WindowCenter", None), getattr(d, "WindowWidth", None)
    if c is not None and w is not None:
        c = float(c[0] if isinstance(c, pydicom.multival.MultiValue) else c)
        w = float(w[0] if isinstance(w, pydicom.multival.MultiValue) else w)
    else:
        lo, hi = v.min(), v.max(); w = max(1.0, hi - lo + 1); c = lo + w / 2
    g = numpy.clip(numpy.rint(((v - (c - 0.5)) / (w - 1) + 0.5) * 255), 0, 255).astype(numpy.uint8)
    if d.PhotometricInterpretation == "MONOCHROME1": g = 255 - g
    open(sys.argv[2], "wb").write(b"P5 %d %d 255\n" % (g.shape[1], g.shape[0]) + g.tobytes())
else:
    rgb = a.astype(numpy.uint8)
    open(sys.argv[2], "wb").write(b"P6 %d %d 255\n" % (rgb.shape[1], rgb.shape[0]) + rgb.tobytes())
)PY";

TEST(DicomInterop, EveryTransferSyntaxShownAsAViewerShowsIt) {
  PRAVIK_REQUIRE_TOOL("gdcmconv");
  PRAVIK_REQUIRE_TOOL("gdcmimg");
  if (!Sh("/usr/bin/python3 -c 'import numpy, pydicom' 2>/dev/null")) GTEST_SKIP() << "pydicom or numpy missing";
  ScratchDir dir;
  const std::string script = dir.File("ref.py");
  SaveBytes(script, std::vector<std::uint8_t>(kReference, kReference + std::char_traits<char>::length(kReference)));
  // A 12-bit ramp with structure, and a colour picture.
  const std::string grey = dir.File("g.pgm"), colour = dir.File("c.ppm");
  ASSERT_TRUE(Sh("convert -size 40x30 gradient:black-white -swirl 90 -depth 16 -evaluate divide 16 '" + grey + "'"));
  ASSERT_TRUE(Sh("convert -size 40x30 gradient:'#d02010-#1040c0' -depth 8 '" + colour + "'"));
  // gdcmimg writes 16-bit grey in GE's private big-endian syntax (which we
  // read too); made plain first so that every conversion takes it.
  const std::string g0 = dir.File("g0.dcm"), g = dir.File("g.dcm"), c = dir.File("c.dcm");
  ASSERT_TRUE(Sh("gdcmimg '" + grey + "' '" + g0 + "' && gdcmconv --raw '" + g0 + "' '" + g + "' && gdcmimg '" + colour +
                 "' '" + c + "'"));
  struct Case {
    const char* Name;
    const char* Convert;  // gdcmconv options
    int Tolerance;
  } cases[] = {
      {"explicit little endian", "--explicit", 1}, {"implicit", "--implicit", 1}, {"RLE", "--rle", 1},
      {"deflate", "--deflated", 1},               {"JPEG lossless", "--jpeg", 1}, {"JPEG 2000 lossless", "--j2k", 1},
      {"JPEG-LS", "--jpegls", 1},
  };
  for (const std::string& source : {g0, g, c}) {
    int ran = 0;
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.Name) + " from " + source);
      const std::string coded = dir.File("coded.dcm"), raw = dir.File("raw.dcm"), ref = dir.File("ref.pnm");
      if (!Sh("gdcmconv " + std::string(k.Convert) + " '" + source + "' '" + coded + "' 2>/dev/null")) continue;
      ++ran;
      ASSERT_TRUE(Sh("gdcmconv --raw '" + coded + "' '" + raw + "' && /usr/bin/python3 '" + script + "' '" + raw + "' '" +
                     ref + "'"));
      TImageIO ours, theirs;
      ASSERT_TRUE(Load(ours, coded)) << ours.AbortReason;
      EXPECT_EQ(ours.IOParams().FILETYPE, ioDICOM);
      ASSERT_TRUE(Load(theirs, ref));
      ASSERT_EQ(ours.IEBitmap().GetWidth(), 40);
      ASSERT_EQ(theirs.IEBitmap().GetWidth(), 40);
      EXPECT_LE(MaxDifference(ours.IEBitmap(), OurPixels(theirs.IEBitmap())), k.Tolerance);
    }
    if (source != g0) EXPECT_GE(ran, 6) << "GDCM's converter made too few of the transfer syntaxes";
  }
}

}  // namespace
}  // namespace pravik::interop
