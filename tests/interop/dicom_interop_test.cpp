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

// Colour pictures of the kinds viewers show differently when the
// photometric interpretation is not what decides: JPEG baseline labelled
// YBR_FULL_422, YBR_FULL or RGB with no JFIF or Adobe marker, native
// YBR_FULL_422 (two bytes a pixel) and RLE YBR_FULL; and palette colour
// through segmented tables (8 and 16 bits, with an indirect segment). made.py
// makes them from DCMTK's files, ref.py shows them as pydicom does (YBR
// converted by the photometric interpretation, palettes through its tables).
const char* kMake = R"PY(
import sys, struct, numpy, pydicom
from pydicom.encaps import decode_data_sequence, encapsulate
from pydicom.pixel_data_handlers.util import convert_color_space
from pydicom.uid import ExplicitVRLittleEndian
kind, source, out = sys.argv[1:4]
d = pydicom.dcmread(source)
if kind == "bare":  # JPEG fragments without their JFIF and Adobe markers
    frames = []
    for f in decode_data_sequence(d.PixelData):
        at, kept = 2, bytearray(f[:2])
        while f[at] == 0xFF and f[at + 1] != 0xDA:
            n = 2 + (f[at + 2] << 8 | f[at + 3])
            if f[at + 1] not in (0xE0, 0xEE): kept += f[at:at + n]
            at += n
        frames.append(bytes(kept + f[at:]))
    d.PixelData = encapsulate(frames)
elif kind in ("YBR_FULL", "YBR_FULL_422"):  # native RGB to YBR, 4:2:2 keeps Y Y Cb Cr
    ybr = convert_color_space(d.pixel_array, "RGB", "YBR_FULL").astype(numpy.uint8)
    if kind == "YBR_FULL_422":
        pairs = ybr.reshape(d.Rows, d.Columns // 2, 2, 3)
        ybr = numpy.concatenate([pairs[:, :, :, 0], pairs[:, :, 0, 1:]], axis=2)
    d.PixelData, d.PhotometricInterpretation = ybr.tobytes(), kind
else:  # palette colour: the red samples through segmented tables of `kind` bits
    bits = int(kind)
    d.PixelData = d.pixel_array[:, :, 0].copy().tobytes()
    d.SamplesPerPixel, d.PhotometricInterpretation = 1, "PALETTE COLOR"
    del d.PlanarConfiguration
    # red: discrete, linear, then an indirect copy of both; green and blue linear ramps
    k = 1 if bits == 8 else 257
    tables = ([0, 1, 10 * k, 1, 127, 250 * k, 2, 2] + ([0, 0, 0, 0] if bits == 8 else [0, 0]),
              [0, 1, 0, 1, 255, 255 * k], [0, 1, 255 * k, 1, 100, 0, 1, 155, 128 * k])
    for colour, items in zip(("Red", "Green", "Blue"), tables):
        setattr(d, colour + "PaletteColorLookupTableDescriptor", [256, 0, bits])
        d.data_element(colour + "PaletteColorLookupTableDescriptor").VR = "US"
        packed = bytes(items) if bits == 8 else struct.pack("<%dH" % len(items), *items)
        setattr(d, "Segmented" + colour + "PaletteColorLookupTableData", packed + b"\0" * (len(packed) % 2))
d.save_as(out)
)PY";

const char* kShow = R"PY(
import sys, numpy, pydicom
from pydicom.pixel_data_handlers.util import convert_color_space, apply_color_lut
d = pydicom.dcmread(sys.argv[1])
pi, a = d.PhotometricInterpretation, d.pixel_array
if pi == "PALETTE COLOR":
    a = apply_color_lut(a, d)
    if d.RedPaletteColorLookupTableDescriptor[2] == 16: a = a >> 8
elif pi.startswith("YBR_FULL"):
    a = convert_color_space(a, pi, "RGB")
a = a.astype(numpy.uint8)
open(sys.argv[2], "wb").write(b"P6 %d %d 255\n" % (a.shape[1], a.shape[0]) + a.tobytes())
)PY";

TEST(DicomInterop, ColourAndPalettesShownAsDcmtkAndPydicomShowThem) {
  for (const char* tool : {"img2dcm", "dcmcjpeg", "dcmcrle", "dcmj2pnm", "convert"}) PRAVIK_REQUIRE_TOOL(tool);
  if (!Sh("/usr/bin/python3 -c 'import numpy, pydicom' 2>/dev/null")) GTEST_SKIP() << "pydicom or numpy missing";
  ScratchDir dir;
  const std::string make = dir.File("make.py"), show = dir.File("show.py");
  SaveBytes(make, std::vector<std::uint8_t>(kMake, kMake + std::char_traits<char>::length(kMake)));
  SaveBytes(show, std::vector<std::uint8_t>(kShow, kShow + std::char_traits<char>::length(kShow)));
  auto python = [](const std::string& script, const std::string& args) { return Sh("/usr/bin/python3 '" + script + "' " + args); };
  // Red, green, blue and white bars over a gradient, 64 x 32, as plain RGB.
  const std::string bmp = dir.File("bars.bmp"), rgb = dir.File("rgb.dcm");
  ASSERT_TRUE(Sh("convert -size 16x32 xc:red xc:lime xc:blue xc:white +append \\( -size 64x32 gradient:black-gray \\) "
                 "-compose blend -define compose:args=80 -composite BMP3:'" + bmp + "' && img2dcm -i BMP '" + bmp + "' '" + rgb + "'"));
  // Each case's file from rgb.dcm, made in the scratch folder.
  const std::string file = dir.File("case.dcm"), dcmtk = dir.File("dcmtk.ppm"), pydicom = dir.File("pydicom.ppm");
  const std::string in = "cd '" + dir.File("") + "' && ", p = "/usr/bin/python3 '" + make + "' ", to = " '" + file + "'";
  struct Case {
    const char* Name;
    std::string Make;
    bool Dcmtk, Pydicom;  // who shows it: dcmj2pnm has no segmented palettes, and pydicom's JPEG
                          // reader fails on RGB data without an Adobe marker
    int Tolerance;
  } cases[] = {
      {"JPEG baseline, YBR_FULL_422", in + "dcmcjpeg +eb rgb.dcm j.dcm && " + p + "bare j.dcm" + to, true, true, 1},
      {"JPEG baseline, YBR_FULL", in + "dcmcjpeg +eb +s4 rgb.dcm j.dcm && " + p + "bare j.dcm" + to, true, true, 1},
      {"JPEG baseline, RGB", in + "dcmcjpeg +eb +cr rgb.dcm j.dcm && " + p + "bare j.dcm" + to, true, false, 1},
      {"native YBR_FULL_422", in + p + "YBR_FULL_422 rgb.dcm" + to, true, true, 2},
      {"RLE YBR_FULL", in + p + "YBR_FULL rgb.dcm y.dcm && dcmcrle y.dcm" + to, true, true, 2},
      {"8-bit segmented palette", in + p + "8 rgb.dcm" + to, false, true, 0},
      {"16-bit segmented palette", in + p + "16 rgb.dcm" + to, false, true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ASSERT_TRUE(Sh(k.Make));
    TImageIO ours;
    ASSERT_TRUE(Load(ours, file)) << ours.AbortReason;
    EXPECT_EQ(ours.Warning, "");
    ASSERT_EQ(ours.IEBitmap().GetWidth(), 64);
    if (k.Pydicom) {
      ASSERT_TRUE(python(show, "'" + file + "' '" + pydicom + "'"));
      TImageIO theirs;
      ASSERT_TRUE(Load(theirs, pydicom));
      EXPECT_LE(MaxDifference(ours.IEBitmap(), OurPixels(theirs.IEBitmap())), k.Tolerance) << "pydicom";
    }
    if (k.Dcmtk) {
      ASSERT_TRUE(Sh("dcmj2pnm '" + file + "' '" + dcmtk + "'"));
      TImageIO viewer;
      ASSERT_TRUE(Load(viewer, dcmtk));
      EXPECT_LE(MaxDifference(ours.IEBitmap(), OurPixels(viewer.IEBitmap())), k.Tolerance) << "dcmj2pnm";
    }
  }
}

// The frames the reader decodes itself, against DCMTK's viewer: one frame
// of JPEG baseline in YBR (img2dcm's from a JPEG, and dcmcjpeg's in 1 KB
// fragments) through our JPEG reader, native YBR_FULL (GDCM's decoding of
// it) and native RGB (img2dcm's from a BMP) where they lie in the file.
TEST(DicomInterop, FramesDecodedWithoutGdcmShownAsDcmtkShowsThem) {
  for (const char* tool : {"img2dcm", "dcmcjpeg", "dcmj2pnm", "gdcmconv", "convert"}) PRAVIK_REQUIRE_TOOL(tool);
  ScratchDir dir;
  const std::string in = "cd '" + dir.File("") + "' && ";
  // A picture with detail and colour edges, 203 x 151 (odd: padded rows,
  // partial blocks), as a 4:2:0 JPEG and as a plain BMP.
  ASSERT_TRUE(Sh(in + "convert -size 203x151 plasma:red-blue -seed 7 -swirl 60 BMP3:p.bmp && convert p.bmp -quality 85 p.jpg"));
  const struct {
    const char* Name;
    std::string Make;  // makes case.dcm
    int Tolerance;     // DCMTK rounds its own YBR conversion of native data
  } cases[] = {
      {"JPEG baseline from img2dcm", in + "img2dcm p.jpg case.dcm", 1},
      {"JPEG baseline, chroma halved vertically", in + "convert p.bmp -sampling-factor 1x2 v.jpg && img2dcm v.jpg case.dcm", 1},
      {"JPEG baseline in 1 KB fragments", in + "img2dcm -i BMP p.bmp rgb.dcm && dcmcjpeg +eb +fs 1 rgb.dcm case.dcm", 1},
      {"native YBR_FULL", in + "img2dcm p.jpg j.dcm && gdcmconv --raw j.dcm case.dcm", 2},
      {"native RGB", in + "img2dcm -i BMP p.bmp case.dcm", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Sh(c.Make));
    TImageIO ours, viewer;
    ASSERT_TRUE(Load(ours, dir.File("case.dcm"))) << ours.AbortReason;
    EXPECT_EQ(ours.Warning, "");
    ASSERT_TRUE(Sh("dcmj2pnm '" + dir.File("case.dcm") + "' '" + dir.File("dcmtk.ppm") + "'"));
    ASSERT_TRUE(Load(viewer, dir.File("dcmtk.ppm")));
    ASSERT_EQ(ours.IEBitmap().GetWidth(), 203);
    ASSERT_EQ(ours.IEBitmap().GetHeight(), 151);
    EXPECT_LE(MaxDifference(ours.IEBitmap(), OurPixels(viewer.IEBitmap())), c.Tolerance);
  }
}

}  // namespace
}  // namespace pravik::interop
