/*
 * Tests the helpers that readers and writers build on below the format registry, each on small
 * objects made inside the test. They cover the per-thread allocation cap and the check that input
 * can hold a claimed size, the rule for dropping alpha that carries no information, row-based
 * progress, and a writer's reaction to a stream that takes too few bytes. Other tests cover
 * bitmaps that adopt a decoder's interleaved rows instead of copying them, built-in format names,
 * and the record updates made when a picture is turned upright. Most tests loop over a table of
 * cases and print the case when an expectation fails.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/allocation_cap.h"
#include "imageio/base/formats.h"
#include "imageio/base/kit.h"
#include "imageio/base/params.h"
#include "imageio/base/process.h"
#include "imageio/base/stream.h"

namespace pravik {
namespace {

// ---- the header claims more than the data can hold ------------------------------------

// The cap refuses single allocations above it, on its own thread only, and
// a cap within a cap keeps the smaller limit.
TEST(KitTest, AllocationCapRefusesOnlyAboveItsLimitOnItsThread) {
  {
    // A 1 MiB cap: a 2 MiB vector is refused with bad_alloc, while 512 KiB is allowed.
    const TAllocationCap cap(1 << 20);
    EXPECT_THROW((void)std::vector<char>(2 << 20), std::bad_alloc);
    EXPECT_NO_THROW((void)std::vector<char>(1 << 19));
    {
      // The inner cap is wider, but the outer 1 MiB limit still applies.
      const TAllocationCap wider(8 << 20);
      EXPECT_THROW((void)std::vector<char>(2 << 20), std::bad_alloc);
    }
    bool other = false;
    // The same 2 MiB allocation succeeds on another thread, which has no cap.
    std::thread([&] { other = std::vector<char>(2 << 20).size() == (2 << 20); }).join();
    EXPECT_TRUE(other);
  }
  // Once the cap's scope ends, the allocation succeeds again.
  EXPECT_NO_THROW((void)std::vector<char>(2 << 20));
}

TEST(KitTest, DataCanHoldASixteenthOfTheShortestCoding) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    std::int64_t available, shortest, claim, alwaysUpTo;
    bool holds;
  };
  // Input must hold a sixteenth of the shortest coding: 10 bytes hold 160 but not 161; a claim up
  // to alwaysUpTo passes even with no input, and 1001 over a limit of 1000 fails.
  const Case cases[] = {
      {"exactly a sixteenth", 10, 160, 0, -1, true},
      {"one byte short of it", 10, 161, 0, -1, false},
      {"nothing for an empty claim", 0, 0, 0, -1, true},
      {"nothing for one byte", 0, 1, 0, -1, false},
      {"a huge claim does not overflow", kMax / 16 + 1, kMax, 0, -1, true},
      {"a huge claim over a few bytes", 100, kMax, 0, -1, false},
      {"small claims always pass", 0, 1 << 20, 1000, 1000, true},
      {"past the small limit the rule holds", 0, 1 << 20, 1001, 1000, false},
  };
  for (const Case& c : cases) {
    // A negative alwaysUpTo selects the two-argument form; otherwise the claim and its small-claim
    // limit are passed too.
    const bool holds = c.alwaysUpTo < 0 ? IEDataCanHold(c.available, c.shortest)
                                        : IEDataCanHold(c.available, c.shortest, c.claim, c.alwaysUpTo);
    EXPECT_EQ(holds, c.holds) << c.what;
  }
}

// ---- alpha collection ---------------------------------------------------------------------

enum class Content { Clear, Opaque, Mixed };

// Writes through the collector's row pointers; Mixed gives 0 in the first column and 200
// elsewhere.
void FillRows(TIEAlphaCollector& a, int width, int height, Content content) {
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = a.Row(y);
    for (int x = 0; x < width; ++x)
      row[x] = content == Content::Clear ? 0 : content == Content::Opaque ? 255 : std::uint8_t(x == 0 ? 0 : 200);
  }
}

TEST(KitTest, AlphaIsDroppedByTheFormatsRule) {
  struct Case {
    TIEAlphaDrop drop;
    Content content;
    bool kept;
  };
  // Uniform drops all-clear and all-opaque alpha, Clear drops only all-clear, Opaque drops only
  // all-opaque, and Never keeps everything.
  const Case cases[] = {
      {TIEAlphaDrop::Uniform, Content::Clear, false}, {TIEAlphaDrop::Uniform, Content::Opaque, false},
      {TIEAlphaDrop::Uniform, Content::Mixed, true},  {TIEAlphaDrop::Clear, Content::Clear, false},
      {TIEAlphaDrop::Clear, Content::Opaque, true},   {TIEAlphaDrop::Clear, Content::Mixed, true},
      {TIEAlphaDrop::Opaque, Content::Clear, true},   {TIEAlphaDrop::Opaque, Content::Opaque, false},
      {TIEAlphaDrop::Opaque, Content::Mixed, true},   {TIEAlphaDrop::Never, Content::Opaque, true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TIEMask> mask;
    // An active collector allocates the caller's mask at once; Finish resets it to null when the
    // alpha is dropped.
    TIEAlphaCollector a(mask, true, 3, 2, c.drop);
    ASSERT_NE(mask, nullptr);
    FillRows(a, 3, 2, c.content);
    a.Finish();
    EXPECT_EQ(mask != nullptr, c.kept) << int(c.drop) << " " << int(c.content);
  }
}

TEST(KitTest, AlphaOfACutFileIsJudgedByTheRowsReached) {
  // The first row was reached and is all clear; the second, never decoded,
  // keeps its opaque fill and must not make the alpha look informative.
  std::unique_ptr<TIEMask> mask;
  TIEAlphaCollector a(mask, true, 4, 2, TIEAlphaDrop::Uniform);
  std::fill_n(a.Row(0), 4, std::uint8_t{0});
  // Only row 0 is marked as reached, so Finish judges only that row, which is all clear.
  a.Note(0);
  a.Finish();
  EXPECT_EQ(mask, nullptr);
}

TEST(KitTest, InactiveAlphaLeavesTheCallersMaskAlone) {
  auto mask = std::make_unique<TIEMask>();
  mask->AllocateBits(2, 2, 8);
  mask->Fill(0);
  // Inactive: Row gives null and Finish leaves the caller's 2x2 mask as it was.
  TIEAlphaCollector a(mask, false, 5, 5, TIEAlphaDrop::Uniform);
  EXPECT_EQ(a.Row(0), nullptr);
  a.Finish();
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->Width(), 2);
}

// ---- row progress ---------------------------------------------------------------------------

TEST(KitTest, RowProgressReportsChangesAndStops) {
  TProgressRec progress;
  bool abort = false;
  progress.AbortFlag = &abort;
  std::vector<int> seen;
  progress.Callback = [&](void*, int per) { seen.push_back(per); };
  // With 400 rows, calling Done for rows 0 through 400 reports each per cent once, 101 values.
  TIERowProgress rows(progress, 400);
  for (int k = 0; k <= 400; ++k) ASSERT_TRUE(rows.Done(k));
  ASSERT_EQ(seen.size(), 101u);  // each per cent once, 0 to 100
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  abort = true;
  // With the abort flag set, Done returns false so the reader can stop.
  EXPECT_FALSE(rows.Done(400));

  // Zero rows leave a factor of 0 rather than dividing by zero.
  TIERowProgress none(progress, 0);  // no rows: no division by zero
  EXPECT_EQ(progress.PerCentFactor, 0.0);
}

// ---- the writer's abort flag ------------------------------------------------------------------

TEST(KitTest, ShortWriteStopsTheWriterWithOrWithoutTheCallersFlag) {
  // Runs once without a caller's abort flag and once with one.
  for (const bool callerFlag : {false, true}) {
    TMemoryStream small;
    small.WriteLimit = 4;
    TProgressRec progress;
    bool abort = false;
    if (callerFlag) progress.AbortFlag = &abort;
    {
      TIEWriter w(small, progress, 16);
      // 64 bytes to a stream that takes only 4, so the flush comes up short.
      w.Fill(7, 64);
      w.Flush();
      EXPECT_TRUE(w.Aborted()) << callerFlag;
    }
    // The caller's flag is set only when one was given; without it the writer still reports
    // Aborted on its own.
    EXPECT_EQ(abort, callerFlag);
  }
}

// ---- names of formats below the registry ------------------------------------------------------

// Interleaved rows a decoder hands over become the bitmap's rows with the
// pixels IEFromInterleaved copies: both channel counts, 8, 10 and 16 bits,
// strides with room and without (then copied), opaque and transparent alpha.
// The decoder's release runs once, when the bitmap lets the rows go.
TEST(KitTest, AdoptedRowsHoldWhatACopyHolds) {
  struct Case {
    int channels, sampleBits, width, extra;  // extra: bytes after a row's pixels
    bool opaque;
  };
  const Case cases[] = {{3, 8, 5, 1}, {3, 8, 4, 0},   {3, 8, 5, 0},  {4, 8, 5, 0},  {4, 8, 3, 4}, {4, 8, 6, 0, true},
                        {3, 16, 5, 2}, {3, 10, 5, 2}, {4, 12, 3, 0}, {4, 16, 7, 8, true}, {3, 10, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("channels " + std::to_string(c.channels) + " bits " + std::to_string(c.sampleBits) + " width " +
                 std::to_string(c.width) + " extra " + std::to_string(c.extra));
    // Samples wider than 8 bits take two bytes.
    const int h = 3, bytes = c.sampleBits > 8 ? 2 : 1;
    const std::int64_t stride = std::int64_t(c.width) * c.channels * bytes + c.extra;
    // Largest sample value: 1023 for 10 bits, 4095 for 12.
    const std::uint32_t top = (1u << c.sampleBits) - 1;
    std::vector<std::uint8_t> rows(std::size_t(stride * h), 0x5A);
    // What the copy takes: samples widened to 8 or 16 bits, rows packed.
    std::vector<std::uint8_t> packed;
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < c.width * c.channels; ++i) {
        const bool alpha = c.channels == 4 && i % 4 == 3;
        // Varied sample values below top + 1; opaque cases set every alpha sample to top.
        const std::uint32_t v = alpha && c.opaque ? top : std::uint32_t(y * 97 + i * 31) % (top + 1);
        if (bytes == 1) {
          rows[std::size_t(stride * y + i)] = std::uint8_t(v);
          packed.push_back(std::uint8_t(v));
        } else {
          const auto word = std::uint16_t(v);
          std::memcpy(&rows[std::size_t(stride * y + 2 * i)], &word, 2);
          // Scales to 16 bits with rounding: for 10 bits, 1023 gives 65535 and 1 gives (65535 +
          // 511) / 1023 = 64.
          const auto wide = std::uint16_t((v * 65535u + top / 2) / top);
          packed.insert(packed.end(), {0, 0});
          std::memcpy(&packed[packed.size() - 2], &wide, 2);
        }
      }
    TIEBitmap want;
    // The reference bitmap is built by copying the packed, widened samples.
    ASSERT_TRUE(IEFromInterleaved(want, packed.data(), c.width, h, std::int64_t(c.width) * c.channels * bytes,
                                  c.channels, bytes * 8));
    int released = 0;
    {
      TIEBitmap got;
      // The release callback counts how often the adopted rows are let go.
      ASSERT_TRUE(IEAdoptInterleaved(got, rows.data(), c.width, h, stride, c.channels, c.sampleBits,
                                     [&released] { ++released; }));
      ASSERT_EQ(got.GetPixelFormat(), want.GetPixelFormat());
      ASSERT_EQ(got.GetRowLen(), want.GetRowLen());
      for (int y = 0; y < h; ++y)
        EXPECT_EQ(0, std::memcmp(got.GetScanLine(y), want.GetScanLine(y), std::size_t(want.GetRowLen()))) << "row " << y;
      ASSERT_EQ(got.GetHasAlphaChannel(), want.GetHasAlphaChannel());
      if (want.GetHasAlphaChannel())
        for (int y = 0; y < h; ++y)
          EXPECT_EQ(0, std::memcmp(got.GetAlphaChannel()->GetScanLine(y), want.GetAlphaChannel()->GetScanLine(y),
                                   std::size_t(c.width)));
      // Rows with room for the bitmap's row length are taken, not copied.
      if (stride >= want.GetRowLen()) {
        // Taken in place: row 1 starts stride bytes into the caller's buffer, and nothing is
        // released yet.
        EXPECT_EQ(got.GetScanLine(1), rows.data() + stride);
        EXPECT_EQ(released, 0);
      } else {
        // Too short a stride means the rows were copied and released straight away.
        EXPECT_EQ(released, 1);
      }
    }
    // By the time got is gone, the release has run exactly once in either path.
    EXPECT_EQ(released, 1);
  }
}

TEST(KitTest, PackedRowsInAVectorWithRoomAreSpreadAndTaken) {
  // Five pixels a row: 15 bytes packed, 16 in the bitmap.
  const int w = 5, h = 4;
  // Five pixels of 3 bytes: 15 bytes per packed row.
  std::vector<std::uint8_t> packed(std::size_t(w) * 3 * h);
  for (std::size_t i = 0; i < packed.size(); ++i) packed[i] = std::uint8_t(i * 13 + 1);
  TIEBitmap want;
  ASSERT_TRUE(IEFromInterleaved(want, packed.data(), w, h, w * 3, 3, 8));
  for (bool room : {true, false}) {
    SCOPED_TRACE(room ? "with room" : "without room");
    std::vector<std::uint8_t> rows;
    // Reserving 64 bytes gives room to spread the rows to 16 bytes each in place.
    rows.reserve(room ? 16 * h : packed.size());
    rows.assign(packed.begin(), packed.end());
    const std::uint8_t* block = rows.data();
    TIEBitmap got;
    ASSERT_TRUE(IEAdoptInterleaved(got, std::move(rows), w, h, w * 3, 3, 8));
    for (int y = 0; y < h; ++y) EXPECT_EQ(0, std::memcmp(got.GetScanLine(y), want.GetScanLine(y), 16)) << "row " << y;
    // The bitmap keeps the vector's block only when it had room.
    EXPECT_EQ(got.GetScanLine(0) == block, room);
  }
}

TEST(KitTest, AdoptedRowsAreReleasedWhenTheBitmapChanges) {
  // Two rows of two pixels, each row padded to eight bytes with zeros.
  std::vector<std::uint8_t> rows = {1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0};
  int released = 0;
  TIEBitmap bmp;
  // Rows of two pixels need 6 bytes, so an 8-byte stride fits.
  ASSERT_TRUE(bmp.AdoptRows(2, 2, ie24RGB, rows.data(), 8, [&released] { ++released; }));
  bmp.SetWidth(3);  // reshaped into a block of its own
  EXPECT_EQ(released, 1);
  // Old pixels are kept; the new third column is zero.
  EXPECT_EQ(bmp.GetPixels_ie24RGB(1, 1), (TRGB{1, 1, 1}));
  EXPECT_EQ(bmp.GetPixels_ie24RGB(2, 1), (TRGB{0, 0, 0}));
  // A stride shorter than the row length is refused, and the rows released.
  EXPECT_FALSE(bmp.AdoptRows(3, 2, ie24RGB, rows.data(), 9 - 1, [&released] { ++released; }));
  EXPECT_EQ(released, 2);
  EXPECT_TRUE(bmp.IsEmpty());
}

TEST(KitTest, BuiltinFormatNamesNeedNoRegistry) {
  EXPECT_EQ(IEBuiltinFileTypeName(ioBMP), "Windows Bitmap (BMP)");
  EXPECT_EQ(IEBuiltinFileTypeName(ioTIFF), "TIFF Bitmap (TIF)");
  // AVI and type 0 have no built-in name and give an empty string.
  EXPECT_EQ(IEBuiltinFileTypeName(ioAVI), "");
  EXPECT_EQ(IEBuiltinFileTypeName(0), "");
}

}  // namespace
}  // namespace pravik

namespace pravik {
namespace {

TEST(TurnUpright, RecordDescribesTheTurnedPicture) {
  struct Case {
    int orientation, width, height, dpiX, dpiY;
  } cases[] = {{1, 4, 2, 100, 200}, {3, 4, 2, 100, 200}, {6, 2, 4, 200, 100}, {8, 2, 4, 200, 100}};
  for (const Case& c : cases) {
    TIEBitmap b(4, 2, ie24RGB);
    TIOParamsVals p;
    p.SetDpiX(100);
    p.SetDpiY(200);
    p.WIDTH = 4;
    p.SetEXIF_Orientation(c.orientation);
    // A 16x8 thumbnail is turned with the picture, so its width stays four times the picture's.
    p.EXIF_THUMBNAIL = std::make_unique<TIEBitmap>(16, 8, ie24RGB);
    // A tag whose key falls in the stored-thumbnail directory, used to see whether the stored
    // thumbnail bytes are removed.
    p.EXIF_TAGS.Tags.push_back({TIOParamsVals::kStoredThumbnailDir << 16 | 513, 7, 1, {0xFF}});
    IETurnUpright(b, p, c.orientation);
    EXPECT_EQ(b.GetWidth(), c.width) << c.orientation;
    EXPECT_EQ(p.WIDTH, c.width) << c.orientation;
    EXPECT_EQ(p.DPIX(), c.dpiX) << c.orientation;
    EXPECT_EQ(p.DPIY(), c.dpiY) << c.orientation;
    EXPECT_EQ(p.EXIF_THUMBNAIL->GetWidth(), c.width * 4) << c.orientation;
    // Turned: orientation 1 and the stored thumbnail bytes gone; 1: untouched.
    EXPECT_EQ(p.EXIF_ORIENTATION(), 1) << c.orientation;
    // Turned pictures lose the stored thumbnail tag; orientation 1 keeps it.
    EXPECT_EQ(p.EXIF_TAGS.Tags.empty(), c.orientation != 1) << c.orientation;
  }
}

}  // namespace
}  // namespace pravik
