/*
 * Tests the TImageIO front end by putting fake readers and writers into codec slots with CodecSwap
 * guards, then driving loads, parameter-only reads, saves and resolution changes. Each test checks
 * the params record, AbortFlag and AbortReason, the progress reports and how often the finish
 * callback ran. FakeFile builds input whose first bytes make content detection choose the BMP
 * slot, and FakeRead parses it; its mode byte selects success, a progress failure or an exception.
 * Every FrontTest owns a scratch folder and a TImageIO whose callbacks append to reports and count
 * into finished. The globals gLastPreview and gWriterSaw let tests see what the fakes were handed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "imageio/codec_table.h"
#include "imageio/imageio.h"
#include "imageio/base/reader.h"
#include "imageio/registry.h"
#include "imageio_test_util.h"

namespace pravik {
namespace {

using testing::Bytes;
using testing::CodecSwap;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

// ---- a fake codec -----------------------------------------------------------------------
// File: "BM" (so that content detection finds the BMP slot), width, height,
// then a mode byte: 0 fine, 1 bad data, 2 the reader throws.
std::vector<std::uint8_t> FakeFile(std::uint8_t w, std::uint8_t h, std::uint8_t mode = 0) {
  // The buffer is 32 zero bytes; only the first five are set below, and the rest is padding.
  std::vector<std::uint8_t> b(32, 0);
  b[0] = 'B';
  b[1] = 'M';
  b[2] = w;
  b[3] = h;
  b[4] = mode;
  return b;
}

// FakeRead sets this on every call, so a test can tell whether the front end asked for a
// preview-only read.
bool gLastPreview = false;

void FakeRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  gLastPreview = preview;
  TIEReader r(stream);
  // Read big-endian, the bytes 'B' and 'M' give 0x424D, the value compared below.
  const std::uint16_t magic = r.U16BE();
  const int w = r.U8(), h = r.U8(), mode = r.U8();
  // A short stream, a wrong magic, a zero size and mode 1 all end through progress.Fail with one
  // reason, which tests expect back as AbortReason.
  if (r.Failed() || magic != 0x424D || w == 0 || h == 0 || mode == 1) return progress.Fail("not a test image");
  // Mode 2 throws instead, so tests can check how the front end passes a reader's exception on.
  if (mode == 2) throw std::runtime_error("reader blew up");
  params.WIDTH = w;
  params.HEIGHT = h;
  // The first load test sets XMP_INFO beforehand; finding "read" here afterwards shows the earlier
  // value was reset before this reader ran.
  params.XMP_INFO = "read";
  // A preview fills only the size fields and leaves the bitmap untouched, which
  // ParamsOnlyReadsThePreview checks.
  if (preview) return;
  bitmap.Allocate(w, h, ie24RGB);
  bitmap.Fill(0);
  // Each of the h rows is 100/h per cent; with h = 2 the reports are 50 and 100, the first two
  // values the first load test expects.
  progress.PerCentFactor = 100.0 / h;
  for (int y = 0; y < h; ++y) {
    progress.ReportDone(y + 1);
    // Stops after the row whose report saw the abort flag, so a Cancel in the callback ends the
    // read at once.
    if (progress.Aborted()) return;
  }
}

// Writes one 16-byte block per row, testing the abort flag after each.
void FakeWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  // Every row is 16 'N' bytes whatever the width, so 3 rows give 48 bytes and 10 rows give 160,
  // sizes the save tests check.
  const std::vector<std::uint8_t> row(16, 'N');
  progress.PerCentFactor = 100.0 / bitmap.GetHeight();
  for (int y = 0; y < bitmap.GetHeight(); ++y) {
    // The stream write goes through the caller's abort flag, so a short stream write also shows up
    // as AbortFlag on the front end.
    SafeStreamWrite(stream, *progress.AbortFlag, row.data(), 16);
    progress.ReportDone(y + 1);
    if (progress.Aborted()) return;
  }
}

// Writes 12 bytes before failing, so a test can check that partial output never replaces an
// existing target.
void FakeWriteFailsMidway(TStream& stream, TIEBitmap&, TIOParamsVals&, TProgressRec& progress) {
  SafeStreamWrite(stream, *progress.AbortFlag, "HALF-WRITTEN", 12);
  progress.Fail("out of colours");
}

// Same partial write, but ends with an exception instead of a progress failure.
void FakeWriteThrowsMidway(TStream& stream, TIEBitmap&, TIOParamsVals&, TProgressRec& progress) {
  SafeStreamWrite(stream, *progress.AbortFlag, "HALF-WRITTEN", 12);
  throw std::runtime_error("codec library error");
}

class FrontTest : public ::testing::Test {
 protected:
  // swap_ is declared first, so it is built before io and destroyed after it: the BMP slot holds
  // the fakes for io's whole life.
  FrontTest() : swap_(ioBMP, FakeRead, FakeWrite) {
    // Every per cent value is appended, and tests compare the whole sequence, not just the last
    // value.
    io.OnProgress = [this](void*, int per) { reports.push_back(per); };
    io.OnFinishWork = [this](void*) { ++finished; };
  }
  // Gives io an image to save without running any reader.
  void Loaded(int w, int h) {
    io.IEBitmap().Allocate(w, h, ie24RGB);
    io.IEBitmap().Fill(0);
  }

  CodecSwap swap_;
  ScratchDir dir;
  TImageIO io;
  std::vector<int> reports;
  int finished = 0;
};

// ---- loading ------------------------------------------------------------------------------

TEST_F(FrontTest, LoadFrameRecordsTheResultAndFinishesWith100) {
  const std::string file = dir.File("a.bmp");
  WriteBytes(file, FakeFile(4, 2));
  io.IOParams().XMP_INFO = "from the previous file";
  io.IOParams().JPEG_QUALITY = 55;
  io.LoadFromFileBMP(file);
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "");
  EXPECT_EQ(io.IOParams().FILETYPE, ioBMP);
  EXPECT_EQ(io.IOParams().FILENAME, file);
  EXPECT_EQ(io.IOParams().XMP_INFO, "read");  // ResetInfo ran before the reader
  EXPECT_EQ(io.IOParams().JPEG_QUALITY, 55);  // writer settings survive
  // The fake reader gives no resolution, so 300 here is the default the front end fills in after a
  // load.
  EXPECT_EQ(io.IOParams().DPIX(), 300);       // CheckDPI: the reader gave none
  EXPECT_EQ(io.IEBitmap().GetWidth(), 4);
  EXPECT_FALSE(gLastPreview);
  // 50 and 100 come from FakeRead's two rows; the final 100 is the front end's own finishing
  // report.
  EXPECT_EQ(reports, (std::vector<int>{50, 100, 100}));
  EXPECT_EQ(finished, 1);
}

TEST_F(FrontTest, ReaderThatRejectsTheDataStillRecordsItsFormat) {
  const std::string file = dir.File("bad.bmp");
  WriteBytes(file, FakeFile(4, 2, 1));
  io.LoadFromFileAuto(file);  // unrecognised content would also end here by extension
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "not a test image");
  // Content detection chose BMP before the reader failed, so the format stays recorded even though
  // the load aborted.
  EXPECT_EQ(io.IOParams().FILETYPE, ioBMP);
  EXPECT_EQ(finished, 1);
}

TEST_F(FrontTest, ReaderExceptionPassesAfterTheFinishingStep) {
  const std::string file = dir.File("boom.bmp");
  WriteBytes(file, FakeFile(4, 2, 2));
  // The exception reaches the caller only after the finishing step, so the final 100 report and
  // the finish callback have already run.
  EXPECT_THROW(io.LoadFromFileBMP(file), std::runtime_error);
  EXPECT_EQ(finished, 1);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 100);
  // A thrown read does not record the format, unlike a read that fails through progress.
  EXPECT_NE(io.IOParams().FILETYPE, ioBMP);
}

TEST_F(FrontTest, MissingFileRaisesBeforeTheFrame) {
  // Opening fails before any progress, so neither callback fires.
  EXPECT_THROW(io.LoadFromFileBMP(dir.File("missing.bmp")), EFOpenError);
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(reports.empty());
}

TEST_F(FrontTest, ContentWinsOverExtension) {
  const std::string file = dir.File("really-a-bmp.png");
  // The .png name carries BMP content, and the content decides.
  WriteBytes(file, FakeFile(3, 3));
  io.LoadFromFileAuto(file);
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.IOParams().FILETYPE, ioBMP);
}

TEST_F(FrontTest, NothingToLoadLeavesFileTypeZero) {
  WriteBytes(dir.File("ok.bmp"), FakeFile(2, 2));
  WriteBytes(dir.File("x.foo"), Bytes("plain text that no test knows"));
  // A RIFF header whose form type is "AVI ", padded to 64 bytes; clip.bin repeats it without the
  // extension, so its reason must come from content.
  std::vector<std::uint8_t> avi = {'R', 'I', 'F', 'F', 0x10, 0, 0, 0, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T'};
  avi.resize(64, 0);
  WriteBytes(dir.File("clip.avi"), avi);
  WriteBytes(dir.File("clip.bin"), avi);
  WriteBytes(dir.File("pic.png"), Bytes("not really a png at all"));
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"x.foo", "unknown image format"},
      {"clip.avi", "AVI support is not built"},
      {"clip.bin", "AVI support is not built"},
      {"pic.png", "PNG support is not built"},  // by extension, to a codec not in this build
      {"missing.foo", "unknown image format"},
  };
  // These guards empty the PNG and AVI slots until the test ends, so those formats report "not
  // built".
  CodecSwap noPNG(ioPNG, nullptr, nullptr);  // a codec missing from the build
  CodecSwap noAVI(ioAVI, nullptr, nullptr);  // and the video reader
  for (const Case& c : cases) {
    // Each case starts from a good 2x2 load, so the test can see a failed load clear FILETYPE and
    // FILENAME yet keep the old buffer.
    io.LoadFromFileAuto(dir.File("ok.bmp"));
    ASSERT_EQ(io.IOParams().FILETYPE, ioBMP);
    // Reset so each case counts exactly its own finishing step.
    finished = 0;
    io.LoadFromFileAuto(dir.File(c.name));
    EXPECT_TRUE(io.AbortFlag) << c.name;
    EXPECT_EQ(io.IOParams().FILETYPE, 0) << c.name;
    EXPECT_EQ(io.IOParams().FILENAME, "") << c.name;
    EXPECT_EQ(io.AbortReason, c.reason) << c.name;
    EXPECT_EQ(finished, 1) << c.name;
    EXPECT_EQ(io.IEBitmap().GetWidth(), 2) << c.name;  // the buffer is unchanged
  }
  // An empty name and URL-style names abort without a file ever being opened, and clear the
  // recorded format.
  for (const char* name : {"", "http://example.com/a.bmp", "FTP://host/a.bmp"}) {
    io.LoadFromFile(name);
    EXPECT_TRUE(io.AbortFlag) << name;
    EXPECT_EQ(io.IOParams().FILETYPE, 0) << name;
  }
}

TEST_F(FrontTest, WrapperOfACodecNotInTheBuildFailsCleanly) {
  // A reader left out of the build (the TIFF slot emptied for the test).
  TIECodec& tiff = IECodecFor(ioTIFF);
  // The slot is copied and restored straight after the call, before the checks, so later tests see
  // the real codec table.
  const TIECodec savedTiff = tiff;
  tiff.Read = nullptr;
  // The empty slot is found before the file is opened, so the missing file raises no EFOpenError.
  io.LoadFromFileTIFF(dir.File("missing.tif"));  // not even opened
  tiff = savedTiff;
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.IOParams().FILETYPE, 0);
  EXPECT_EQ(io.AbortReason, "TIFF support is not built");
  EXPECT_EQ(finished, 1);
  // Gives the save an image, so it reaches the empty-writer check instead of stopping at "there is
  // no image to save".
  Loaded(2, 2);
  // A writer left out of the build (the GIF slot emptied for the test).
  TIECodec& gif = IECodecFor(ioGIF);
  const TIECodec saved = gif;
  gif.Write = nullptr;
  io.SaveToFileGIF(dir.File("out.gif"));
  gif = saved;
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "GIF support is not built");
  // Neither the target nor any temporary file was created.
  EXPECT_TRUE(dir.Entries().empty());
}

TEST_F(FrontTest, StreamLoadsByContent) {
  // A stream load has no name, so FILENAME stays empty, and the format comes only from content.
  TMemoryStream m(FakeFile(5, 1));
  io.LoadFromStream(m);
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.IOParams().FILETYPE, ioBMP);
  EXPECT_EQ(io.IOParams().FILENAME, "");
  EXPECT_EQ(io.IEBitmap().GetWidth(), 5);
  TMemoryStream junk(Bytes("nothing known here"));
  // Content that matches no format aborts and clears the recorded type.
  io.LoadFromStream(junk);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.IOParams().FILETYPE, 0);
}

TEST_F(FrontTest, ParamsOnlyReadsThePreview) {
  const std::string file = dir.File("p.bmp");
  WriteBytes(file, FakeFile(7, 3));
  // Reads only the preview: size fields are filled while the bitmap stays empty.
  io.ParamsFromFile(file);
  EXPECT_TRUE(gLastPreview);
  EXPECT_EQ(io.IOParams().FILETYPE, ioBMP);
  EXPECT_EQ(io.IOParams().WIDTH, 7);
  EXPECT_TRUE(io.IEBitmap().IsEmpty());
  EXPECT_EQ(reports, std::vector<int>{100});  // no reports from the reader itself
  WriteBytes(file, FakeFile(7, 3, 1));
  // A reader failure with the format given explicitly also leaves FILETYPE 0.
  io.ParamsFromFileFormat(file, ioBMP);
  EXPECT_EQ(io.IOParams().FILETYPE, 0);
  // Here a missing file does not throw, unlike LoadFromFileBMP; it just leaves FILETYPE 0.
  io.ParamsFromFile(dir.File("missing.bmp"));
  EXPECT_EQ(io.IOParams().FILETYPE, 0);
}

// ---- saving -------------------------------------------------------------------------------

TEST_F(FrontTest, SaveReplacesTheTargetOnlyWhenTheWriterSucceeded) {
  const std::string target = dir.File("out.bmp");
  // The target exists beforehand, so the failing cases can prove its content survives.
  WriteBytes(target, Bytes("OLD"));
  Loaded(4, 3);
  struct Case {
    const char* what;
    TIECodecWriteProc writer;
    bool throws;
  };
  const Case failing[] = {
      {"aborts", FakeWriteFailsMidway, false},
      {"throws", FakeWriteThrowsMidway, true},
  };
  for (const Case& c : failing) {
    // Scoped to one iteration: the slot returns to the fixture's FakeWrite after each case.
    CodecSwap failingWriter(ioBMP, FakeRead, c.writer);
    finished = 0;
    if (c.throws) {
      EXPECT_THROW(io.SaveToFileBMP(target), std::runtime_error) << c.what;
    } else {
      io.SaveToFileBMP(target);
      EXPECT_TRUE(io.AbortFlag) << c.what;
      EXPECT_EQ(io.AbortReason, "out of colours");
      EXPECT_EQ(io.IOParams().FILETYPE, ioBMP) << c.what;
    }
    EXPECT_EQ(finished, 1) << c.what;
    // Both the abort and the exception leave the old target byte for byte.
    EXPECT_EQ(ReadBytes(target), Bytes("OLD")) << c.what;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bmp"}) << c.what;  // no temporary left
  }
  namespace fs = std::filesystem;
  // Permissions set on the existing target, so the successful save can be checked to keep them on
  // the replaced file.
  const auto perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(IEPathFromUTF8(target), perms);
  io.SaveToFileBMP(target);
  EXPECT_FALSE(io.AbortFlag);
  // Three rows of 16 'N' bytes from FakeWrite: 48 bytes.
  EXPECT_EQ(ReadBytes(target), std::vector<std::uint8_t>(48, 'N'));
#ifndef _WIN32
  EXPECT_EQ(fs::status(IEPathFromUTF8(target)).permissions() & fs::perms::all, perms);
#endif
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bmp"});
  EXPECT_EQ(io.IOParams().FILENAME, target);

  // A failed first save leaves no file at all.
  CodecSwap failingWriter(ioBMP, FakeRead, FakeWriteFailsMidway);
  // With no earlier file, the failing writer leaves nothing behind.
  io.SaveToFileBMP(dir.File("new.bmp"));
  EXPECT_FALSE(IEFileExists(dir.File("new.bmp")));
}

TEST_F(FrontTest, UserStopDuringSaveLeavesNoPartialFile) {
  Loaded(8, 10);
  io.OnProgress = [this](void*, int per) {
    reports.push_back(per);
    // With 10 rows the first report is 10 per cent; setting the flag there stops FakeWrite after
    // its first row.
    if (per < 100) io.AbortFlag = true;  // Cancel pressed at the first report
  };
  io.SaveToFileBMP(dir.File("stopped.bmp"));
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.IOParams().FILETYPE, ioBMP);
  EXPECT_FALSE(IEFileExists(dir.File("stopped.bmp")));
  EXPECT_TRUE(dir.Entries().empty());
  // The writer's single 10, then the front end's finishing 100.
  EXPECT_EQ(reports, (std::vector<int>{10, 100}));
  // The next save clears the flag before writing.
  io.OnProgress = nullptr;
  io.SaveToFileBMP(dir.File("again.bmp"));
  EXPECT_FALSE(io.AbortFlag);
  // Ten rows of 16 bytes: 160.
  EXPECT_EQ(ReadBytes(dir.File("again.bmp")).size(), 160u);
}

TEST_F(FrontTest, UncreatableTargetRaisesBeforeAnyProgress) {
  Loaded(2, 2);
  // Set to GIF so the test can see that a failed create leaves the record unchanged.
  io.IOParams().FILETYPE = ioGIF;
  const std::string target = dir.File("no-such-folder/out.bmp");
  try {
    io.SaveToFileBMP(target);
    FAIL() << "saved into a missing folder";
  } catch (const EFCreateError& e) {
    const std::string what = e.what();
    // The error names the requested path, checked by the quoted prefix and the quoted file name.
    EXPECT_NE(what.find("Cannot create file \""), std::string::npos) << what;
    EXPECT_NE(what.find("out.bmp\". "), std::string::npos) << what;  // the target, not a temporary name
  }
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(io.IOParams().FILETYPE, ioGIF);
}

TEST_F(FrontTest, UnicodeTargetName) {
  Loaded(2, 1);
  // A non-ASCII UTF-8 file name, written and read back through the same path conversion.
  const std::string target = dir.File("\xE5\x9B\xBE\xE5\x83\x8F-\xC3\xBC.bmp");
  io.SaveToFile(target);
  EXPECT_FALSE(io.AbortFlag);
  // One row of 16 bytes.
  EXPECT_EQ(ReadBytes(target).size(), 16u);
  io.LoadFromFileAuto(target);
  // The content fails FakeRead's check, yet the .bmp extension still picks the BMP reader, so the
  // format is recorded.
  EXPECT_TRUE(io.AbortFlag);  // "NNN..." is not a test image, but it is read by extension
  EXPECT_EQ(io.IOParams().FILETYPE, ioBMP);
}

TEST_F(FrontTest, SaveToFileChoosesTheWriterByExtension) {
  // The JPEG slot gets only a writer, the fake one.
  CodecSwap jpeg(ioJPEG, nullptr, FakeWrite);
  Loaded(2, 1);
  // The upper-case extension still picks the JPEG writer.
  io.SaveToFile(dir.File("a.JPG"));
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.IOParams().FILETYPE, ioJPEG);
  EXPECT_TRUE(IEFileExists(dir.File("a.JPG")));

  // An unknown extension aborts and creates no file.
  io.SaveToFile(dir.File("a.xyz"));
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_FALSE(IEFileExists(dir.File("a.xyz")));
  io.AbortFlag = false;
  io.SaveToFile("");  // does nothing at all
  EXPECT_FALSE(io.AbortFlag);

  TMemoryStream m;
  io.SaveToStream(m, ioJPEG);
  // One row of 16 bytes, written by the JPEG slot's fake writer.
  EXPECT_EQ(m.GetSize(), 16);
  io.SaveToStream(m, ioCUR);  // cursors cannot be written
  EXPECT_TRUE(io.AbortFlag);
}

TEST_F(FrontTest, NothingToSave) {
  // A fresh TImageIO has an empty bitmap, so the save stops before any file is created.
  io.SaveToFileBMP(dir.File("empty.bmp"));
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "there is no image to save");
  EXPECT_FALSE(IEFileExists(dir.File("empty.bmp")));
}

TEST_F(FrontTest, StreamSaveWritesInPlace) {
  Loaded(1, 2);
  TMemoryStream m;
  m.WriteBuffer("HDR", 3);
  io.SaveToStreamBMP(m);
  EXPECT_FALSE(io.AbortFlag);
  // The save writes at the stream's position after the 3 header bytes: two rows of 16, 35 bytes in
  // all.
  EXPECT_EQ(m.GetSize(), 3 + 32);
  // FILETYPE stays 0 because stream saves leave the record alone.
  EXPECT_EQ(io.IOParams().FILETYPE, 0);  // stream saves do not touch the record
  m.WriteLimit = 40;
  // Moves to the end, so the second save appends after the 35 bytes already there and the write
  // limit then cuts a write short.
  m.Seek(0, soEnd);
  io.SaveToStreamBMP(m);  // the stream takes fewer bytes than offered
  EXPECT_TRUE(io.AbortFlag);
}

// ---- resolution -------------------------------------------------------------------------------

TEST_F(FrontTest, CheckAndAdjustDPI) {
  TIOParamsVals& p = io.IOParams();
  // CheckDPI turns a resolution of 1 into 300 but keeps 72, and the EXIF X resolution follows the
  // new value.
  p.SetDpiX(1);
  p.SetDpiY(72);
  io.CheckDPI();
  EXPECT_EQ(p.DPIX(), 300);
  EXPECT_EQ(p.DPIY(), 72);
  EXPECT_EQ(p.EXIF_XRESOLUTION(), 300.0);

  struct Case {
    int w, h, dx, dy;
    int ew, eh, edx, edy;
  };
  // Pixels are made square by reducing the higher resolution to the lower one: in the first case
  // 100 by 200 dpi halves the height from 50 to 25, and both become 100.
  const Case cases[] = {
      {100, 50, 100, 200, 100, 25, 100, 100},  // wide: the height changes
      {50, 100, 200, 100, 25, 100, 100, 100},  // tall: the width changes
      {10, 10, 72, 72, 10, 10, 72, 72},        // square pixels: nothing to do
      {10, 10, 0, 72, 10, 10, 0, 72},          // no resolution: nothing to do
  };
  for (const Case& c : cases) {
    TIEBitmap& b = io.IEBitmap();
    b.Allocate(c.w, c.h, ie8g);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) b.SetPixels_ie8(x, y, static_cast<std::uint8_t>(x + y));
    p.SetDpiX(c.dx);
    p.SetDpiY(c.dy);
    io.AdjustDPI();
    EXPECT_EQ(b.GetWidth(), c.ew);
    EXPECT_EQ(b.GetHeight(), c.eh);
    EXPECT_EQ(b.GetPixelFormat(), ie8g);
    EXPECT_EQ(p.DPIX(), c.edx);
    EXPECT_EQ(p.DPIY(), c.edy);
  }
  // A wild resolution pair does not become a giant allocation.
  io.IEBitmap().Allocate(1000, 10, ie24RGB);
  p.SetDpiX(1);
  // A ratio of 2e9 would ask for a huge height; the expected height stays at 10.
  p.SetDpiY(2000000000);
  io.AdjustDPI();
  EXPECT_EQ(io.IEBitmap().GetHeight(), 10);
}

TEST_F(FrontTest, AdjustDPIFilteredOrWithAlpha) {
  TIOParamsVals& p = io.IOParams();
  TIEBitmap& b = io.IEBitmap();
  b.Allocate(100, 50, ie8g);
  b.Fill(90);
  p.SetDpiX(100);
  p.SetDpiY(200);
  // The filtered path leaves a 24-bit RGB result; the even fill of 90 stays 90 grey at the sampled
  // pixel.
  io.FilteredAdjustDPI = true;
  io.AdjustDPI();
  EXPECT_EQ(b.GetPixelFormat(), ie24RGB);
  EXPECT_EQ(b.GetWidth(), 100);
  EXPECT_EQ(b.GetHeight(), 25);
  EXPECT_EQ(b.GetPixels_ie24RGB(50, 12), CreateRGB(90, 90, 90));

  io.FilteredAdjustDPI = false;
  b.Allocate(40, 80, ie24RGB);
  b.Fill(0);
  // With alpha present, halving the width is applied to the alpha channel too, and its values are
  // kept.
  b.GetAlphaChannel()->Fill(128);
  p.SetDpiX(200);
  p.SetDpiY(100);
  io.AdjustDPI();
  EXPECT_EQ(b.GetWidth(), 20);
  ASSERT_TRUE(b.GetHasAlphaChannel());
  EXPECT_EQ(b.GetAlphaChannel()->GetWidth(), 20);
  EXPECT_EQ(b.GetAlphaChannel()->GetHeight(), 80);
  EXPECT_EQ(b.GetAlpha(19, 79), 128);
}

// Writers that need a plain colour image get one; the rest see the buffer as it is.
TIEPixelFormat gWriterSaw = ienull;
// Records the pixel format the writer was handed, then writes one byte so the save succeeds.
void RecordingWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals&, TProgressRec& progress) {
  gWriterSaw = bitmap.GetPixelFormat();
  SafeStreamWrite(stream, *progress.AbortFlag, "x", 1);
}

TEST_F(FrontTest, SaveFrameConvertsForWritersThatNeedIt) {
  CodecSwap pcx(ioPCX, nullptr, RecordingWrite);
  CodecSwap pxm(ioPXM, nullptr, RecordingWrite);
  CodecSwap bmp(ioBMP, nullptr, RecordingWrite);
  struct Case {
    int fileType;
    TIEPixelFormat before, seen;
  };
  // PCX gets 8-bit grey and 48-bit RGB as 24-bit RGB but 1-bit as it is; PXM keeps 48-bit RGB but
  // gets 16-bit grey as 24-bit RGB; BMP keeps 8-bit grey.
  const Case cases[] = {
      {ioPCX, ie8g, ie24RGB},  {ioPCX, ie1g, ie1g},       {ioPCX, ie48RGB, ie24RGB},
      {ioPXM, ie48RGB, ie48RGB}, {ioPXM, ie16g, ie24RGB}, {ioBMP, ie8g, ie8g},
  };
  for (const Case& c : cases) {
    io.IEBitmap().Allocate(4, 4, c.before);
    io.IEBitmap().Fill(0);
    gWriterSaw = ienull;
    TMemoryStream m;
    io.SaveToStream(m, c.fileType);
    EXPECT_FALSE(io.AbortFlag);
    EXPECT_EQ(gWriterSaw, c.seen) << c.fileType << " from " << int(c.before);
    EXPECT_EQ(io.IEBitmap().GetPixelFormat(), c.seen);  // in place: the loaded image changes
  }
}

TEST_F(FrontTest, AutoAdjustAfterLoad) {
  // The fake reader leaves 0 resolution: CheckDPI makes it 300 x 300, square.
  io.AutoAdjustDPI = true;
  const std::string file = dir.File("a.bmp");
  WriteBytes(file, FakeFile(6, 4));
  // The default 300 by 300 dpi is already square, so AutoAdjustDPI leaves the 6x4 size alone.
  io.LoadFromFileBMP(file);
  EXPECT_EQ(io.IEBitmap().GetWidth(), 6);
  EXPECT_EQ(io.IEBitmap().GetHeight(), 4);
}

// ---- formats registered at run time ---------------------------------------------------------------

TEST_F(FrontTest, RunTimeFormatGoesThroughTheGenericFrames) {
  // A format unknown at build time, type 950, found by its RTF1 extension.
  auto entry = std::make_unique<TIEFileFormatInfo>();
  entry->FileType = 950;
  entry->FullName = "Run-time format";
  entry->Extensions = "RTF1";
  // The reader throws on empty input or on a leading '!', so b.rtf1 fails and a.rtf1 loads.
  entry->ReadFunction = [](TStream& s, TIEBitmap& b, TIOParamsVals&, bool, TProgressRec&) {
    char c = 0;
    if (s.Read(&c, 1) != 1 || c == '!') throw std::runtime_error("cannot read");
    b.Allocate(3, 3, ie24RGB);
  };
  entry->WriteFunction = [](TStream& s, TIEBitmap&, TIOParamsVals&, TProgressRec& progress) {
    SafeStreamWrite(s, *progress.AbortFlag, "R", 1);
  };
  // The registry takes ownership of the entry.
  IEFileFormatAdd(std::move(entry));
  WriteBytes(dir.File("a.rtf1"), Bytes("ok"));
  WriteBytes(dir.File("b.rtf1"), Bytes("!"));
  io.LoadFromFileAuto(dir.File("a.rtf1"));
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.IOParams().FILETYPE, 950);
  EXPECT_EQ(io.IEBitmap().GetWidth(), 3);
  io.LoadFromFileAuto(dir.File("b.rtf1"));  // its exception only sets the flag
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "cannot read");
  // The .rtf1 extension also routes the save to this entry's writer, which writes the single byte
  // "R".
  io.SaveToFile(dir.File("c.rtf1"));
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_EQ(ReadBytes(dir.File("c.rtf1")), Bytes("R"));
  // Removed at the end, so type 950 does not remain registered for later tests.
  IEFileFormatRemove(950);
}

}  // namespace
}  // namespace pravik
