// EXIF as exiftool sees it: a camera JPEG loaded and saved keeps every tag of
// its EXIF, GPS and interoperability directories with the same values, the
// rebuilt block passes exiftool's validation, and the thumbnail extracts.
#include <map>
#include <string>

#include "corpus_manifest.h"
#include "interop/interop.h"

namespace pravik::interop {
namespace {

// exiftool's "group:tag value" lines of the EXIF groups of a file.
std::map<std::string, std::string> ExifTags(const std::string& file, const std::string& out) {
  // Returns an empty map when exiftool fails, so a caller can tell a failed run from a file with
  // tags only by asserting the result is not empty.
  std::map<std::string, std::string> tags;
  // -G1 puts each tag's directory group (such as [IFD0], [ExifIFD], [GPS]) before its name, so one
  // name in two directories gives two keys. -n prints raw numeric values, not formatted text, so
  // values compare as numbers. -a keeps duplicate tags.
  if (!Sh("exiftool -a -G1 -s -n -EXIF:all '" + file + "' > '" + out + "'")) return tags;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Lines without the " : " separator are skipped. The value is everything after the first
    // separator, so a value that itself contains " : " stays whole.
    const auto colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    // "[Group]   Name" with the padding squeezed: "[Group] Name".
    std::istringstream words(line.substr(0, colon));
    std::string group, name;
    words >> group >> name;
    // For example, "[GPS]        GPSLatitudeRef        : S" gives key "[GPS] GPSLatitudeRef" and
    // value "S". A key seen twice keeps the value of its last line.
    const std::string key = group + " " + name;
    tags[key] = line.substr(colon + 3);
  }
  return tags;
}

// Returns the whole text of exiftool's validation report. The exit status of the run is ignored,
// so callers only search the text for "Warning".
std::string Validation(const std::string& file, const std::string& out) {
  Sh("exiftool -validate -warning -a '" + file + "' > '" + out + "'");
  std::ifstream in(out);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ExifInterop, CameraTagsSurviveJpegToJpeg) {
  PRAVIK_REQUIRE_TOOL("exiftool");
  ScratchDir dir;
  // The scratch files have fixed names, so each corpus file overwrites the previous one's outputs.
  for (const char* name : {"pillow/iptc.jpg", "pillow/pil_sample_rgb.jpg", "pillow/exif-200dpcm.jpg"}) {
    SCOPED_TRACE(name);
    const std::string source = CorpusDir() + name;
    TImageIO io;
    io.IOParams().JPEG_ENABLEADJUSTORIENTATION = false;
    ASSERT_TRUE(Load(io, source));
    const std::string out = dir.File("out.jpg");
    io.SaveToFileJpeg(out);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;

    // Both dumps are taken from files on disk: the untouched source and the file just saved.
    const auto before = ExifTags(source, dir.File("before.txt"));
    const auto after = ExifTags(out, dir.File("after.txt"));
    // Without this check, a failed exiftool run would give an empty map, and the loop below would
    // pass without comparing anything.
    ASSERT_FALSE(before.empty());
    // Only the source's tags are checked, so tags the writer adds are allowed.
    for (const auto& [key, value] : before) {
      // Where the thumbnail lies, and the picture's size, belong to the new file.
      if (key.find("ThumbnailOffset") != std::string::npos || key.find("ExifImage") != std::string::npos) continue;
      auto it = after.find(key);
      ASSERT_NE(it, after.end()) << key << " lost";
      EXPECT_EQ(it->second, value) << key;
    }
    // The second Validation call, which builds the failure message, runs only when the check
    // fails.
    EXPECT_EQ(Validation(out, dir.File("validate.txt")).find("Warning"), std::string::npos)
        << Validation(out, dir.File("validate.txt"));
    // -b writes the embedded thumbnail's raw bytes. Loading them must then find a format, which
    // shows the thumbnail is a readable image.
    ASSERT_TRUE(Sh("exiftool -b -ThumbnailImage '" + out + "' > '" + dir.File("thumb.jpg") + "'"));
    TImageIO thumb;
    EXPECT_TRUE(Load(thumb, dir.File("thumb.jpg")));
  }
}

// The camera's tags: EXIF, GPS and interoperability directories and the
// main directory's camera fields, not the image layout or the thumbnail.
bool CameraTag(const std::string& key) {
  // A key is excluded if it starts with "[IFD1]" (an rfind at position 0 is a prefix test) or
  // contains any of these names. For example, "[IFD0] Make" is kept, "[IFD0] ImageWidth" and
  // "[ExifIFD] ExifImageWidth" are dropped, and "[IFD1] Make" is dropped.
  static const char* kLayout[] = {"ImageWidth", "ImageHeight", "BitsPerSample", "Compression", "Photometric",
                                  "StripOffsets", "StripByteCounts", "RowsPerStrip", "SamplesPerPixel",
                                  "PlanarConfiguration", "YCbCrPositioning", "ExifImage", "ComponentsConfiguration",
                                  "SubfileType", "ExtraSamples"};
  if (key.rfind("[IFD1]", 0) == 0) return false;
  for (const char* l : kLayout)
    if (key.find(l) != std::string::npos) return false;
  return true;
}

// The source goes through a TIFF and back to JPEG. Both the TIFF and the final JPEG are compared
// with the original source, not with each other.
TEST(ExifInterop, CameraTagsSurviveJpegToTiffToJpeg) {
  PRAVIK_REQUIRE_TOOL("exiftool");
  ScratchDir dir;
  const std::string source = CorpusDir() + "pillow/iptc.jpg";
  TImageIO io;
  io.IOParams().JPEG_ENABLEADJUSTORIENTATION = false;
  ASSERT_TRUE(Load(io, source));
  const std::string tiff = dir.File("out.tif"), jpeg = dir.File("back.jpg");
  io.SaveToFileTIFF(tiff);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  TImageIO again;
  ASSERT_TRUE(Load(again, tiff));
  again.SaveToFileJpeg(jpeg);
  ASSERT_FALSE(again.AbortFlag) << again.AbortReason;

  const auto before = ExifTags(source, dir.File("before.txt"));
  for (const std::string& file : {tiff, jpeg}) {
    SCOPED_TRACE(file);
    // after.txt is overwritten for each file in the loop.
    const auto after = ExifTags(file, dir.File("after.txt"));
    for (const auto& [key, value] : before) {
      // Layout tags are skipped because each format writes its own strips, sizes and compression
      // fields.
      if (!CameraTag(key)) continue;
      auto it = after.find(key);
      ASSERT_NE(it, after.end()) << key << " lost";
      EXPECT_EQ(it->second, value) << key;
    }
    EXPECT_EQ(Validation(file, dir.File("validate.txt")).find("Warning"), std::string::npos)
        << Validation(file, dir.File("validate.txt"));
  }
}

// The EXIF block is built only from parameters, on a blank 32x16 image. No source file is
// involved.
TEST(ExifInterop, NegativeExposureAndGpsReadByExiftool) {
  PRAVIK_REQUIRE_TOOL("exiftool");
  ScratchDir dir;
  TImageIO io;
  io.IEBitmap().Allocate(32, 16, ie24RGB);
  TIOParamsVals& p = io.IOParams();
  p.EXIF_HASEXIF = true;
  p.EXIF_MAKE = "Pravik Test";
  // A negative value needs a signed field to survive the write; exiftool with -n must print it
  // back as -0.7.
  p.EXIF_EXPOSUREBIASVALUE = -0.7;
  p.EXIF_SHUTTERSPEEDVALUE = -2.5;
  p.EXIF_GPSLATITUDEREF = "S";
  p.EXIF_GPSLATITUDEDEGREES = 33;
  p.EXIF_GPSLATITUDEMINUTES = 51;
  // 33 + 51/60 + 35.9/3600 = 33.85997…, which -n prints as decimal degrees, so its first seven
  // characters are "33.8599". The hemisphere is carried by GPSLatitudeRef, not by a sign on this
  // value.
  p.EXIF_GPSLATITUDESECONDS = 35.9;
  p.EXIF_GPSVERSIONID = "2.3.0.0";
  p.SetEXIF_Orientation(1);
  const std::string out = dir.File("made.jpg");
  io.SaveToFileJpeg(out);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  const auto tags = ExifTags(out, dir.File("tags.txt"));
  // at() throws if exiftool did not report the tag, and gtest records that throw as a failure of
  // this test.
  EXPECT_EQ(tags.at("[ExifIFD] ExposureCompensation"), "-0.7");
  EXPECT_EQ(tags.at("[GPS] GPSLatitudeRef"), "S");
  EXPECT_EQ(tags.at("[GPS] GPSLatitude").substr(0, 7), "33.8599");
  EXPECT_EQ(tags.at("[IFD0] Make"), "Pravik Test");
  EXPECT_EQ(Validation(out, dir.File("validate.txt")).find("Warning"), std::string::npos)
      << Validation(out, dir.File("validate.txt"));
}

}  // namespace
}  // namespace pravik::interop
