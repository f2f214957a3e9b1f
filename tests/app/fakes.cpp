/*
 * Test helpers behind the app tests: a scratch folder per test under the system temp folder, and
 * fake codecs swapped into the global codec table so conversions run without real image formats.
 * The fake reader takes only the BMP slot and acts on byte 2 of the file, loading byte 3 as the
 * pixel value. The fake writer takes the BMP slot and every target format's slot, and writes a
 * line of text describing the bitmap and parameters it was given. Both append pixel values to
 * static lists that the TFakeCodecs constructor clears. The destructor puts back the saved table
 * entries, so a TFakeCodecs must stay alive for as long as the conversions that should see the
 * fakes.
 */
#include "fakes.h"

#include <algorithm>
#include <atomic>
#include <sstream>
#include <stdexcept>

#include "app/names.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik::testing {

// ---- scratch folder -------------------------------------------------------------------------

TScratchDir::TScratchDir() {
  // The counter is shared by every construction in the process, so two scratch folders made in the
  // same test still get different names.
  static std::atomic<int> counter{0};
  // Outside a running test this is null and the name keeps only the prefix.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "pravik-app-";
  if (info != nullptr) name += std::string(info->test_suite_name()) + "-" + info->name();
  // Parameterised test names contain '/', which would otherwise turn the name into nested folders.
  for (char& c : name)
    if (c == '/') c = '_';
  dir_ = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(counter++));
  // Clears anything left under the same name by an earlier run, so every test starts from an empty
  // folder.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

TScratchDir::~TScratchDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string TScratchDir::Folder() const { return WithTrailingDelimiter(dir_.string()); }

void TScratchDir::Write(const std::string& name, const std::string& bytes) const {
  // Opening for output truncates, so writing a name that already exists replaces its content.
  std::ofstream f(dir_ / name, std::ios::binary);
  f << bytes;
}

std::string TScratchDir::Read(const std::string& name) const {
  std::ifstream f(dir_ / name, std::ios::binary);
  std::ostringstream s;
  // A missing file reads as an empty string, because the closed buffer yields no characters.
  s << f.rdbuf();
  return s.str();
}

bool TScratchDir::Exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

std::vector<std::string> TScratchDir::Names() const {
  std::vector<std::string> names;
  // directory_iterator gives no fixed order; sorting lets tests compare against a literal list.
  for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- fake codecs ------------------------------------------------------------------------------

namespace {

void FakeRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool) {
  std::string bytes(static_cast<std::size_t>(stream.GetSize()), '\0');
  stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  // Fewer than four bytes give command and pixel '?', which falls to the default branch and loads
  // a 2x1 image of '?'.
  const char command = bytes.size() > 3 ? bytes[2] : '?';
  const char pixel = bytes.size() > 3 ? bytes[3] : '?';
  switch (command) {
    // Failing and throwing both return before the bitmap is allocated, so nothing is added to
    // Loaded.
    case 'A':
      progress.Fail("broken header");
      return;
    case 'X':
      throw EReadError("cannot read the disk");
    case 'S':
      // Reports 10, 20 … 100; if the abort flag is set after, say, Report(30), the read returns
      // with no image and no Loaded entry.
      for (int k = 1; k <= 10; ++k) {
        progress.Report(k * 10);
        if (progress.Aborted()) return;
      }
      break;
    case 'B':
      params.BITSPERSAMPLE = 1;
      break;
    case 'D':
      progress.Warn("truncated data, row 1 missing");
      break;
    case 'M':
      params.SetImageCount(42);
      break;
    case 'g':
    case 'K':
      params.BITSPERSAMPLE = command == 'g' ? 8 : 1;
      params.SAMPLESPERPIXEL = 1;
      break;
    default:
      break;
  }
  // Every path that gets this far yields a 2x1 24-bit image whose six bytes (two pixels of three)
  // all hold the pixel value.
  bitmap.Allocate(2, 1, ie24RGB);
  std::fill_n(bitmap.GetScanLine(0), 6, static_cast<std::uint8_t>(pixel));
  // Only the second pixel's three bytes are inverted: pixel 0 gives 0x00 then 0xFF, black then
  // white.
  if (command == 'K') std::fill_n(bitmap.GetScanLine(0) + 3, 3, static_cast<std::uint8_t>(~pixel));
  params.WIDTH = 2;
  params.HEIGHT = 1;
  params.PXM_COMMENTS.push_back(std::string("from ") + pixel);
  TFakeCodecs::Loaded().push_back(pixel);
}

void FakeWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  // The writer decides from the first byte of the first row, which the fake reader filled with the
  // pixel value.
  const char pixel = static_cast<char>(bitmap.GetScanLine(0)[0]);
  // 'F' and 'T' stop before any text is written, so the target stream stays empty.
  if (pixel == 'F') return progress.Fail("no room on device");
  if (pixel == 'T') throw EWriteError("write refused");
  std::ostringstream text;
  // The text exposes bit depth, JPEG quality and PNG compression, so tests can check which
  // parameters reached the writer.
  text << "pixel=" << pixel << " bps=" << params.BITSPERSAMPLE << " quality=" << params.JPEG_QUALITY
       << " png=" << params.PNG_COMPRESSION << "\n";
  const std::string s = text.str();
  stream.Write(s.data(), static_cast<std::int64_t>(s.size()));
  if (pixel == 'w') progress.Warn("scaled down");
  // As with the reader's 'S', an abort between reports returns before the pixel is added to
  // Written.
  if (pixel == 'W') {
    for (int k = 1; k <= 10; ++k) {
      progress.Report(k * 10);
      if (progress.Aborted()) return;
    }
  } else {
    progress.Report(50);
  }
  TFakeCodecs::Written().push_back(pixel);
}

// The constructor and destructor both call this, so the ids line up index by index with saved_.
std::vector<int> FakeSlots() {
  std::vector<int> ids{ioBMP};
  for (int i = 0; i < kTargetFormatCount; ++i) ids.push_back(TargetFormat(i)->FileType);
  return ids;
}

}  // namespace

TFakeCodecs::TFakeCodecs() {
  Loaded().clear();
  Written().clear();
  for (int id : FakeSlots()) {
    saved_.push_back(IECodecFor(id));
    IECodecFor(id).Write = FakeWrite;
    IECodecFor(id).WriteRows = nullptr;  // every save goes to the fake
  }
  // Only BMP gets the fake reader; every other format still loads through its real codec.
  IECodecFor(ioBMP).Read = FakeRead;
}

TFakeCodecs::~TFakeCodecs() {
  const std::vector<int> ids = FakeSlots();
  // Restoring in reverse means that if an id appears twice, the copy saved first, before any
  // faking, is the one left in place.
  for (std::size_t i = ids.size(); i-- > 0;) IECodecFor(ids[i]) = saved_[i];
}

std::string TFakeCodecs::Source(char command, char pixel) {
  // "BM", the command, the pixel and 16 dots make 20 bytes, more than the 14 the reader's slot
  // needs.
  return std::string("BM") + command + pixel + std::string(16, '.');
}

// These function-local statics are shared by all instances and tests; only the constructor empties
// them.
std::vector<char>& TFakeCodecs::Loaded() {
  static std::vector<char> v;
  return v;
}

std::vector<char>& TFakeCodecs::Written() {
  static std::vector<char> v;
  return v;
}

}  // namespace pravik::testing
