/*
 * Tests for the file-format registry and for content detection: extension lookups, formats added
 * and removed at run time, and the order in which FindStreamFormat asks its steps. Detection
 * checks the magic numbers the registry owns first, then a fixed list of codec content tests.
 * ContentTestSwap replaces those tests for the length of a test, so they can record calls or
 * throw. Every detection call is checked to leave the stream position where it was. FindFileFormat
 * adds the file name, and with verification the content must agree with the extension.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "codecs/gif/gif_lzw.h"
#include "corpus_manifest.h"
#include "imageio/codec_table.h"
#include "imageio/base/params.h"
#include "imageio/base/paramtypes.h"
#include "imageio/registry.h"
#include "imageio/base/stream.h"
#include "imageio_test_util.h"

namespace pravik {
namespace {

using testing::ScratchDir;
using testing::WriteBytes;

// Pads the header to an exact size, with spaces by default, because several detection rules depend
// on the total length.
std::vector<std::uint8_t> Padded(std::vector<std::uint8_t> head, std::size_t size, std::uint8_t fill = 0x20) {
  head.resize(size, fill);
  return head;
}

// Copies the string without its terminating zero, then pads it.
std::vector<std::uint8_t> Text(const char* s, std::size_t size) {
  return Padded(std::vector<std::uint8_t>(s, s + std::strlen(s)), size);
}

// Swaps a detection step's test for the guard's life.
class ContentTestSwap {
 public:
  // Throws when the name is not found, so a renamed step fails the test instead of swapping
  // nothing. The destructor restores the saved function. Two guards on one step, as in the
  // ordering test, unwind in reverse order of construction.
  ContentTestSwap(const char* name, TIEContentTestFunc test) : step_(IEFindContentTest(name)) {
    if (step_ == nullptr) throw std::logic_error(name);
    saved_ = step_->Test;
    step_->Test = test;
  }
  ~ContentTestSwap() { step_->Test = saved_; }

 private:
  TIEContentTest* step_;
  TIEContentTestFunc saved_ = nullptr;
};

// Extension lookups ignore case, drop one leading dot, match only whole extensions and return null
// for empty input. GetExt counts from 0, so JPEG's four extensions are indices 0 to 3 and index 4
// is empty. AVI and BMPRAW have file types but no registry entry.
TEST(RegistryTest, EntriesAndExtensionLookups) {
  ASSERT_NE(IEFileFormatGetInfo2(".JPE"), nullptr);
  EXPECT_EQ(IEFileFormatGetInfo2(".JPE")->FileType, ioJPEG);
  EXPECT_EQ(IEFileFormatGetInfo2("tiff")->FileType, ioTIFF);
  EXPECT_EQ(IEFileFormatGetInfo2("Dicom")->FileType, ioDICOM);
  EXPECT_EQ(IEFileFormatGetInfo2(".pix")->FileType, ioTGA);
  EXPECT_EQ(IEFileFormatGetInfo2(""), nullptr);
  EXPECT_EQ(IEFileFormatGetInfo2("."), nullptr);
  EXPECT_EQ(IEFileFormatGetInfo2("..jpg"), nullptr);  // only one dot is dropped
  EXPECT_EQ(IEFileFormatGetInfo2("jp"), nullptr);    // whole extensions only
  EXPECT_EQ(IEFileFormatGetExt(ioJPEG, 1), "JPEG");
  EXPECT_EQ(IEFileFormatGetExtCount(ioJPEG), 4);
  EXPECT_EQ(IEFileFormatGetExt(ioJPEG, 4), "");
  EXPECT_EQ(IEFileFormatGetExt(ioAVI, 0), "");
  EXPECT_EQ(IEFileFormatGetExtCount(ioAVI), 0);
  EXPECT_EQ(IEFileFormatGetInfo(ioAVI), nullptr);
  EXPECT_EQ(IEFileFormatGetInfo(ioBMPRAW), nullptr);
  EXPECT_EQ(IEFileFormatGetInfo(ioPNG)->FullName, "Portable Network Graphics");
  // DialogPages is a bit mask, here holding the single bit for ppPNG.
  EXPECT_EQ(IEFileFormatGetInfo(ioPNG)->DialogPages, 1u << ppPNG);
  EXPECT_EQ(IEExtToFileFormat(".cr2"), ioRAW);
  EXPECT_EQ(IEExtToFileFormat(".zzz"), 0);
  EXPECT_TRUE(IEIsInternalFormat("PSD"));
  EXPECT_FALSE(IEIsInternalFormat("zzz"));
  // Registry order: DICOM sits between PNG and the metafiles.
  EXPECT_EQ(IEFileFormatAt(8)->FileType, ioDICOM);
  // Tests that add formats remove them again, so this count holds whatever order the tests run in.
  EXPECT_EQ(IEFileFormatCount(), 28);
  EXPECT_EQ(IEExtToFileFormat(".heic"), ioHEIF);
  EXPECT_EQ(IEExtToFileFormat(".avif"), ioAVIF);
}

// IsKnownFormat is true only for readable formats. The extension is taken from the last path
// component, after either separator, so dir.png/noext has none.
TEST(RegistryTest, KnownFormatsAreTheReadableOnes) {
  EXPECT_FALSE(IsKnownFormat("a.pdf"));
  EXPECT_FALSE(IsKnownFormat("b.PS"));
  EXPECT_TRUE(IsKnownFormat("a.PNG"));
  EXPECT_TRUE(IsKnownFormat("C:\\x.y\\photo.cur"));
  EXPECT_FALSE(IsKnownFormat("noext"));
  EXPECT_FALSE(IsKnownFormat("dir.png/noext"));
}

// Registers type 900 with two extensions and a try function but no read function. It is then found
// by extension and by content, yet it is neither internal nor known. Removing it empties both
// lookups and the record's type name.
TEST(RegistryTest, RunTimeFormatsAddRemoveAndGIFStatus) {
  auto entry = std::make_unique<TIEFileFormatInfo>();
  entry->FileType = 900;
  entry->FullName = "Test format";
  entry->Extensions = "TST;TS2";
  // Reads three bytes from the current position. The second FindStreamFormat call on the same
  // stream works only because detection restores the position.
  entry->TryFunction = [](TStream& s, int) {
    char b[3] = {};
    return s.Read(b, 3) == 3 && std::memcmp(b, "TST", 3) == 0;
  };
  IEFileFormatAdd(std::move(entry));
  EXPECT_EQ(IEExtToFileFormat("ts2"), 900);
  EXPECT_FALSE(IEIsInternalFormat("ts2"));
  EXPECT_FALSE(IsKnownFormat("x.tst"));  // no read function
  TMemoryStream m(Text("TST..", 40));
  EXPECT_EQ(FindStreamFormat(m), 900);  // asked after the built-in tests
  // The record, which sits below the registry, names it through the lookup
  // the registry handed in; gone with the entry.
  TIOParamsVals p;
  p.FILETYPE = 900;
  // The type name is the full name followed by the first extension in brackets.
  EXPECT_EQ(p.GetFileTypeStr(), "Test format (TST)");
  IEFileFormatRemove(900);
  EXPECT_EQ(IEFileFormatGetInfo(900), nullptr);
  EXPECT_EQ(FindStreamFormat(m), 0);
  EXPECT_EQ(p.GetFileTypeStr(), "");

  // Without the default GIF coders installed, the GIF entry can neither read nor write.
  IEUpdateGIFStatus();
  EXPECT_EQ(IEFileFormatGetInfo(ioGIF)->ReadFunction != nullptr, DefGIF_LZWDECOMPFUNC != nullptr);
  EXPECT_EQ(IEFileFormatGetInfo(ioGIF)->WriteFunction != nullptr, DefGIF_LZWCOMPFUNC != nullptr);
  IEFileFormatGetInfo(ioGIF)->ReadFunction = IEFileFormatGetInfo(ioBMP)->ReadFunction;
  IEFileFormatGetInfo(ioGIF)->WriteFunction = IEFileFormatGetInfo(ioBMP)->WriteFunction;
}

// ---- content detection ------------------------------------------------------------------

TEST(DetectionTest, RegistryOwnedMagicNumbers) {
  // Each magic number also needs a minimum total length. BM needs 15 bytes and GIF needs 14, so
  // the same header one byte shorter is not recognised.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int expected;
  };
  // The PCX header needs all 129 bytes and the value 5 in byte 1. The 128-byte copy and the copy
  // with 6 in byte 1 both fail.
  std::vector<std::uint8_t> pcx(129, 0);
  pcx[0] = 0x0A;
  pcx[1] = 5;
  pcx[2] = 1;
  pcx[3] = 8;
  std::vector<std::uint8_t> pcxBadVersion = pcx;
  pcxBadVersion[1] = 6;
  const std::vector<std::uint8_t> pcxShort(pcx.begin(), pcx.begin() + 128);
  std::vector<std::uint8_t> avi = Text("RIFF....AVI LIST", 16);
  const Case cases[] = {
      {"BM, 20 bytes", Text("BM", 20), ioBMP},
      {"BM, 15 bytes", Text("BM", 15), ioBMP},
      {"BM, 14 bytes", Text("BM", 14), 0},
      {"GIF, 14 bytes", Text("GIF89a", 14), ioGIF},
      {"GIF, exactly 13 bytes", Text("GIF89a", 13), 0},
      {"tagged JFIF", Padded({'J', 'F', 'I', 'F', 0}, 13), ioJPEG},
      {"JFIF without zero", Text("JFIFX", 13), 0},
      {"tagged JFIF, 12 bytes", Padded({'J', 'F', 'I', 'F', 0}, 12), 0},
      {"tagged PCX2", Padded({'P', 'C', 'X', '2', 0}, 13), ioPCX},
      {"PCX tag", Padded({'P', 'C', 'X', 0}, 5), ioPCX},
      {"PCX tag, 4 bytes", Padded({'P', 'C', 'X', 0}, 4), 0},
      {"PCX header", pcx, ioPCX},
      {"PCX header, version 6", pcxBadVersion, 0},
      {"PCX header, 128 bytes", pcxShort, 0},
      {"tagged TIFF", Padded({'T', 'I', 'F', 'F', 0}, 13), ioTIFF},
      {"video", avi, ioAVI},
      {"video, 11 bytes", std::vector<std::uint8_t>(avi.begin(), avi.begin() + 11), 0},
      {"text", Text("hello world, not an image", 300), 0},
      {"empty", {}, 0},
  };
  // Every case, found or not, must leave the stream at position 0.
  for (const Case& c : cases) {
    TMemoryStream m(c.bytes);
    EXPECT_EQ(FindStreamFormat(m), c.expected) << c.what;
    EXPECT_EQ(m.GetPosition(), 0) << c.what;
  }
}

// Detection reads from the current position, not from byte 0. The BM header at offset 7 is found
// and the position returns to 7. Starting past the end finds nothing and still restores position
// 100.
TEST(DetectionTest, StartsAtTheCurrentPositionAndRestoresIt) {
  std::vector<std::uint8_t> bytes = Text("junk", 7);
  const auto bmp = Text("BM", 30);
  bytes.insert(bytes.end(), bmp.begin(), bmp.end());
  TMemoryStream m(bytes);
  m.Seek(7, soBeginning);
  EXPECT_EQ(FindStreamFormat(m), ioBMP);
  EXPECT_EQ(m.GetPosition(), 7);
  m.Seek(100, soBeginning);  // past the end: nothing to find, nothing to break
  EXPECT_EQ(FindStreamFormat(m), 0);
  EXPECT_EQ(m.GetPosition(), 100);
}

// The codec-owned steps are asked in a fixed order; a step that moves the
// stream does not disturb the next; a throwing step ends the detection.
TEST(DetectionTest, CodecStepsAreAskedInOrder) {
  // Static so the lambdas built by the macro can use it without a capture.
  static std::vector<std::string> asked;
  asked.clear();
// Each recording step notes its name, reads four bytes to move the stream, and rejects, so
// detection goes on to the next step.
#define PRAVIK_RECORD(name)                     \
  [](TStream& s) {                              \
    asked.push_back(name);                      \
    char b[4];                                  \
    s.Read(b, 4);                               \
    return false;                               \
  }
  ContentTestSwap tiff("IsTIFFStream", PRAVIK_RECORD("tiff"));
  ContentTestSwap png("IsPNGStream", PRAVIK_RECORD("png"));
  ContentTestSwap ico("ICOTryStream", PRAVIK_RECORD("ico"));
  ContentTestSwap cur("CURTryStream", PRAVIK_RECORD("cur"));
  ContentTestSwap tga("TryTGA", PRAVIK_RECORD("tga"));
  ContentTestSwap pxm("TryPXM", PRAVIK_RECORD("pxm"));
  ContentTestSwap jpeg("JpegTryStream", PRAVIK_RECORD("jpeg"));
  ContentTestSwap jp2("J2KTryStreamJP2", PRAVIK_RECORD("jp2"));
  ContentTestSwap j2k("J2KTryStreamJ2K", PRAVIK_RECORD("j2k"));
  // The last step accepts 8BPS, so every earlier step has been asked and has rejected before ioPSD
  // comes back.
  ContentTestSwap psd("IETryPSD", [](TStream& s) {
    asked.push_back("psd");
    char b[4];
    return s.Read(b, 4) == 4 && std::memcmp(b, "8BPS", 4) == 0;
  });
#undef PRAVIK_RECORD
  TMemoryStream m(Text("8BPS", 64));
  EXPECT_EQ(FindStreamFormat(m), ioPSD);
  const std::vector<std::string> expected = {"tiff", "png", "ico", "cur", "tga", "pxm", "jpeg", "jp2", "j2k", "psd"};
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(m.GetPosition(), 0);

  // Magic numbers come first: a "BM" file never reaches the codec tests.
  asked.clear();
  TMemoryStream bmp(Text("BM", 64));
  EXPECT_EQ(FindStreamFormat(bmp), ioBMP);
  EXPECT_TRUE(asked.empty());

  // A throwing test ends the detection with nothing found.
  ContentTestSwap boom("ICOTryStream", [](TStream&) -> bool { throw std::runtime_error("bad"); });
  // The throwing replacement sits on the ICO step, before PSD, so the 8BPS data is never reached.
  // The result is 0 and the position is restored.
  TMemoryStream any(Text("8BPS", 64));
  EXPECT_EQ(FindStreamFormat(any), 0);
  EXPECT_EQ(any.GetPosition(), 0);
}

// Without verification, content alone decides. With verification, the extension's format must
// match, so a BMP named .jpg or .foo gives 0. Missing files, folders and an empty name give 0, and
// a name with non-ASCII characters still opens.
TEST(DetectionTest, FileFormatCombinesContentAndExtension) {
  ScratchDir dir;
  const auto bmp = Text("BM", 40);
  WriteBytes(dir.File("x.jpg"), bmp);
  WriteBytes(dir.File("x.bmp"), bmp);
  WriteBytes(dir.File("x.foo"), bmp);
  WriteBytes(dir.File("x.txt"), Text("plain text", 40));
  WriteBytes(dir.File("photo.\xC3\xA9t\xC3\xA9.bmp"), bmp);
  // Content decides without verification...
  EXPECT_EQ(FindFileFormat(dir.File("x.jpg"), false), ioBMP);
  EXPECT_EQ(FindFileFormat(dir.File("x.foo"), false), ioBMP);
  EXPECT_EQ(FindFileFormat(dir.File("photo.\xC3\xA9t\xC3\xA9.bmp"), false), ioBMP);
  // ...and must agree with the extension with it.
  EXPECT_EQ(FindFileFormat(dir.File("x.jpg"), true), 0);
  EXPECT_EQ(FindFileFormat(dir.File("x.foo"), true), 0);
  EXPECT_EQ(FindFileFormat(dir.File("x.bmp"), true), ioBMP);
  EXPECT_EQ(FindFileFormat(dir.File("x.txt"), false), 0);
  EXPECT_EQ(FindFileFormat(dir.File("missing.bmp"), false), 0);
  EXPECT_EQ(FindFileFormat(IEPathToUTF8(dir.Path()), false), 0);  // a folder
  EXPECT_EQ(FindFileFormat("", false), 0);

  // A TIFF with a camera-raw name is camera raw.
  const auto tiff = Padded({'T', 'I', 'F', 'F', 0}, 20);
  WriteBytes(dir.File("x.nef"), tiff);
  WriteBytes(dir.File("x.tif"), tiff);
  EXPECT_EQ(FindFileFormat(dir.File("x.nef"), false), ioRAW);
  EXPECT_EQ(FindFileFormat(dir.File("x.tif"), false), ioTIFF);

  // Icons and cursors take the extension's id when verified.
  ContentTestSwap ico("ICOTryStream", [](TStream& s) {
    std::uint8_t b[4];
    return s.Read(b, 4) == 4 && b[0] == 0 && b[2] == 1;
  });
  WriteBytes(dir.File("a.cur"), {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(FindFileFormat(dir.File("a.cur"), false), ioICO);
  EXPECT_EQ(FindFileFormat(dir.File("a.cur"), true), ioCUR);

  // Formats registered at run time follow their extension.
  auto entry = std::make_unique<TIEFileFormatInfo>();
  entry->FileType = 901;
  entry->Extensions = "EXT";
  IEFileFormatAdd(std::move(entry));
  WriteBytes(dir.File("b.ext"), bmp);
  EXPECT_EQ(FindFileFormat(dir.File("b.ext"), false), 901);
  IEFileFormatRemove(901);
}

// Files written by other programs, for the formats whose magic the registry owns.
TEST(DetectionTest, CorpusFilesOfRegistryOwnedFormats) {
  // Skips when the manifest is empty. Every file is detected for the position check, but only BMP,
  // GIF and PCX files marked referenceOk are compared, and more than 40 of them must be.
  const std::vector<CorpusFile> manifest = ReadCorpusManifest();
  if (manifest.empty()) GTEST_SKIP() << "corpus not available";
  int checked = 0;
  for (const CorpusFile& f : manifest) {
    const std::string& path = f.path;
    const std::string& format = f.format;
    const std::string file = CorpusDir() + path;
    // Every file: detection never raises and leaves the position alone.
    TFileStream s(file, TFileMode::fmOpenRead);
    // Seeks to 0 first so that the check after detection compares against a known position.
    s.Seek(0, soBeginning);
    const int found = FindStreamFormat(s);
    EXPECT_EQ(s.GetPosition(), 0) << path;
    int expected = -1;
    if (format == "BMP" || format == "BMP2" || format == "BMP3") expected = ioBMP;
    if (format == "GIF") expected = ioGIF;
    if (format == "PCX") expected = ioPCX;
    if (expected < 0 || !f.referenceOk) continue;
    EXPECT_EQ(found, expected) << path;
    EXPECT_EQ(FindFileFormat(file, false), expected) << path;
    ++checked;
  }
  EXPECT_GT(checked, 40);
}

}  // namespace
}  // namespace pravik
